// A mosquitto broker on loopback standing in for the cloud of the thing-model
// kit: TLS 1.2 for the devices (certificates made per run, a password file with
// the kit's HMAC password per device, a per-device ACL), and a plain listener on
// 127.0.0.1 for the test's cloud side (user "cloud"). The root's
// /etc/linkkit.json and /etc/linkkit_ca.pem name it, so a kit or a tovapp on that
// root connects to it.
#pragma once

#include "tk_test_process.h"

#include <memory>
#include <string>
#include <vector>

struct TestBrokerDevice {
    std::string product_key, device_name, device_secret;
    std::string topic_base() const { return "tkcam/" + product_key + "/" + device_name + "/"; }
};

struct TestBroker {
    std::string dir;    // configuration, certificates, password file
    std::string ca;     // the CA the devices trust
    std::string cert, key; // the broker's certificate ("localhost") and key
    int tls_port = 0;
    int plain_port = 0;
    std::unique_ptr<TestProcess> process;

    // (Re)starts mosquitto with the files made by tk_test_broker_start; fails the
    // calling test when it does not come up.
    void start();
    void stop() { process.reset(); }
    // Publishes payload on topic from the cloud side; mosquitto_pub's exit code.
    int publish(const std::string &topic, const std::string &payload) const;
    // A cloud-side mosquitto_sub -v on topic (wildcards allowed), subscribed when
    // this returns. Each message is a line "topic payload" in its output.
    std::unique_ptr<TestProcess> subscribe(const std::string &topic) const;
};

// The password the kit sends: lower-case hex HMAC-SHA256 of the device secret
// over the client id "<pk>.<dn>".
std::string tk_test_broker_password(const TestBrokerDevice &device);

// Makes certificates and configuration under dir, writes root's linkkit.json
// and CA, and starts the broker (ports on 127.0.0.1; the sandbox makes them
// private to the test program). Fails the calling test on error.
void tk_test_broker_start(TestBroker &broker, const std::string &dir, const std::string &root,
                          const std::vector<TestBrokerDevice> &devices, int tls_port = 18883,
                          int plain_port = 11883);

// The cloud identity in a root's factory flash (tools/mkroot writes it): the
// product key, the device name and the device secret as tovapp reads them.
TestBrokerDevice tk_test_broker_root_device(const std::string &root);
