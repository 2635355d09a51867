// The cloud property cache: the last known value of every thing-model property
// the camera reports, as JSON text, kept in byte order of the names, beside the
// value its last post told the cloud, and the cloud services that belong to the
// live-view kit.
//
// Lock: one mutex guards the map; no call runs outside code while holding it
// (only cJSON), so reporters on any thread may read while a refresh or a
// property set writes.
// The map lives for the whole process (made on first use); init(1) resets it
// to the defaults, init(0) empties it.
#pragma once

extern "C" {

int iot_client_property_cache_init(int create);
// 0, or -1 when the name is not in the map (nothing is added) or an argument is null.
int iot_client_property_cache_update(const char *name, const char *value);
// Reads every value back from the settings store (one read per key).
int iot_client_property_cache_refresh(void);
// Copies a value into buf (cut to len - 1). 0, or -1 for an unknown name.
int iot_client_property_cache_get(const char *name, char *buf, int len);
int iot_client_property_cache_count(void);
// The alarm plan of every hour of every day, the default of "AlarmNotifyPlan".
const char *iot_client_property_full_day_plan(void);
// Calls fn(name, value, arg) for each entry in name order, on the caller's
// thread, with the lock released (a snapshot); returns how many were visited.
typedef void (*iot_property_visit_fn)(const char *name, const char *value, void *arg);
int iot_client_property_cache_foreach(iot_property_visit_fn fn, void *arg);
// The same for the entries the cloud was not told: a value with a report text
// whose last post showed another one (numbers compared as numbers, members in
// any order) or that was never posted.
int iot_client_property_cache_foreach_untold(iot_property_visit_fn fn, void *arg);
// A property post of text went out: each member that names an entry becomes what
// the cloud was last told of it, and its value unless that means the same
// already. A text that is no JSON object changes nothing.
void iot_client_property_cache_posted(const char *text);

// The one-member report {"name":value} of an entry (malloc'd, the caller frees),
// with the value text kept as it stands. NULL for an entry that is empty, blank
// or not valid JSON: such an entry is not reported.
char *iot_client_property_report_text(const char *name, const char *value);

// 1 when a service id starts with one of the live-view kit's service names
// (compared over the name's length, in list order), else 0.
int iot_client_property_is_lv_service(const char *service_id);
// The twelve names in order; count set to 12.
const char *const *iot_client_property_lv_services(int *count);

} // extern "C"
