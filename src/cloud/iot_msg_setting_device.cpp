// The records of the device and login commands inside a "setting" message: web
// login, device basic, stream mode and device system, and the reboot list that
// the last two share.
#include "iot_msg_json.h"
#include "iot_msg_setting_body.h"
#include "tk_conv.h"
#include "tk_log.h"

#include <cjson/cJSON.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Passes the array width N with the field, so the width used is always the declared size of that
// member and never a length the caller could get wrong.
template <size_t N> void add_field(cJSON *obj, const char *key, const char (&field)[N])
{
    iot_json_add_field(obj, key, field, N);
}

/* Reboot list: one slot per weekday entry, day 0 = empty */

void reboot_list_print(cJSON *obj, const reboot_day_entry *list)
{
    // If the array cannot be added, nothing is printed. A failed entry allocation below stops the
    // loop and keeps the entries already added.
    cJSON *array = cJSON_AddArrayToObject(obj, "list");
    if (!array)
        return;
    for (int i = 0; i < IOT_REBOOT_SLOTS; i++) {
        // Day 0 marks an empty slot, since reboot_list_read zeroes every slot first, so only
        // filled slots appear in the list.
        if (list[i].day == 0)
            continue;
        cJSON *entry = cJSON_CreateObject();
        if (!entry)
            return;
        cJSON_AddItemToArray(array, entry);
        char time[32];
        // Seconds of the day become HH:MM and leftover seconds are dropped: 27000 gives 27000/3600
        // = 7 and 27000%3600/60 = 30, printed as "07:30" because precision .2 pads to two digits.
        snprintf(time, sizeof time, "%.2d:%.2d", list[i].seconds / 3600, list[i].seconds % 3600 / 60);
        iot_json_add_string(entry, "reapeatDay", tk_conv_weekday_name(list[i].day));
        iot_json_add_string(entry, "time", time);
    }
}

void reboot_slot_read(const cJSON *item, reboot_day_entry *slot)
{
    char day[32] = "";
    iot_json_get_text(item, "reapeatDay", day, sizeof day);
    const cJSON *time = cJSON_GetObjectItemCaseSensitive(item, "time");
    // A missing or non-string time reads as "". iot_setting_time_to_seconds accepts that as 0
    // seconds, i.e. 00:00.
    const char *text = cJSON_IsString(time) && time->valuestring ? time->valuestring : "";
    int32_t seconds;
    // Only an out-of-range time rejects the slot. The day is written only after the time passes,
    // so a rejected slot keeps day 0 and stays empty.
    if (!iot_setting_time_to_seconds(text, &seconds)) {
        tk_log_error("reboot time %.31s out of range, slot left empty", text);
        return;
    }
    slot->day = (uint8_t)tk_conv_weekday_from_name(day);
    slot->seconds = seconds;
}

// A new list replaces the old one: the first seven elements, each into its own
// slot; the rest are dropped.
void reboot_list_read(const cJSON *array, reboot_day_entry *list)
{
    // Zeroing first makes every slot not filled below read as empty (day 0), so nothing from the
    // old list survives into the new one.
    for (int i = 0; i < IOT_REBOOT_SLOTS; i++)
        list[i] = reboot_day_entry{};
    int slot = 0;
    const cJSON *item;
    cJSON_ArrayForEach(item, array)
    {
        if (slot == IOT_REBOOT_SLOTS)
            break;
        // The slot index advances even when an element is rejected: a bad second element leaves
        // slot 1 empty, and the third goes into slot 2.
        reboot_slot_read(item, &list[slot++]);
    }
}

// One decimal number as "%d" takes it (spaces, sign, digits); false when none.
bool read_decimal(const char **p, long long *value)
{
    char *end;
    errno = 0;
    // strtoll skips leading whitespace and takes an optional sign. end == *p means no digits were
    // found, and the cursor then stays where it was.
    long long v = strtoll(*p, &end, 10);
    if (end == *p)
        return false;
    *p = end;
    *value = errno == ERANGE ? (v < 0 ? INT64_MIN : INT64_MAX) : v;
    return true;
}

