// Timer files and their lists. Each kind's list holds its items in the order they
// were added and is printed whole into timer_<kind>.json after every change; one
// mutex guards all lists, their printed texts and the file writes.
#include "tk_syscfg_timer.h"
#include "tk_json.h"
#include "tk_syscfg_internal.h"
#include "tk_data_reset.h"
#include "tk_list.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_root.h"
#include "tov_timer.h"

#include <atomic>
#include <cjson/cJSON.h>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

// One kind's mirror: items holds heap copies of tk_timer_item in insertion order, freed only
// through items_clear; name, cut to 15 characters, builds the file name.
struct tk_timer_list {
    char name[16];
    std::string json; // the text last printed for it
    tk_list *items;
};

// Guards the lists, their items and json, stopped_for_reset and every file write.
std::mutex timer_lock;
tk_timer_list lists[TOV_TIMER_KINDS];
// Flipped by the first tk_api_syscfg_timer_init so the files are read into the lists once per
// process.
std::atomic<bool> read_once{false};
// Set under timer_lock when the data partition is about to be erased: the files
// are not written again until the reboot (the lists still follow the engine).
bool stopped_for_reset = false;

// Taking timer_lock makes the hook wait for a write already under way; every write_list after it
// refuses.
void stop_for_data_reset(void)
{
    std::lock_guard<std::mutex> guard(timer_lock);
    stopped_for_reset = true;
}

std::string file_of(const char *name)
{
    return std::string("/data/config/user/timer_") + name + ".json";
}

// The kind's list, made on first use; NULL for a name that is no kind. Called
// with timer_lock held.
tk_timer_list *list_of(const char *name)
{
    // An unknown name gives a kind of TOV_TIMER_KINDS or more; a list whose creation failed stays
    // NULL and is tried again on the next call.
    int kind = tov_TIMER_kind_from_name(name);
    if (kind >= TOV_TIMER_KINDS)
        return nullptr;
    tk_timer_list &l = lists[kind];
    if (!l.items) {
        snprintf(l.name, sizeof l.name, "%s", tov_TIMER_kind_name(kind));
        l.items = tk_list_create_ex(-1, tk_mem_malloc, tk_mem_free);
    }
    return l.items ? &l : nullptr;
}

void items_clear(tk_list *items)
{
    // Frees each item's heap copy, then empties the list, which stays usable.
    for (tk_list_node *n = tk_list_first(items); n; n = tk_list_next(items, n))
        tk_mem_free(tk_list_node_data(n));
    tk_list_clear(items);
}

void list_clear(tk_timer_list *list)
{
    items_clear(list->items);
}

bool items_append(tk_list *items, const tk_timer_item &item)
{
    // Stores a heap copy so the caller's item may go away; on a failed append the copy is freed
    // and the list is unchanged.
    tk_timer_item *copy = static_cast<tk_timer_item *>(tk_mem_malloc(sizeof item));
    if (!copy)
        return false;
    *copy = item;
    if (list_append_data(items, nullptr, copy) != 0) {
        tk_mem_free(copy);
        return false;
    }
    return true;
}

bool list_append(tk_timer_list *list, const tk_timer_item &item)
{
    return items_append(list->items, item);
}

void items_destroy(tk_list *items)
{
    items_clear(items);
    tk_list_destroy(items);
}

// The 64-bit times pass through double, exact up to 2^53; an empty str_content is left out, and
// tk_timer_list_parse reads it back as empty.
cJSON *item_to_json(const tk_timer_item &item)
{
    cJSON *o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "event_type", item.event_type);
    cJSON_AddNumberToObject(o, "start_time", (double)item.start_time);
    cJSON_AddNumberToObject(o, "duration_time", (double)item.duration_time);
    cJSON_AddNumberToObject(o, "timer_type", item.timer_type);
    cJSON_AddNumberToObject(o, "timer_type_flag", item.timer_type_flag);
    cJSON_AddNumberToObject(o, "enable", item.enable);
    cJSON_AddNumberToObject(o, "book_type", item.book_type);
    if (item.str_content[0])
        cJSON_AddStringToObject(o, "str_content", item.str_content);
    return o;
}

