// Password and secret values out of message texts before they are logged.
#include "iot_msg_mask.h"

#include "tk_json.h"

#include <cjson/cJSON.h>
#include <cstdlib>
#include <cstring>

namespace {

const char *const secret_keys[] = {"password", "old_password", "new_password", "passwd",
                                   "webPasswd", "webNewPasswd", "DeviceSecret", "device_secret"};

// A null key, as on array elements, is never secret. Matching is exact and case-sensitive, so
// "Password" is left as it is.
bool is_secret(const char *key)
{
    for (const char *k : secret_keys)
        if (key && strcmp(key, k) == 0)
            return true;
    return false;
}

void mask(cJSON *node)
{
    cJSON *child = node->child;
    while (child) {
        cJSON *next = child->next; // a replaced child is freed
        // A secret key's value is masked whatever its type, and it is not descended into. All
        // other children are searched at any depth, arrays included.
        if (is_secret(child->string) && cJSON_IsString(child)) {
            cJSON_SetValuestring(child, "***");
        } else if (is_secret(child->string)) {
            cJSON *masked = cJSON_CreateString("***");
            masked->string = strdup(child->string); // cJSON frees keys with free()
            cJSON_ReplaceItemViaPointer(node, child, masked);
        } else {
            mask(child);
        }
        child = next;
    }
}

} // namespace

// Example: the text "abc" is not JSON and yields "(not JSON, 3 bytes)"; none of its content is
// returned.
std::string iot_msg_masked_text(const char *json)
{
    cJSON *root = json ? tk_json_parse(json) : nullptr;
    if (!root)
        return "(not JSON, " + std::to_string(json ? strlen(json) : 0) + " bytes)";
    mask(root);
    char *printed = cJSON_PrintUnformatted(root);
    std::string text = printed ? printed : "";
    free(printed);
    cJSON_Delete(root);
    return text;
}