bool fits_int32(long long v)
{
    return v >= INT32_MIN && v <= INT32_MAX;
}

} // namespace

bool iot_setting_time_to_seconds(const char *text, int32_t *seconds)
{
    // Like sscanf "%d:%d" into zeroed numbers, which may stop after either one.
    long long hours = 0, minutes = 0;
    const char *p = text;
    // Minutes are read only after a colon that directly follows the hours. "8" and "8:" both give
    // 8 h 0 min, and "7:30" gives 7 h 30 min. When the hours have no digits, both parts stay 0 and
    // the result is 0.
    if (read_decimal(&p, &hours) && *p == ':') {
        p++;
        read_decimal(&p, &minutes);
    }
    // Each part must fit int32 on its own; that is what makes the product bound on the next line
    // hold.
    if (!fits_int32(hours) || !fits_int32(minutes))
        return false;
    long long total = hours * 3600 + minutes * 60; // at most 2^31 * 3660: no overflow
    // Example: "7:30" gives 7*3600 + 30*60 = 27000. A total past INT32_MAX returns false and
    // leaves *seconds untouched.
    if (!fits_int32(total))
        return false;
    *seconds = (int32_t)total;
    return true;
}

/* Web login */

int iot_rec_web_login_read(const cJSON *root, web_login_record *rec)
{
    // Both reads run before the check, so one field may already be copied into rec when the other
    // is missing and the call fails.
    bool user = iot_json_get_text(root, "username", rec->username, sizeof rec->username);
    bool pass = iot_json_get_text(root, "passwd", rec->passwd, sizeof rec->passwd);
    if (!user || !pass) {
        tk_log_error("pointer == NULL!!");
        return TK_ERR_FAIL;
    }
    return 0;
}

void iot_rec_web_login_print(cJSON *obj, const web_login_record *rec, bool reply_form)
{
    // Nothing is written when iot_json_record_target gives no target.
    cJSON *target = iot_json_record_target(obj, reply_form);
    if (!target)
        return;
    add_field(target, "username", rec->username);
    add_field(target, "passwd", rec->passwd);
}

/* Device basic: the answer to the basic-information query */

int iot_rec_dev_basic_read(const cJSON *root, dev_basic_record *rec)
{
    struct text_key {
        const char *key;
        char *field;
    };
    // Each field is read with a width of 32, whatever its declared size. The keys are looked up
    // inside the "data" member of root, not in root itself.
    const text_key keys[] = {{"deviceName", rec->deviceName},
                             {"deviceModel", rec->deviceModel},
                             {"firmwareVersion", rec->firmwareVersion},
                             {"SN", rec->SN}};
    const cJSON *data = cJSON_GetObjectItemCaseSensitive(root, "data");
    // The loop stops at the first missing key. Fields read before it stay filled, and the later
    // ones stay as they were.
    for (const text_key &k : keys) {
        if (!iot_json_get_text(data, k.key, k.field, 32)) {
            tk_log_error("pointer == NULL!!");
            return TK_ERR_FAIL;
        }
    }
    return 0;
}

void iot_rec_dev_basic_print(cJSON *obj, const dev_basic_record *rec, bool reply_form)
{
    cJSON *target = iot_json_record_target(obj, reply_form);
    if (!target)
        return;
    // Prints many more members than the read takes. The extra ones come from rec as the caller set
    // them, and the reboot list goes last under "list".
    add_field(target, "deviceName", rec->deviceName);
    add_field(target, "SN", rec->SN);
    add_field(target, "deviceModel", rec->deviceModel);
    add_field(target, "firmwareVersion", rec->firmwareVersion);
    add_field(target, "serviceVersion", rec->serviceVersion);
    add_field(target, "pluginVersion", rec->pluginVersion);
    add_field(target, "wiredMac", rec->wiredMac);
    add_field(target, "wifiMac", rec->wifiMac);
    iot_json_add_number(target, "pwdUsed", rec->pwdUsed);
    iot_json_add_number(target, "updateDuration", rec->updateDuration);
    iot_json_add_number(target, "streamMode", rec->streamMode);
    add_field(target, "ratio", rec->ratio);
    add_field(target, "url", rec->url);
    iot_json_add_number(target, "rebootUsed", rec->rebootUsed);
    reboot_list_print(target, rec->list);
}

