// The thing-model kit as the program calls it. This build's kit is a stand-in:
// it speaks MQTT 3.1.1 over the program's TLS porting hooks to a broker named in
// /etc/linkkit.json (or keeps everything in memory for unit tests), see README.md.
//
// Threads: every callback runs only inside IOT_Linkkit_Yield, on the caller's
// thread, never with the kit's lock held. Report, TriggerEvent, Query and
// awss_report_reset may be called from any thread.
#pragma once

#include <cstdint>

extern "C" {

// Callback ids and their signatures.
#define ITE_CONNECT_SUCC 1
#define ITE_DISCONNECTED 3
#define ITE_SERVICE_REQUEST 7
#define ITE_PROPERTY_SET 8
#define ITE_PROPERTY_GET 9
#define ITE_REPORT_REPLY_EVENT 11
#define ITE_TIMESTAMP_REPLY 12
#define ITE_INITIALIZE_COMPLETED 17
#define ITE_FOTA 18
#define ITE_EVENT_NOTIFY 21
#define ITE_LINK_VISUAL 22
#define ITE_MAX 32

typedef int (*iot_connected_cb)(void);
typedef int (*iot_disconnected_cb)(void);
// The callback may set *response to a malloc'ed JSON text (the kit frees it).
typedef int (*iot_service_request_cb)(int devid, const char *request_id, int request_id_len, const char *service_id,
                                      int service_id_len, const char *payload, int payload_len, char **response,
                                      int *response_len);
typedef int (*iot_property_set_cb)(int devid, const char *payload, int payload_len);
typedef int (*iot_property_get_cb)(int devid, const char *request);
typedef int (*iot_event_reply_cb)(int devid, int msgid, int code, const char *event_id, int event_id_len,
                                  const char *message, int message_len);
typedef int (*iot_timestamp_cb)(const char *timestamp);
typedef int (*iot_initialized_cb)(int devid);
typedef int (*iot_fota_cb)(int type, const char *version);
typedef int (*iot_event_notify_cb)(int devid, const char *payload, int payload_len);
typedef int (*iot_link_visual_cb)(int devid, const char *service_id, int service_id_len, const char *payload,
                                  int payload_len);

typedef void (*iot_any_cb)(void);
// Registers fn (one of the types above, cast to iot_any_cb) for event_id. 0, or -1.
int IOT_RegisterCallback(int event_id, iot_any_cb fn);

typedef struct iotx_linkkit_dev_meta_info {
    char product_key[21];
    char product_secret[65];
    char device_name[33];
    char device_secret[65];
} iotx_linkkit_dev_meta_info_t;

#define IOTX_LINKKIT_DEV_TYPE_MASTER 0
#define ITM_MSG_POST_PROPERTY 0
#define ITM_MSG_QUERY_TIMESTAMP 10
#define ITM_MSG_QUERY_FOTA_DATA 14

void IOT_SetLogLevel(int level);
int IOT_Ioctl(int option, void *data);
// The main device only; its id (0), or -1.
int IOT_Linkkit_Open(int dev_type, const iotx_linkkit_dev_meta_info_t *meta);
// Connects once; 0, or -1 (the caller tries again later). After a success the
// kit reconnects by itself inside Yield, and further calls answer 0.
int IOT_Linkkit_Connect(int devid);
// Serves the link for about timeout_ms and raises the callbacks of what arrived.
void IOT_Linkkit_Yield(int timeout_ms);
// Closes the link and forgets the device and the callbacks. 0, or -1. Call it
// only after the thread that yields has stopped.
int IOT_Linkkit_Close(int devid);
// Message id (> 0), or -1 when not connected or the arguments are wrong.
int IOT_Linkkit_Report(int devid, int msg_type, const uint8_t *payload, uint32_t payload_len);
int IOT_Linkkit_TriggerEvent(int devid, const char *event_id, int event_id_len, const char *payload,
                             int payload_len);
// 10: asks for the time (answer: ITE_TIMESTAMP_REPLY). 14: fetches the announced
// firmware into the persistence hooks, 0 only when size and SHA-256 match.
int IOT_Linkkit_Query(int devid, int msg_type, uint8_t *payload, uint32_t payload_len);
int awss_report_reset(int *reason);

} // extern "C"
