// What the property-set handler's files share: the received text and how a
// handled member answers the cloud, the setting messages for the application,
// and the handlers of the structured members. Everything here runs on
// "iot_client_task".
#pragma once

#include "iot_client.h"
#include "tk_setting_limits.h"

#include <cjson/cJSON.h>

#include <functional>
#include <initializer_list>

class iot_msg_setting;

// A property set as received: the client, the text (a NUL-terminated copy) and
// its length, and the parsed object.
struct iot_prop_request {
    tk_iot_client *client;
    const char *text;
    int length;
    const cJSON *doc;
};

// What a member handler leaves to the handler: echo the received text, or
// nothing more (it answered itself, or there is nothing to answer). Other
// values are failures returned to the kit as they are (-1, 16).
enum { IOT_PROP_ECHO = 0, IOT_PROP_QUIET = 1 };

// The received text back to the cloud, unchanged, with the received length.
void iot_prop_echo(const iot_prop_request &req);
// A setting message (service 3, head "03", "MD031", "00000000", the command)
// filled by fill, printed (passwords masked) and handed to the application. 0,
// or 16 when it could not be made ("create_iot_msg failed.").
int iot_prop_deliver_setting(tk_iot_client *client, int cmd, const std::function<void(iot_msg_setting &)> &fill);
// The number of a member, when it is one.
bool iot_prop_number(const cJSON *obj, const char *key, int *out);

// The checks an object's members pass before anything of it is applied; each
// logs what it refuses.
// Every member of obj is one of keys (a member the camera does not take is
// refused; a second one of a name never gets here: the payload is refused first).
bool iot_prop_only_keys(const cJSON *obj, std::initializer_list<const char *> keys);
// A number member held to a row of tk_setting_limits.h: absent (present false), or
// a whole number within the row. False for anything else.
struct iot_prop_int {
    bool present;
    int value;
};
bool iot_prop_limited(const cJSON *obj, const char *key, tk_limit limit, iot_prop_int *out);
// A member the camera reports with a fixed value and takes nothing from: absent,
// or that value.
bool iot_prop_reported_only(const cJSON *obj, const char *key, int reported);

// Member handlers (member is the first member of the received object).
int iot_prop_vgline(const iot_prop_request &req, const cJSON *member);
int iot_prop_vgrect(const iot_prop_request &req, const cJSON *member);
int iot_prop_human(const iot_prop_request &req, const cJSON *member);
int iot_prop_occlusion(const iot_prop_request &req, const cJSON *member);
int iot_prop_motion(const iot_prop_request &req, const cJSON *member);
int iot_prop_fill_light(const iot_prop_request &req, const cJSON *member);
int iot_prop_image(const iot_prop_request &req, const cJSON *member);
int iot_prop_light(const iot_prop_request &req, const cJSON *member);
int iot_prop_video(const iot_prop_request &req, const cJSON *member);
// Plans (the schedule engine finds the array in req.doc).
int iot_prop_plan(const iot_prop_request &req, const cJSON *member);

// The setter behind the plain members and iot_client_set_property, in two
// steps so that a set of several members is checked whole first. Fits: name is
// a property of the setter table and value (a JSON number, or a text of one) a
// whole number it can hold, then in *v; else false (logged).
bool iot_prop_setter_fits(const char *name, const cJSON *value, int *v);
// Applies a value that fits: false when it could not be taken (no message for
// the application could be made). taken, when given, then holds the value the
// camera took in the cloud's terms, which the echo carried.
bool iot_prop_set(tk_iot_client *client, const char *name, int v, int *taken = nullptr);
