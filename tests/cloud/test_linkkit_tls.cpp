// The TLS porting hooks against openssl s_server on loopback, with certificates
// made for this run: a good handshake (which also proves the server name is
// sent), the refusals, and fresh client randoms on every connect.
#include "tk_hal.h"

#include "tk_log.h"
#include "tk_test_pki.h"
#include "tk_test_process.h"
#include "tk_test_root.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <unistd.h>

namespace {

TestPki pki;
std::string ca_text;

class LinkkitTls : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tk_tbx_set_log_output_mode(2);
        tk_tbx_set_log_level(3);
        pki = tk_test_pki_make(tk_test_tmpdir() + "/pki");
        ca_text = tk_test_read(pki.ca);
    }

    // An s_server on port with the given certificate arguments; waits until it listens.
    static std::unique_ptr<TestProcess> server(int port, const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {"/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                         "-www"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::unique_ptr<TestProcess> p(new TestProcess(argv));
        EXPECT_TRUE(p->wait_output("ACCEPT", 60000)) << p->output();
        return p;
    }

    static uintptr_t connect(int port)
    {
        // The NUL is not counted: the hook must terminate the PEM itself.
        return tk_hal_ssl_establish("localhost", (uint16_t)port, ca_text.data(), (uint32_t)ca_text.size());
    }
};

// The ClientHello randoms in an s_server -msg trace.
std::vector<std::string> client_randoms(const std::string &trace)
{
    std::vector<std::string> randoms;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("ClientHello") == std::string::npos || line.find("<<<") == std::string::npos)
            continue;
        std::string hex, next;
        while (hex.size() < 38 * 2 && std::getline(in, next))
            for (char c : next)
                if (isxdigit((unsigned char)c))
                    hex.push_back(c);
        // type(1) length(3) version(2), then the 32-byte random
        if (hex.size() >= 38 * 2)
            randoms.push_back(hex.substr(12, 64));
    }
    return randoms;
}

TEST_F(LinkkitTls, HandshakeNeedsTheServerNameAndGivesFreshRandoms)
{
    // The default certificate is one nobody trusts: only a client that sends the
    // name "localhost" gets the good one.
    auto s = server(14431, {"-tls1_2", "-msg", "-cert", pki.untrusted, "-key", pki.leaf_key, "-servername",
                            "localhost", "-cert2", pki.good, "-key2", pki.good_key});
    uintptr_t c = connect(14431);
    ASSERT_NE(c, 0u) << tk_test_log_text();
    const char get[] = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_EQ(tk_hal_ssl_write(c, get, sizeof get - 1, 2000), (int)sizeof get - 1);
    char page[8192];
    int n = tk_hal_ssl_read(c, page, sizeof page - 1, 3000);
    ASSERT_GT(n, 0);
    page[n] = '\0';
    EXPECT_NE(strstr(page, "TLSv1.2"), nullptr) << page;
    // The server closed after the page: a further read says so instead of 0.
    EXPECT_EQ(tk_hal_ssl_read(c, page, 16, 1000), -2);
    EXPECT_EQ(tk_hal_ssl_destroy(c), 0);

    uintptr_t c2 = connect(14431);
    ASSERT_NE(c2, 0u);
    tk_hal_ssl_destroy(c2);
    std::vector<std::string> randoms;
    for (int i = 0; i < 100 && randoms.size() < 2; i++, usleep(20000))
        randoms = client_randoms(s->output());
    ASSERT_EQ(randoms.size(), 2u) << s->output();
    EXPECT_NE(randoms[0], randoms[1]);
}

struct Refusal {
    const char *name;
    std::vector<std::string> args; // filled in the test from the PKI
    const char *log_line;          // expected in the log, or ""
};

TEST_F(LinkkitTls, RefusesWrongCaExpiredWrongNameAndTls13Only)
{
    const std::vector<Refusal> cases = {
        {"other CA", {"-tls1_2", "-cert", pki.untrusted, "-key", pki.leaf_key},
         "! fail ! self-signed or not signed by a trusted CA"},
        {"expired", {"-tls1_2", "-cert", pki.expired, "-key", pki.leaf_key}, "! fail ! ERROR_CERTIFICATE_EXPIRED"},
        {"wrong name", {"-tls1_2", "-cert", pki.wrong_name, "-key", pki.leaf_key}, "! fail ! CN mismatch"},
        {"TLS 1.3 only", {"-tls1_3", "-cert", pki.good, "-key", pki.good_key}, "mbedtls_ssl_handshake returned"},
    };
    int port = 14440;
    for (const Refusal &r : cases) {
        SCOPED_TRACE(r.name);
        auto s = server(++port, r.args);
        size_t before = tk_test_log_text().size();
        EXPECT_EQ(connect(port), 0u);
        std::string log = tk_test_log_text().substr(before);
        EXPECT_NE(log.find(r.log_line), std::string::npos) << log;
    }
}

} // namespace
