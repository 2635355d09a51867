// The MQTT link of the kit stand-in, over the program's TLS hooks. Client id
// "<pk>.<dn>", user name the device name, password the hex HMAC-SHA256 of the
// device secret over the client id (the secret itself never travels). Topics:
// "tkcam/<pk>/<dn>/" followed by the kit's topic names (README.md).
//
// The kit's thread connects, reads and closes; publishers on other threads
// write under link_mutex, which also keeps the TLS context alive meanwhile.
#include "linkkit_mqtt_packet.h"
#include "linkkit_transport.h"

#include "tk_hal.h"
#include "tk_log.h"

#include <mbedtls/md.h>

#include <chrono>
#include <mutex>

namespace {

// Keep-alive in seconds, sent in CONNECT; keep_alive scales it to ms, so it pings after 15000 ms
// without sending (30 * 500) and gives up after 45000 ms without hearing the broker (30 * 1500).
#define MQTT_KEEPALIVE_S 30
#define MQTT_IO_TIMEOUT_MS 5000

// A steady clock, so a change to wall-clock time neither fires nor hides a keep-alive timeout.
int64_t mono_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Returns 64 lowercase hex characters; when mbedtls fails it returns an empty string, and connect
// then sends that as the password.
std::string hmac_hex(const std::string &key, const std::string &text)
{
    unsigned char mac[32];
    if (mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), (const unsigned char *)key.data(), key.size(),
                        (const unsigned char *)text.data(), text.size(), mac) != 0)
        return "";
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : mac) {
        // High nibble first, so a byte 0xa3 becomes "a3".
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

class mqtt_transport : public lk_transport {
public:
    mqtt_transport(const std::string &host, int port, const std::string &ca) : host_(host), port_(port), ca_(ca) {}
    ~mqtt_transport() override { close(); }

    int connect(const lk_identity &id) override
    {
        // A second connect first drops the current session, DISCONNECT included, so the new one
        // replaces it.
        close();
        // The handshake runs without link_mutex, so publishers are not blocked by it; they can
        // only reach the new session once ssl_ is set below.
        uintptr_t ssl = tk_hal_ssl_establish(host_.c_str(), (uint16_t)port_, ca_.c_str(), (uint32_t)ca_.size());
        if (!ssl)
            return -1;
        prefix_ = "tkcam/" + id.product_key + "/" + id.device_name + "/";
        std::string client_id = id.product_key + "." + id.device_name;
        std::string password = hmac_hex(id.device_secret, client_id);
        // Steps in order: CONNECT, CONNACK, SUBSCRIBE (packet id 1) to everything under prefix +
        // "down/", then SUBACK. Any failure destroys the half-made session and leaves ssl_ at 0.
        if (!send_raw(ssl, lk_mqtt_connect(client_id, id.device_name, password, MQTT_KEEPALIVE_S)) ||
            !expect_connack(ssl) || !send_raw(ssl, lk_mqtt_subscribe(1, prefix_ + "down/#")) ||
            !expect_suback(ssl)) {
            tk_hal_ssl_destroy(ssl);
            return -1;
        }
        std::lock_guard<std::mutex> lock(link_mutex_);
        ssl_ = ssl;
        // Both clocks start at connect, so keep_alive neither pings at once nor declares the
        // broker gone.
        last_send_ = last_heard_ = mono_ms();
        return 0;
    }

    int publish(const std::string &topic, const std::string &payload) override
    {
        // Topics are relative to the device prefix; while no session is up send fails and this
        // returns -1.
        return send(lk_mqtt_publish(prefix_of() + topic, payload)) ? 0 : -1;
    }

    int poll(int timeout_ms, const lk_deliver_fn &deliver) override
    {
        // Reads packets until the deadline: 0 when nothing more is readable or the time is up, -1
        // when the link is lost. Each packet is read with its own 5000 ms timeouts, so one slow
        // packet can carry poll past the deadline.
        int64_t deadline = mono_ms() + timeout_ms;
        for (;;) {
            if (!keep_alive())
                return -1;
            int64_t left = deadline - mono_ms();
            // A passed deadline becomes a zero wait, so whatever is already readable is still
            // noticed.
            int ready = tk_hal_ssl_wait_readable(ssl_, (int)(left > 0 ? left : 0));
            if (ready < 0)
                return -1;
            if (ready == 0)
                return 0;
            if (!read_packet(deliver))
                return -1;
            // Checked after every packet, so a broker that keeps sending cannot hold poll forever.
            if (mono_ms() >= deadline)
                return 0;
        }
    }

    void close() override
    {
        std::lock_guard<std::mutex> lock(link_mutex_);
        if (!ssl_)
            return;
        std::string bye = lk_mqtt_simple(LK_MQTT_DISCONNECT);
        // A best-effort goodbye with a 1000 ms timeout; its result does not stop the session from
        // being destroyed.
        tk_hal_ssl_write(ssl_, bye.data(), (int)bye.size(), 1000);
        tk_hal_ssl_destroy(ssl_);
        ssl_ = 0;
    }

private:
    std::string prefix_of()
    {
        std::lock_guard<std::mutex> lock(link_mutex_);
        return prefix_;
    }

    // Takes the session explicitly so connect can use it before ssl_ is set; a short write counts
    // as a failure.
    static bool send_raw(uintptr_t ssl, const std::string &packet)
    {
        return tk_hal_ssl_write(ssl, packet.data(), (int)packet.size(), MQTT_IO_TIMEOUT_MS) == (int)packet.size();
    }

    bool send(const std::string &packet)
    {
        std::lock_guard<std::mutex> lock(link_mutex_);
        if (!ssl_ || !send_raw(ssl_, packet))
            return false;
        // Only successful writes move last_send_, and pings count too.
        last_send_ = mono_ms();
        return true;
    }

    // Reads one packet: its type and flags, and the body.
    static bool read_raw(uintptr_t ssl, uint8_t *first, std::string *body)
    {
        char c;
        if (tk_hal_ssl_read(ssl, &c, 1, MQTT_IO_TIMEOUT_MS) != 1)
            return false;
        *first = (uint8_t)c;
        uint32_t len = 0;
        bool more = true;
        // The remaining length is a variable-length number; lk_mqtt_length_step adds each byte
        // into len, clears more on the last one, and refuses bad input.
        for (int i = 0; more; i++)
            if (tk_hal_ssl_read(ssl, &c, 1, MQTT_IO_TIMEOUT_MS) != 1 || !lk_mqtt_length_step((uint8_t)c, i, &len, &more))
                return false;
        // A zero-length body (PINGRESP, for one) needs no further read.
        body->assign(len, '\0');
        return len == 0 || tk_hal_ssl_read(ssl, &(*body)[0], (int)len, MQTT_IO_TIMEOUT_MS) == (int)len;
    }

    static bool expect_connack(uintptr_t ssl)
    {
        uint8_t first;
        std::string body;
        // A CONNACK body is two bytes: acknowledge flags, then the return code.
        if (!read_raw(ssl, &first, &body) || first >> 4 != LK_MQTT_CONNACK || body.size() != 2)
            return false;
        if (body[1] != 0)
            tk_log_error("linkkit: broker refused the connection (code %d%s)", body[1],
                         body[1] == 5 ? ", not authorised" : "");
        return body[1] == 0;
    }

    static bool expect_suback(uintptr_t ssl)
    {
        uint8_t first;
        std::string body;
        // One topic was subscribed, so SUBACK carries the 2-byte packet id and one granted QoS;
        // 0x80 there means refused.
        return read_raw(ssl, &first, &body) && first >> 4 == LK_MQTT_SUBACK && body.size() == 3 &&
               (uint8_t)body[2] != 0x80;
    }

    bool read_packet(const lk_deliver_fn &deliver)
    {
        uint8_t first;
        std::string body;
        if (!read_raw(ssl_, &first, &body))
            return false;
        // Any packet counts as a sign of life for keep_alive.
        last_heard_ = mono_ms();
        if (first >> 4 != LK_MQTT_PUBLISH)
            return true; // PINGRESP, PUBACK: hearing the broker is enough
        std::string topic, payload;
        uint16_t packet_id;
        if (!lk_mqtt_parse_publish(first & 0x0f, body, &topic, &payload, &packet_id))
            return false;
        // A non-zero packet id is acknowledged before delivery; a failed PUBACK ends the poll.
        if (packet_id && !send(lk_mqtt_puback(packet_id)))
            return false;
        std::string prefix = prefix_of();
        // Topics outside the device prefix are acknowledged but dropped; deliver gets the rest,
        // e.g. "tkcam/pk/dn/down/x" gives "down/x".
        if (topic.compare(0, prefix.size(), prefix) == 0)
            deliver(topic.substr(prefix.size()), payload);
        return true;
    }

    // Pings when idle; a broker silent for one and a half keep-alives is gone.
    bool keep_alive()
    {
        int64_t now = mono_ms();
        if (now - last_heard_ > MQTT_KEEPALIVE_S * 1500)
            return false;
        int64_t sent;
        {
            std::lock_guard<std::mutex> lock(link_mutex_);
            sent = last_send_;
        }
        // A failed ping makes keep_alive false, so poll returns -1.
        return now - sent < MQTT_KEEPALIVE_S * 500 || send(lk_mqtt_simple(LK_MQTT_PINGREQ));
    }

    std::string host_;
    int port_;
    std::string ca_;
    std::mutex link_mutex_; // ssl_ (its replacement and writes), prefix_, last_send_
    uintptr_t ssl_ = 0;
    std::string prefix_;
    int64_t last_send_ = 0;
    int64_t last_heard_ = 0; // the kit's thread only
};

} // namespace

std::unique_ptr<lk_transport> lk_mqtt_transport_new(const std::string &host, int port, const std::string &ca_pem)
{
    // The caller owns the transport; nothing connects until connect.
    return std::unique_ptr<lk_transport>(new mqtt_transport(host, port, ca_pem));
}