/* Stream mode: the request names it "steamMode", the reply "streamMode"; peers
   depend on both spellings. */

int iot_rec_stream_mode_read(const cJSON *root, stream_mode_record *rec)
{
    // Returns 0 when "steamMode" reads as a uint8, else 16.
    return iot_json_get_uint8(root, "steamMode", &rec->streamMode) ? 0 : 16;
}

void iot_rec_stream_mode_print(cJSON *obj, const stream_mode_record *rec, bool reply_form)
{
    // The request form writes its one member straight into obj under the request spelling, with no
    // record target.
    if (!reply_form) {
        iot_json_add_number(obj, "steamMode", rec->streamMode);
        return;
    }
    cJSON *data = iot_json_record_target(obj, true);
    if (!data)
        return;
    // The reply form adds url and ratio beside the mode, under the reply spelling.
    iot_json_add_number(data, "streamMode", rec->streamMode);
    add_field(data, "url", rec->url);
    add_field(data, "ratio", rec->ratio);
}

/* Device system: one change per request, chosen by the first flag set */

namespace {

// The password change, read after any reboot list.
void dev_sys_password_read(const cJSON *root, dev_sys_record *rec)
{
    // Without "webPasswd", no password change is read and no error is logged.
    if (!iot_json_get_text(root, "webPasswd", rec->u.num.webPasswd, sizeof rec->u.num.webPasswd))
        return;
    // If "webPasswd" is present but either of the other two keys is missing, the error is logged
    // and has_webPasswd stays clear, although webPasswd has already been copied into rec.
    if (!iot_json_get_text(root, "webNewPasswd", rec->u.num.webNewPasswd, sizeof rec->u.num.webNewPasswd) ||
        !iot_json_get_uint8(root, "webPasswdUsed", &rec->u.num.value)) {
        tk_log_error("pointer == NULL!!");
        return;
    }
    rec->has_webPasswd = 1;
}

} // namespace

int iot_rec_dev_sys_read(const cJSON *root, dev_sys_record *rec)
{
    // The first of deviceName, rebootForce and factory that is found wins and returns at once, so
    // later keys in the same request are not read.
    if (iot_json_get_text(root, "deviceName", rec->u.deviceName, sizeof rec->u.deviceName)) {
        rec->has_deviceName = 1;
        return 0;
    }
    if (iot_json_get_uint8(root, "rebootForce", &rec->u.num.value)) {
        rec->has_rebootForce = 1;
        return 0;
    }
    if (iot_json_get_uint8(root, "factory", &rec->u.num.value)) {
        rec->has_factory = 1;
        return 0;
    }
    // When none of the first three keys is present, a reboot list and a password change are both
    // tried, and each sets its own flag.
    const cJSON *list = iot_json_get_array(root, "list");
    if (list) {
        tk_log_info("get reboot list");
        rec->has_list = 1;
        reboot_list_read(list, rec->u.list);
    }
    dev_sys_password_read(root, rec);
    return 0;
}

void iot_rec_dev_sys_print(cJSON *obj, const dev_sys_record *rec, bool reply_form)
{
    cJSON *target = iot_json_record_target(obj, reply_form);
    if (!target)
        return;
    // Checks the flags in the same order as the read and prints only the first one set, so when
    // both has_list and has_webPasswd are set only the list is printed.
    if (rec->has_deviceName) {
        add_field(target, "deviceName", rec->u.deviceName);
    } else if (rec->has_rebootForce) {
        iot_json_add_number(target, "rebootForce", rec->u.num.value);
    } else if (rec->has_factory) {
        iot_json_add_number(target, "factory", rec->u.num.value);
    } else if (rec->has_list) {
        reboot_list_print(target, rec->u.list);
    } else if (rec->has_webPasswd) {
        add_field(target, "webPasswd", rec->u.num.webPasswd);
        add_field(target, "webNewPasswd", rec->u.num.webNewPasswd);
        iot_json_add_number(target, "webPasswdUsed", rec->u.num.value);
    }
}
