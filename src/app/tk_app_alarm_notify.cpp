// Notification records and the task "tk_app_alarm_notify" that carries them out,
// one at a time, the high-priority list ahead of the normal one.
//
// The notification mutex guards both lists and is a leaf: a record is taken out
// under it and carried out (LED call, prompt hook) after it was released. The
// window procedure pushes; the task is the only reader. Uninit stops the task and
// joins it before the lists go.
#include "tk_app_main_win.h"
#include "tk_app_main_win_internal.h"

#include "tk_hdi_aenc.h"
#include "tk_hdi_board.h"
#include "tk_list.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_syscfg_keys.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// The LED call's arguments of each state: enable, colour bits (bit 0 and bit 2
// have pins, bit 1 none), duration (0: until changed), blink, blink period.
const tk_app_led_args led_states[TK_APP_LED_STATES] = {
    {0, 0, 0, 0, 0},         {1, 1, 0, 0, 0},      {1, 1, 10000, 0, 0},  {1, 1, 0, 1, 500},
    {1, 1, 0, 1, 1200},      {1, 1, 10000, 1, 1200}, {1, 4, 0, 0, 0},    {1, 4, 10000, 0, 0},
    {1, 4, 0, 1, 500},       {1, 4, 0, 1, 1200},   {1, 4, 10000, 1, 1200}, {1, 2, 0, 0, 0},
    {1, 2, 10000, 0, 0},     {1, 2, 0, 1, 500},    {1, 2, 10000, 1, 500}, {1, 3, 0, 1, 500},
    {1, 3, 10000, 1, 500},   {1, 5, 0, 1, 500},    {1, 5, 0, 1, 1200},
};
// A state outside the table: enabled, no colour, so nothing lights.
const tk_app_led_args led_unknown = {1, 0, 0, 0, 0};

const unsigned kIdleSleepMs = 200;

std::mutex notify_mutex;
tk_list *high_list;   // under notify_mutex
tk_list *normal_list; // under notify_mutex
std::atomic<bool> running{false};
long task_id = -1; // start and uninit only

void prompt_default(int prompt)
{
    tk_log_info("voice prompt %d: no player on this board", prompt);
}
std::atomic<tk_app_prompt_fn> prompt_fn{prompt_default};

void lists_release(void)
{
    std::lock_guard<std::mutex> lock(notify_mutex);
    tk_list_destroy_all(high_list);
    tk_list_destroy_all(normal_list);
    high_list = normal_list = nullptr;
}

// The first record of the high list when it holds any, else of the normal list;
// null when both are empty. The caller owns the record.
tk_app_alarm_notify_record *record_take(void)
{
    std::lock_guard<std::mutex> lock(notify_mutex);
    if (!high_list || !normal_list)
        return nullptr;
    tk_list *list = high_list->count > 0 ? high_list : normal_list;
    tk_list_node *n = tk_list_first(list);
    if (!n)
        return nullptr;
    void *data = tk_list_node_data(n);
    tk_list_node_free(list, tk_list_unlink(list, n));
    return static_cast<tk_app_alarm_notify_record *>(data);
}

void led_show(int state)
{
    tk_app_led_args a = tk_app_led_state_args(state);
    tk_hdi_led((uint32_t)a.enable | (uint32_t)a.colour << 8, a.duration_ms, a.blink, a.period_ms);
}

// One record: its LED state, prompt and notices. False when there was none.
bool alarm_notify_handle(void)
{
    tk_app_alarm_notify_record *rec = record_take();
    if (!rec)
        return false;
    if (rec->action & TK_NOTIFY_LED) {
        tk_log_info("alarm_notify_led_handle");
        led_show(rec->led_state);
    }
    if (rec->action & TK_NOTIFY_VOICE)
        prompt_fn.load()(rec->prompt);
    if (rec->action & TK_NOTIFY_P2P)
        tk_log_info("alarm_notify_p2p_handle");
    if (rec->action & TK_NOTIFY_IOT)
        tk_log_info("alarm_notify_iot_handle");
    tk_mem_free(rec);
    return true;
}

void tk_app_alarm_notify_task(void *)
{
    while (running && !tk_task_stop_requested()) {
        if (!alarm_notify_handle())
            tk_sleep_ms(kIdleSleepMs);
    }
}

void mic_volume_apply(void)
{
    int volume = tk_api_syscfg_get_sys_mic_enable(0) == 1 ? tk_api_syscfg_get_sys_mic_volume(0) : 0;
    tk_hdi_aenc_set_volume(volume);
}

} // namespace

tk_app_led_args tk_app_led_state_args(int state)
{
    return state >= 0 && state < TK_APP_LED_STATES ? led_states[state] : led_unknown;
}

int tk_app_alarm_notify(void)
{
    {
        std::lock_guard<std::mutex> lock(notify_mutex);
        if (high_list || normal_list) {
            tk_log_error("tk_app_alarm_notify: already started");
            return 0;
        }
        high_list = tk_list_create(-1);
        if (!high_list) {
            tk_log_error("s_p_alarm_notify_high_list is null");
            return TK_ERR_FAIL;
        }
        normal_list = tk_list_create(-1);
        if (!normal_list) {
            tk_log_error("s_p_alarm_notify_normal_list is null");
            tk_list_destroy(high_list);
            high_list = nullptr;
            return TK_ERR_FAIL;
        }
    }
    mic_volume_apply();
    running = true;
    int rc = tk_task_create(&task_id, "tk_app_alarm_notify", tk_app_alarm_notify_task, nullptr, 0, 0x20000, 64);
    if (rc != TK_OK) {
        tk_log_error("tk_app_exception_create failed \n");
        running = false;
        task_id = -1;
        lists_release();
    }
    return rc;
}

int tk_app_alarm_notify_push(const tk_app_alarm_notify_record *record)
{
    if (!record)
        return TK_ERR_PARAM;
    std::lock_guard<std::mutex> lock(notify_mutex);
    if (!high_list || !normal_list) {
        tk_log_error("s_p_alarm_notify_list is null");
        return TK_ERR_FAIL;
    }
    auto *copy = static_cast<tk_app_alarm_notify_record *>(tk_mem_malloc(sizeof(tk_app_alarm_notify_record)));
    if (!copy) {
        tk_log_error("p_param malloc error");
        return TK_ERR_FAIL;
    }
    *copy = *record;
    tk_list *list = record->list == TK_NOTIFY_LIST_HIGH ? high_list : normal_list;
    if (list_append_data(list, nullptr, copy) != 0) {
        tk_log_error("p_param malloc error");
        tk_mem_free(copy);
        return TK_ERR_FAIL;
    }
    return 0;
}

void tk_app_alarm_notify_uninit(void)
{
    tk_log_info("enter tk_app_alarm_notify_uninit");
    running = false;
    if (task_id >= 0) {
        tk_task_cancel(task_id);
        tk_task_destroy(task_id); // joined before the lists it reads go
        task_id = -1;
    }
    lists_release();
}

void tk_app_prompt_register(tk_app_prompt_fn fn)
{
    prompt_fn = fn ? fn : prompt_default;
}

int tk_app_alarm_notify_pending(int list)
{
    std::lock_guard<std::mutex> lock(notify_mutex);
    tk_list *l = list == TK_NOTIFY_LIST_HIGH ? high_list : normal_list;
    return l ? l->count : 0;
}
