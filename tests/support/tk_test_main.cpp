// Every test program starts on a fresh root of its own, exported as TK_ROOT before
// the code under test reads it; the scratch folder goes away when all tests pass.
#include "tk_test_root.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    setenv("TK_ROOT", tk_test_root().c_str(), 1);
    int rc = RUN_ALL_TESTS();
    if (rc == 0) {
        std::string cmd = "rm -rf '" + tk_test_tmpdir() + "'";
        if (system(cmd.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", tk_test_tmpdir().c_str());
    } else {
        fprintf(stderr, "test files kept in %s\n", tk_test_tmpdir().c_str());
    }
    return rc;
}