// The printed document of a list, also kept in it; NULL when it cannot be built.
const char *tk_timer_list_to_json(tk_timer_list *list)
{
    cJSON *root = cJSON_CreateObject();
    if (!root) {
        tk_log_error("cJSON_CreateObject failed.\n");
        return nullptr;
    }
    // event_list_size is always written, event_list only for a non-empty list, so an empty list
    // prints with a size of 0.
    cJSON_AddNumberToObject(root, "event_list_size", list->items->count);
    if (list->items->count > 0) {
        cJSON *array = cJSON_AddArrayToObject(root, "event_list");
        for (tk_list_node *n = tk_list_first(list->items); n; n = tk_list_next(list->items, n))
            cJSON_AddItemToArray(array, item_to_json(*static_cast<tk_timer_item *>(tk_list_node_data(n))));
    }
    char *text = cJSON_Print(root);
    cJSON_Delete(root);
    if (!text)
        return nullptr;
    // Kept in list->json, so the returned pointer stays valid until this list is printed again or
    // its json replaced.
    list->json = text;
    cJSON_free(text);
    return list->json.c_str();
}

void copy_text(char *out, size_t size, const cJSON *item)
{
    // A missing or non-string field gives an empty string; longer text is cut to size-1
    // characters, e.g. 15 for event_type.
    snprintf(out, size, "%s", cJSON_IsString(item) ? item->valuestring : "");
}

uint64_t number_u64(const cJSON *item)
{
    // Missing, non-number, zero or negative values give 0; a fraction is cut, so 3.7 reads as 3.
    return cJSON_IsNumber(item) && item->valuedouble > 0 ? (uint64_t)item->valuedouble : 0;
}

int number_int(const cJSON *item)
{
    return cJSON_IsNumber(item) ? item->valueint : 0;
}

// Appends the items of a timer file's text: 0, or 16 when it does not parse.
int tk_timer_list_parse(tk_timer_list *list, const char *text)
{
    tk_log_debug("sysconf parse:\n %s", text);
    cJSON *root = tk_json_parse(text);
    if (!root) {
        tk_log_error("cJSON_Parse get root failed.");
        return TK_ERR_FAIL;
    }
    // A document without event_list_size adds nothing and still returns 0.
    if (!cJSON_GetObjectItem(root, "event_list_size")) {
        tk_log_error("tk_api_syscfg_timer_json  parse no event_list_size !\n");
        cJSON_Delete(root);
        return 0;
    }
    const cJSON *e;
    // A missing event_list runs the loop zero times. Items are appended to what the list already
    // holds; a failed append ends the loop, keeping the items read so far, and the result is still
    // 0.
    cJSON_ArrayForEach(e, cJSON_GetObjectItem(root, "event_list"))
    {
        tk_timer_item item = {};
        copy_text(item.event_type, sizeof item.event_type, cJSON_GetObjectItem(e, "event_type"));
        item.start_time = number_u64(cJSON_GetObjectItem(e, "start_time"));
        item.duration_time = number_u64(cJSON_GetObjectItem(e, "duration_time"));
        item.timer_type = number_int(cJSON_GetObjectItem(e, "timer_type"));
        item.timer_type_flag = number_int(cJSON_GetObjectItem(e, "timer_type_flag"));
        item.enable = number_int(cJSON_GetObjectItem(e, "enable"));
        item.book_type = number_int(cJSON_GetObjectItem(e, "book_type"));
        copy_text(item.str_content, sizeof item.str_content, cJSON_GetObjectItem(e, "str_content"));
        if (!list_append(list, item))
            break;
    }
    cJSON_Delete(root);
    return 0;
}

// Prints the list and replaces its file, unless the data partition is being
// reset. Called with timer_lock held.
int write_list(tk_timer_list *list)
{
    // Once the reset hook has run no file is written, though the caller may already have changed
    // the list.
    if (stopped_for_reset) {
        tk_log_error("data partition reset, timer_%s.json not written", list->name);
        return TK_ERR_FAIL;
    }
    const char *text = tk_timer_list_to_json(list);
    if (!text) {
        tk_log_error("json is null");
        return TK_ERR_FAIL;
    }
    // The length counts the terminating NUL, so the file ends with a zero byte.
    return tk_api_syscfg_write_config_file(file_of(list->name).c_str(), text, (int)strlen(text) + 1);
}

} // namespace

