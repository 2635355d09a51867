// MQTT 3.1.1 packets the stand-in sends and the few it reads (QoS 0 and 1).
#pragma once

#include <cstdint>
#include <string>

enum {
    LK_MQTT_CONNECT = 1,
    LK_MQTT_CONNACK = 2,
    LK_MQTT_PUBLISH = 3,
    LK_MQTT_PUBACK = 4,
    LK_MQTT_SUBSCRIBE = 8,
    LK_MQTT_SUBACK = 9,
    LK_MQTT_PINGREQ = 12,
    LK_MQTT_PINGRESP = 13,
    LK_MQTT_DISCONNECT = 14,
};

#define LK_MQTT_MAX_PACKET (256 * 1024)

std::string lk_mqtt_connect(const std::string &client_id, const std::string &user, const std::string &password,
                            int keepalive_s);
std::string lk_mqtt_subscribe(uint16_t packet_id, const std::string &filter);
std::string lk_mqtt_publish(const std::string &topic, const std::string &payload);
std::string lk_mqtt_puback(uint16_t packet_id);
std::string lk_mqtt_simple(int type); // PINGREQ, DISCONNECT

// Decodes one byte of the remaining length; returns false when more than four
// bytes or a value over LK_MQTT_MAX_PACKET are seen.
bool lk_mqtt_length_step(uint8_t byte, int index, uint32_t *value, bool *more);

// The topic and payload of a PUBLISH body (flags: the low nibble of its first
// byte). false when the body is malformed.
bool lk_mqtt_parse_publish(uint8_t flags, const std::string &body, std::string *topic, std::string *payload,
                           uint16_t *packet_id);
