// State shared by the day/night control's files: the settings copy, the mode in
// force and the words the alarm paths write. Every word is atomic: each has one
// writer side and is read by the tasks without a lock.
#pragma once

#include "tk_daynight.h"
#include "tk_daynight_rules.h"

#include <atomic>

struct tk_dn_shared {
    // The settings copy, refreshed by init and by every set.
    std::atomic<int> fill_mode{TK_DN_FILL_IR}; // in force, after the product rule
    std::atomic<int> fill_duration{30}, auto_adj{1}, brightness{80};
    std::atomic<int> on_sensitivity{50}, off_sensitivity{50};
    std::atomic<int> timer_start{64800}, timer_end{21600};

    std::atomic<int> ircut_mode{TK_DN_MODE_AUTO};         // in force
    std::atomic<int> request{TK_DN_REQUEST_IDLE};         // alarm asks for the white light
    std::atomic<int> manual_alarm{TK_DN_REQUEST_IDLE};    // 7: flash the white light
    std::atomic<int> auto_brightness{99}, last_brightness{99};
    std::atomic<tk_photosensitive_cb> cb{nullptr};
    std::atomic<void (*)(const char *)> report{nullptr};
    std::atomic<bool> stop{false};
    std::atomic<int> start_flag{0};
};

tk_dn_shared &tk_dn(void);
tk_dn_product tk_dn_product_now(void);
// The registered state callback, or nothing.
void tk_dn_notify(int kind, int one, int brightness);
void tk_dn_report(const char *property);
// A sleep of a task that ends early on a stop request; false once stop was asked.
bool tk_dn_sleep(unsigned ms);

void tk_dn_light_task(void *arg);
void tk_dn_white_task(void *arg);
