// Inside the "setting" message: the pieces of its body that the class puts
// together. The flat settings with the timer list, and the four records of the
// device and login commands, each with a reader and a printer shaped like those
// of the parameter records (reply_form true puts the keys into "data").
#pragma once

#include "iot_msg_setting.h"

struct cJSON;

/* Flat settings and timer list */

// Every flat field to its unset value, the text lists and the timer list emptied.
void iot_setting_flat_unset(iot_msg_setting *msg);
// "timer_list" when not empty, then the flat keys in their fixed order.
void iot_setting_flat_print(cJSON *obj, const iot_msg_setting *msg);
// Every flat key present, then "timer_list" (appended to the list).
void iot_setting_flat_read(const cJSON *root, iot_msg_setting *msg);

/* Device and login records */

// "username", "passwd".
int iot_rec_web_login_read(const cJSON *root, web_login_record *rec);
void iot_rec_web_login_print(cJSON *obj, const web_login_record *rec, bool reply_form);
// Reads "deviceName", "deviceModel", "firmwareVersion", "SN" from "data".
int iot_rec_dev_basic_read(const cJSON *root, dev_basic_record *rec);
void iot_rec_dev_basic_print(cJSON *obj, const dev_basic_record *rec, bool reply_form);
// Request form "steamMode" alone; reply form "streamMode", "url", "ratio". The
// reader takes the request form.
int iot_rec_stream_mode_read(const cJSON *root, stream_mode_record *rec);
void iot_rec_stream_mode_print(cJSON *obj, const stream_mode_record *rec, bool reply_form);
int iot_rec_dev_sys_read(const cJSON *root, dev_sys_record *rec);
void iot_rec_dev_sys_print(cJSON *obj, const dev_sys_record *rec, bool reply_form);

// "%d:%d" as hours and minutes into seconds of the day, without range checks
// (the reboot plan checks them); false when a number or the result does not fit
// 32 bits.
bool iot_setting_time_to_seconds(const char *text, int32_t *seconds);
