// The test cloud: mosquitto with TLS for devices and a plain port for the test.
#include "tk_test_broker.h"

#include "tk_test_pki.h"
#include "tk_test_root.h"

#include <gtest/gtest.h>

namespace {

// The plain listener's only user; publish and subscribe log in with it.
const char kCloudUser[] = "cloud";
const char kCloudPassword[] = "cloudpw";

// The factory partition's records (tools/mkroot-flash): the version record at
// 4096 holds the product key, the identity record at 8192 the device name and
// secret; tovapp reads at most 11, 31 and 32 characters of them.
const size_t kProductKeyAt = 4096 + 160, kNameAt = 8192 + 96, kSecretAt = 8192 + 192;

// Returns "" when the flash is too short to hold all max bytes from at. Otherwise it returns the
// text up to the first NUL, at most max characters: "AB\0…" gives "AB", and 11 bytes without a NUL
// give all 11.
std::string field(const std::string &flash, size_t at, size_t max)
{
    if (flash.size() < at + max)
        return "";
    std::string text = flash.substr(at, max);
    return text.substr(0, text.find('\0'));
}

} // namespace

std::string tk_test_broker_password(const TestBrokerDevice &d)
{
    std::string out;
    // The client id and secret go in as $1 and $2, so no shell quoting of them is needed.
    int rc = tk_test_run({"/bin/sh", "-c", "printf %s \"$1\" | /usr/bin/openssl dgst -sha256 -hmac \"$2\"", "sh",
                          d.product_key + "." + d.device_name, d.device_secret},
                         &out);
    // EXPECT, not ASSERT, because the function returns a value; a failure is recorded and the
    // parse below returns "" when there is no "= ".
    EXPECT_EQ(rc, 0) << out;
    // "SHA2-256(stdin)= <hex>"
    size_t eq = out.rfind("= ");
    if (eq == std::string::npos)
        return "";
    std::string hex = out.substr(eq + 2);
    // Only the trailing line ends are stripped from the hex digest.
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r'))
        hex.pop_back();
    return hex;
}

TestBrokerDevice tk_test_broker_root_device(const std::string &root)
{
    std::string flash = tk_test_read(root + "/dev/mtd7");
    return {field(flash, kProductKeyAt, 11), field(flash, kNameAt, 31), field(flash, kSecretAt, 32)};
}

void tk_test_broker_start(TestBroker &b, const std::string &dir, const std::string &root,
                          const std::vector<TestBrokerDevice> &devices, int tls_port, int plain_port)
{
    b.dir = dir;
    b.tls_port = tls_port;
    b.plain_port = plain_port;
    TestPki pki = tk_test_pki_make(dir);
    b.ca = pki.ca;
    b.cert = pki.good;
    b.key = pki.good_key;
    std::string passwd = dir + "/passwd", acl;
    // Made empty first, so that each mosquitto_passwd -b call adds one user to the same file.
    tk_test_write(passwd, "");
    for (const TestBrokerDevice &d : devices) {
        ASSERT_EQ(tk_test_run({"/usr/bin/mosquitto_passwd", "-b", passwd, d.device_name, tk_test_broker_password(d)}),
                  0);
        // Each device may use only its own subtree; a device with key pk and name dn gets
        // "tkcam/pk/dn/#".
        acl += "user " + d.device_name + "\ntopic readwrite " + d.topic_base() + "#\n\n";
    }
    ASSERT_EQ(tk_test_run({"/usr/bin/mosquitto_passwd", "-b", passwd, kCloudUser, kCloudPassword}), 0);
    acl += std::string("user ") + kCloudUser + "\ntopic readwrite tkcam/#\n";
    tk_test_write(dir + "/acl", acl);
    // In mosquitto's file, options after a listener line belong to that listener. The CA,
    // certificate, key and TLS version therefore apply only to tls_port, and the last listener
    // stays plain.
    tk_test_write(dir + "/mosquitto.conf",
                  "user root\npersistence false\nlog_dest stderr\nallow_anonymous false\n"
                  "password_file " + passwd + "\nacl_file " + dir + "/acl\n"
                  "listener " + std::to_string(tls_port) + " 127.0.0.1\n"
                  "cafile " + pki.ca + "\ncertfile " + pki.good + "\nkeyfile " + pki.good_key +
                  "\ntls_version tlsv1.2\n"
                  "listener " + std::to_string(plain_port) + " 127.0.0.1\n");
    // The root gets the CA and a linkkit.json naming localhost:tls_port before the broker starts,
    // so anything started on that root afterwards finds it.
    tk_test_write(root + "/etc/linkkit_ca.pem", tk_test_read(pki.ca));
    tk_test_write(root + "/etc/linkkit.json", "{\"transport\": \"mqtt\", \"host\": \"localhost\", \"port\": " +
                                                  std::to_string(tls_port) +
                                                  ", \"ca_file\": \"/etc/linkkit_ca.pem\"}");
    b.start();
}

void TestBroker::start()
{
    // The broker may take up to 60 s to print "running"; ASSERT_TRUE only ends start() itself, and
    // the calling test is marked failed.
    process.reset(new TestProcess({"/usr/sbin/mosquitto", "-c", dir + "/mosquitto.conf"}));
    ASSERT_TRUE(process->wait_output("running", 60000)) << process->output();
}

int TestBroker::publish(const std::string &topic, const std::string &payload) const
{
    // Sent at QoS 1 over the plain port; the result is the client's exit code.
    return tk_test_run({"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(plain_port), "-u",
                        kCloudUser, "-P", kCloudPassword, "-q", "1", "-t", topic, "-m", payload});
}

std::unique_ptr<TestProcess> TestBroker::subscribe(const std::string &topic) const
{
    // -d prints the client's protocol exchange, SUBACK included, so the
    // subscription is known to be in place before anything is published; line
    // buffered, so that each message can be read as it comes.
    std::unique_ptr<TestProcess> sub(new TestProcess({"/usr/bin/stdbuf", "-oL", "/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p",
                                                      std::to_string(plain_port), "-u", kCloudUser, "-P",
                                                      kCloudPassword, "-v", "-d", "-t", topic}));
    // EXPECT lets the process be returned even without a SUBACK, and the failure is still
    // recorded.
    EXPECT_TRUE(sub->wait_output("SUBACK", 60000)) << sub->output();
    return sub;
}