int tk_api_syscfg_timer_init(void)
{
    // The reset hook is registered on every call, also on those returning 4 because the files were
    // already read.
    tk_data_reset_hook_add(stop_for_data_reset);
    if (read_once.exchange(true))
        return 4;
    std::lock_guard<std::mutex> guard(timer_lock);
    int rc = 0;
    // rc is overwritten per kind, so only the last kind's result is returned; a list that cannot
    // be made ends the loop with 2, earlier kinds already loaded.
    for (int kind = 0; kind < TOV_TIMER_KINDS; kind++) {
        tk_timer_list *list = list_of(tov_TIMER_kind_name(kind));
        if (!list)
            return TK_ERR_NOMEM;
        std::string path = file_of(list->name), text;
        if (access(tk_path(path).c_str(), F_OK) != 0) {
            rc = TK_ERR_FAIL; // no schedule of this kind yet
            continue;
        }
        rc = tk_syscfg_read_text(path.c_str(), &text) ? 0 : TK_ERR_FAIL;
        if (rc == 0 && text.size() > 1)
            rc = tk_timer_list_parse(list, text.c_str());
    }
    return rc;
}

int tk_api_syscfg_timer_add_item(const char *name, const tk_timer_item *item, int rewrite)
{
    std::lock_guard<std::mutex> guard(timer_lock);
    tk_timer_list *list = list_of(name);
    if (!list || !item)
        return TK_ERR_PARAM;
    // The item stays in the list even if the rewrite fails; rewrite 0 lets a caller add several
    // items, then call tk_api_syscfg_timer_write_file once.
    if (!list_append(list, *item))
        return TK_ERR_FAIL;
    return rewrite ? write_list(list) : 0;
}

int tk_api_syscfg_timer_write_file(const char *name)
{
    std::lock_guard<std::mutex> guard(timer_lock);
    tk_timer_list *list = list_of(name);
    return list ? write_list(list) : TK_ERR_FAIL;
}

int tk_api_syscfg_timer_replace(const char *name, const tk_timer_item *items, int count)
{
    std::lock_guard<std::mutex> guard(timer_lock);
    tk_timer_list *list = list_of(name);
    if (!list || count < 0 || (count > 0 && !items))
        return TK_ERR_PARAM;
    // The new items are made in a list of their own, which takes the old one's
    // place only once the file holding them is written.
    tk_list *fresh = tk_list_create_ex(-1, tk_mem_malloc, tk_mem_free);
    for (int i = 0; fresh && i < count; i++)
        if (!items_append(fresh, items[i])) {
            items_destroy(fresh);
            fresh = nullptr;
        }
    if (!fresh)
        return TK_ERR_NOMEM;
    // The swap must precede write_list, which prints list->items; on failure the old items and the
    // old text are restored, since printing overwrote json.
    tk_list *old = list->items;
    std::string old_json = list->json;
    list->items = fresh;
    if (write_list(list) != 0) {
        list->items = old;
        list->json = old_json;
        items_destroy(fresh);
        return TK_ERR_FAIL;
    }
    items_destroy(old);
    return 0;
}

int tk_api_syscfg_timer_clear(const char *name)
{
    std::lock_guard<std::mutex> guard(timer_lock);
    tk_timer_list *list = list_of(name);
    if (!list)
        return TK_ERR_PARAM;
    // The list is emptied even when the write then fails; that failure gives 1, not 16.
    list_clear(list);
    return write_list(list) == 0 ? 0 : 1;
}

int tk_api_syscfg_timer_count(const char *name, long *count)
{
    std::lock_guard<std::mutex> guard(timer_lock);
    tk_timer_list *list = list_of(name);
    if (!list || !count)
        return TK_ERR_FAIL;
    *count = list->items->count;
    return 0;
}

int tk_api_syscfg_timer_get_timer_item_by_index(tk_timer_item *item, const char *name, int index)
{
    if (!item)
        return TK_ERR_PARAM;
    std::lock_guard<std::mutex> guard(timer_lock);
    tk_timer_list *list = list_of(name);
    if (!list) {
        tk_log_error("did not get item");
        return TK_ERR_FAIL;
    }
    if (list->items->count == 0) {
        tk_log_error("timer(%s) is nulls", name);
        return TK_ERR_FAIL;
    }
    tk_list_node *n = tk_list_first(list->items);
    // A negative index skips the walk and fails below; an index equal to the count runs off the
    // end, so with 3 items index 3 gives 16.
    for (int i = 0; n && i < index; i++)
        n = tk_list_next(list->items, n);
    if (index < 0 || !n)
        return TK_ERR_FAIL;
    *item = *static_cast<tk_timer_item *>(tk_list_node_data(n));
    return 0;
}
