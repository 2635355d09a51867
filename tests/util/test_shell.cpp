// Quoting for /bin/sh: each quoted text, given to a real shell, comes back as the
// very bytes it was, whatever it holds; a buffer too small gives no half word.
#include "tk_shell.h"
#include "tk_test_root.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// What a real /bin/sh makes of the word: printf %s prints it unchanged.
std::string through_shell(const std::string &word)
{
    char out[512];
    std::string cmd = "printf %s " + word;
    int rc = tk_shell_run(cmd.c_str(), out, sizeof out);
    EXPECT_EQ(rc, 0) << cmd;
    return out;
}

TEST(ShellQuote, EveryTextComesBackFromTheShellAsItWas)
{
    std::string marker = tk_test_tmpdir() + "/ran";
    const std::string texts[] = {
        "PX410",
        "",
        "it's",
        "''",
        "a b  c\td",
        "x;touch " + marker,
        "$(touch " + marker + ")",
        "`touch " + marker + "`",
        "${HOME}$PATH",
        "\"double\" and 'single'",
        "line one\nline two\n",
        "back\\slash\\",
        "| & > < * ? [a] ~ # !",
        "'; touch " + marker + "; echo '",
    };
    for (const std::string &text : texts) {
        char quoted[256];
        ASSERT_EQ(tk_shell_quote(text.c_str(), quoted, sizeof quoted), 0) << text;
        EXPECT_EQ(quoted[0], '\'') << text;
        EXPECT_EQ(through_shell(quoted), text);
    }
    EXPECT_FALSE(tk_test_exists(marker)) << "no quoted text ran a command";
}

TEST(ShellQuote, TheExactFormAndItsLimits)
{
    char out[16];
    ASSERT_EQ(tk_shell_quote("it's", out, sizeof out), 0);
    EXPECT_STREQ(out, "'it'\\''s'");
    ASSERT_EQ(tk_shell_quote("", out, sizeof out), 0);
    EXPECT_STREQ(out, "''");

    // "abc" needs 5 characters and the NUL.
    EXPECT_EQ(tk_shell_quote("abc", out, 6), 0);
    EXPECT_STREQ(out, "'abc'");
    EXPECT_EQ(tk_shell_quote("abc", out, 5), -1);
    EXPECT_STREQ(out, "") << "nothing half-quoted is left";
    EXPECT_EQ(tk_shell_quote("a'b", out, 8), -1); // 'a'\''b' needs 8 and the NUL
    EXPECT_STREQ(out, "");
    EXPECT_EQ(tk_shell_quote(nullptr, out, sizeof out), -1);
    EXPECT_EQ(tk_shell_quote("x", nullptr, 4), -1);
}

} // namespace
