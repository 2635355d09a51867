// Per-run certificates through the openssl tool.
#include "tk_test_pki.h"

#include "tk_test_process.h"
#include "tk_test_root.h"

#include <gtest/gtest.h>

namespace {

// Runs the openssl tool with args. A non-zero exit fails the current test and shows the tool's
// output. Being an ASSERT, it returns only from this helper.
void openssl(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"/usr/bin/openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    ASSERT_EQ(tk_test_run(argv, &out), 0) << out;
}

void make_ca(const std::string &dir, const std::string &name)
{
    // Creates a self-signed CA with an unencrypted key (-nodes), valid two days, written as
    // name.key and name.pem.
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
             dir + "/" + name + ".key", "-out", dir + "/" + name + ".pem", "-days", "2", "-subj", "/CN=" + name});
}

void make_leaf(const std::string &dir, const std::string &name, const std::string &cn, const std::string &ca,
               const std::string &key, const std::string &days)
{
    // The extension file gives the leaf a subjectAltName equal to its CN.
    std::string csr = dir + "/" + name + ".csr", ext = dir + "/" + name + ".ext";
    tk_test_write(ext, "subjectAltName=DNS:" + cn + "\n");
    openssl({"req", "-new", "-key", key, "-out", csr, "-subj", "/CN=" + cn});
    // Serials come from the name lengths, so the leaves of one CA differ: good gives 4*7+9 = 37,
    // expired 58 and wrong_name 83.
    openssl({"x509", "-req", "-in", csr, "-CA", dir + "/" + ca + ".pem", "-CAkey", dir + "/" + ca + ".key",
             "-set_serial", std::to_string(name.size() * 7 + cn.size()), "-days", days, "-extfile", ext, "-out",
             dir + "/" + name + ".pem"});
}

void make_key(const std::string &path)
{
    openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", path});
}

} // namespace

TestPki tk_test_pki_make(const std::string &dir)
{
    TestPki p;
    p.dir = dir;
    EXPECT_EQ(tk_test_run({"/bin/mkdir", "-p", dir}), 0);
    make_ca(dir, "ca");
    make_ca(dir, "other_ca");
    p.good_key = dir + "/good.key";
    p.leaf_key = dir + "/leaf.key";
    make_key(p.good_key);
    make_key(p.leaf_key);
    make_leaf(dir, "good", "localhost", "ca", p.good_key, "2");
    make_leaf(dir, "untrusted", "localhost", "other_ca", p.leaf_key, "2");
    // With days set to -1, validity ends a day before signing, so the certificate is already
    // expired.
    make_leaf(dir, "expired", "localhost", "ca", p.leaf_key, "-1");
    make_leaf(dir, "wrong_name", "wrong.example", "ca", p.leaf_key, "2");
    p.ca = dir + "/ca.pem";
    p.good = dir + "/good.pem";
    p.untrusted = dir + "/untrusted.pem";
    p.expired = dir + "/expired.pem";
    p.wrong_name = dir + "/wrong_name.pem";
    return p;
}

std::string tk_test_sha256_hex(const std::string &data)
{
    // The input goes through one fixed file in the scratch folder, overwritten on each call.
    std::string file = tk_test_tmpdir() + "/sha256.in";
    tk_test_write(file, data);
    std::string out;
    EXPECT_EQ(tk_test_run({"/usr/bin/openssl", "dgst", "-sha256", "-r", file}, &out), 0) << out;
    // With -r, openssl prints the digest, a space and the file name, so the text before the first
    // space is the hex digest.
    return out.substr(0, out.find(' '));
}
