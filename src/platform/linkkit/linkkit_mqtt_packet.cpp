// MQTT 3.1.1 packet encoding and the checks on what comes back.
#include "linkkit_mqtt_packet.h"

namespace {

// Big-endian, as MQTT writes two-byte integers.
void put16(std::string *out, uint16_t v)
{
    out->push_back((char)(v >> 8));
    out->push_back((char)(v & 0xff));
}

// An MQTT string: a two-byte length, then the bytes.
void put_text(std::string *out, const std::string &text)
{
    put16(out, (uint16_t)text.size());
    *out += text;
}

// Fixed header: the first byte, then the remaining length at 7 bits per byte, low group first,
// with the high bit meaning that more bytes follow. For a 200-byte body, 200 % 128 = 72 is written
// as 0xC8, then 0x01.
std::string frame(uint8_t first, const std::string &body)
{
    std::string out(1, (char)first);
    uint32_t n = (uint32_t)body.size();
    do {
        uint8_t b = n % 128;
        n /= 128;
        out.push_back((char)(n ? b | 0x80 : b));
    } while (n);
    return out + body;
}

} // namespace

std::string lk_mqtt_connect(const std::string &client_id, const std::string &user, const std::string &password,
                            int keepalive_s)
{
    std::string body;
    put_text(&body, "MQTT");
    body.push_back(4);            // protocol level 3.1.1
    body.push_back((char)0xc2);   // user name, password, clean session
    put16(&body, (uint16_t)keepalive_s);
    put_text(&body, client_id);
    put_text(&body, user);
    put_text(&body, password);
    return frame(LK_MQTT_CONNECT << 4, body);
}

std::string lk_mqtt_subscribe(uint16_t packet_id, const std::string &filter)
{
    std::string body;
    put16(&body, packet_id);
    put_text(&body, filter);
    body.push_back(1); // QoS 1 at most
    // SUBSCRIBE requires the flags 0x2 in its first byte.
    return frame(LK_MQTT_SUBSCRIBE << 4 | 0x2, body);
}

std::string lk_mqtt_publish(const std::string &topic, const std::string &payload)
{
    std::string body;
    put_text(&body, topic);
    body += payload;
    // Flags 0 mean QoS 0, so no packet id follows the topic.
    return frame(LK_MQTT_PUBLISH << 4, body);
}

std::string lk_mqtt_puback(uint16_t packet_id)
{
    std::string body;
    put16(&body, packet_id);
    return frame(LK_MQTT_PUBACK << 4, body);
}

std::string lk_mqtt_simple(int type) { return frame((uint8_t)(type << 4), ""); }

// index is the byte's position, 0 to 3, and the caller must zero *value before index 0. For the
// bytes 0xC8 then 0x01, value goes to 72 with more set, then to 72 + 128 = 200 with more clear.
bool lk_mqtt_length_step(uint8_t byte, int index, uint32_t *value, bool *more)
{
    if (index >= 4)
        return false;
    *value |= (uint32_t)(byte & 0x7f) << (7 * index);
    *more = byte & 0x80;
    return *value <= LK_MQTT_MAX_PACKET;
}

bool lk_mqtt_parse_publish(uint8_t flags, const std::string &body, std::string *topic, std::string *payload,
                           uint16_t *packet_id)
{
    if (body.size() < 2)
        return false;
    // Topic length, big-endian. QoS sits in bits 1–2 of flags; QoS 2 and 3 are refused, and only
    // QoS 1 carries the two-byte packet id.
    size_t len = (uint8_t)body[0] << 8 | (uint8_t)body[1];
    size_t at = 2 + len;
    int qos = (flags >> 1) & 3;
    if (qos > 1 || at + (qos ? 2 : 0) > body.size())
        return false;
    *topic = body.substr(2, len);
    *packet_id = 0;
    if (qos) {
        *packet_id = (uint16_t)((uint8_t)body[at] << 8 | (uint8_t)body[at + 1]);
        at += 2;
    }
    *payload = body.substr(at);
    return true;
}
