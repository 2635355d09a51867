// The link under the kit: MQTT to a broker, or memory for unit tests. Topics are
// given without the device prefix ("up/property/post", "down/property/set").
#pragma once

#include <functional>
#include <memory>
#include <string>

struct lk_identity {
    std::string product_key;
    std::string device_name;
    std::string device_secret;
};

typedef std::function<void(const std::string &topic, const std::string &payload)> lk_deliver_fn;

class lk_transport {
public:
    virtual ~lk_transport() = default;
    // 0, or -1. Called on the kit's thread only.
    virtual int connect(const lk_identity &id) = 0;
    // Any thread. 0, or -1 when not connected.
    virtual int publish(const std::string &topic, const std::string &payload) = 0;
    // Kit's thread: waits up to timeout_ms for messages and delivers each.
    // 0, or -1 when the link was lost.
    virtual int poll(int timeout_ms, const lk_deliver_fn &deliver) = 0;
    virtual void close() = 0;
};

std::unique_ptr<lk_transport> lk_mqtt_transport_new(const std::string &host, int port, const std::string &ca_pem);
std::unique_ptr<lk_transport> lk_mem_transport_new();

// Settings of /etc/linkkit.json: {"transport": "mqtt" or "memory", "host", "port", "ca_file"}.
struct lk_config {
    std::string transport;
    std::string host;
    int port = 0;
    std::string ca_pem;
};
// false with the reason logged when the file is missing or incomplete.
bool lk_config_load(lk_config *out);
