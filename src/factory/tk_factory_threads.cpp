// The test threads of the light, IR-cut and audio checks, and the key callback.
// LED patterns belong to their thread; the flags are shared atomics.
#include "tk_factory.h"
#include "tk_factory_internal.h"

#include "tk_hdi_board.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_root.h"
#include "tk_syscfg_keys.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// The number of run-in passes before the runtime mark "120" is stored. A slow pass takes at least
// a second.
const long kRunInPasses = 3600;
const int kWhiteLevel = 40;

// One thread's lights: the LED pattern and the infrared and white lights.
struct led_pattern {
    // Whether the LED is lit now, and the colour it last showed.
    bool led_on = false;
    uint32_t colour = 0;
    bool ir_off = false;
    int white = 0;
};

// Cycles 1 → 2 → 4 → 1. Any other value, including the initial 0, gives 4.
uint32_t next_colour(uint32_t colour)
{
    static const uint32_t order[][2] = {{1, 2}, {2, 4}, {4, 1}};
    for (auto &o : order)
        if (o[0] == colour)
            return o[1];
    return 4;
}

void led_steady(uint32_t colour)
{
    // The colour goes into bits 8 and up, with bit 0 set: colour 4 gives 0x401.
    tk_hdi_led(0x01 | colour << 8, 0, 0, 0);
}

// Alternates off and on, showing the next colour at each on, so a full colour cycle takes six
// steps.
void step_led(led_pattern &p)
{
    if (p.led_on) {
        tk_hdi_led(0, 0, 0, 0);
    } else {
        p.colour = next_colour(p.colour);
        led_steady(p.colour);
    }
    p.led_on = !p.led_on;
}

// Toggles the white light between 0 and kWhiteLevel.
void step_white(led_pattern &p)
{
    p.white = p.white ? 0 : kWhiteLevel;
    tk_hdi_white_led_set_level(0, p.white);
}

void step_all(led_pattern &p)
{
    step_led(p);
    p.ir_off = !p.ir_off;
    tk_hdi_irled_set(p.ir_off ? 1 : 0);
    step_white(p);
}

// Five steps 200 ms apart, about one second per call.
void step_all_fast(led_pattern &p)
{
    for (int i = 0; i < 5; i++) {
        tk_sleep_ms(200);
        step_all(p);
    }
}

// A substring test: true only when the getter returns 0 and its text contains mark.
bool setting_has(int (*get)(char *, int), const char *mark)
{
    char text[64] = "";
    return get(text, sizeof text) == 0 && strstr(text, mark);
}

bool runtime_reached(void)
{
    return setting_has(tk_api_syscfg_get_factory_runtime, "120");
}

// Writes only when the value is absent, so repeated passes don't rewrite the setting.
void store_unless(int (*get)(char *, int), int (*set)(const char *), const char *value)
{
    if (!setting_has(get, value))
        set(value);
}

// One pass of the run-in (no run-in mark at start): a second with every light
// stepped, and from the run-in's end on five quick steps; then the mark.
void run_in_pass(led_pattern &p, long *passes)
{
    // A held key (key_led) overrides the pattern with steady colour 4. Once kRunInPasses is
    // reached, passes run fast, and the mark is checked on each one.
    tk_factory_flags &f = tk_factory_flags_get();
    ++*passes;
    if (f.key_led) {
        led_steady(4);
        tk_sleep_ms(1000);
    } else if (f.fast_led || *passes >= kRunInPasses) {
        step_all_fast(p);
    } else {
        tk_sleep_ms(1000);
        step_all(p);
    }
    if (*passes >= kRunInPasses)
        store_unless(tk_api_syscfg_get_factory_runtime, tk_api_syscfg_set_factory_runtime, "120");
}

// LED modes 1 and 2 switch the lights off for a look at the picture.
bool led_mode_pass(void)
{
    // Mode 1 turns every light off once and moves to 2; mode 2 keeps them off. tk_factroy_led does
    // nothing else while either mode holds.
    tk_factory_flags &f = tk_factory_flags_get();
    if (f.led_mode == 1) {
        tk_hdi_led(0, 0, 0, 0);
        tk_hdi_irled_set(0);
        tk_hdi_white_led_set_level(0, 0);
        f.led_mode = 2;
        tk_sleep_ms(1000);
        return true;
    }
    if (f.led_mode == 2) {
        tk_sleep_ms(1000);
        return true;
    }
    return false;
}

// True while a command player thread runs; this keeps it to one.
std::atomic<bool> player_running{false};

} // namespace

void tk_factroy_led(void *)
{
    tk_factory_flags &f = tk_factory_flags_get();
    // The run-in state is read once here, so a mark stored later in this run does not switch to
    // the finished branch. The run-in passes keep stepping fast instead.
    f.led_mode = 0;
    led_pattern p;
    bool run_in_done = runtime_reached();
    if (run_in_done)
        tk_log_error("[%s]: 2 hour press test success\n", "tk_factroy_led");
    long passes = 0;
    for (;;) {
        if (led_mode_pass())
            continue;
        if (!run_in_done) {
            run_in_pass(p, &passes);
        } else if (f.key_led) {
            led_steady(4);
            tk_sleep_ms(1000);
        } else if (f.fast_led) {
            step_all_fast(p);
        } else {
            tk_sleep_ms(200);
            step_led(p);
        }
    }
}

void tk_factory_qa_led_task(void *)
{
    led_pattern p;
    for (;;) {
        // Each second the IR light is set to level 0 and switched on, then the white light and the
        // LED are toggled.
        tk_hdi_irled_set_level(0);
        tk_hdi_irled_set(1);
        step_white(p);
        step_led(p);
        tk_sleep_ms(1000);
    }
}

void tk_factory_ircut_task(void *)
{
    for (;;) {
        // While the flag is set, the IR-cut switches to 0 and back to 1 after 2 s, repeating about
        // every 3 s.
        if (tk_factory_flags_get().ircut_test) {
            tk_hdi_ircut_switch(0, 0);
            tk_sleep_ms(2000);
            tk_hdi_ircut_switch(0, 1);
        }
        tk_sleep_ms(1000);
    }
}

void tk_factory_play_audio_task(void *)
{
    if (runtime_reached()) {
        tk_log_error("runtime success, stop play Audio .\n");
        return;
    }
    tk_log_error("start playAudio Thread .\n");
    // The tfcard mark is set by tk_factory_keyCheck on a readable card. Without it, nothing is
    // played.
    if (!setting_has(tk_api_syscfg_get_factory_tfcard, "success")) {
        tk_log_error("record audio fail, stop play Audio .\n");
        return;
    }
    for (;;) {
        tk_factory_play("/opt/audio/play_audio");
        tk_sleep_ms(6000);
    }
}

void tk_factory_play_audio_cmd_task(void *)
{
    tk_factory_flags &f = tk_factory_flags_get();
    for (;;) {
        // Clearing player_running before the recheck closes the race. If speaker_start ran first,
        // its exchange saw true, so it started no thread, and this thread's exchange here sees
        // false and carries on. If it ran after, it started a new thread, so this exchange sees
        // true and this thread leaves.
        if (!f.speaker) {
            // Leave, unless a new "play_audio" came between the check and the leave.
            player_running = false;
            if (!f.speaker || player_running.exchange(true))
                return;
            continue;
        }
        tk_factory_play("/opt/audio/play_audio");
        tk_sleep_ms(6000);
    }
}

// The speaker command: one player thread at a time.
void tk_factory_speaker_start(void)
{
    // The flag is set before the exchange so that a leaving player sees it. If the thread won't
    // start, player_running is cleared so the next command can try again.
    tk_factory_flags_get().speaker = 1;
    if (!player_running.exchange(true) &&
        tk_factory_task_start("runPlayAudioCmdThread", tk_factory_play_audio_cmd_task) != 0)
        player_running = false;
}

void tk_factory_keyCheck(int key_value, int key_status)
{
    static std::atomic<bool> first_seen{false};
    tk_factory_flags &f = tk_factory_flags_get();
    printf("================key_value:%d,key_status:%d\n", key_value, key_status);
    // Status 1 ends recording and plays back the recorded file. Status 0 starts recording. Other
    // statuses are ignored.
    if (key_status == 1) {
        f.recording = 0;
        f.key_led = 0;
        tk_factory_path_command("chmod 777", TK_FACTORY_AUDIO_FILE);
        first_seen = false;
        tk_factory_play(TK_FACTORY_AUDIO_FILE);
        return;
    }
    if (key_status != 0)
        return;
    // The old file is removed only on the first status 0 since the last status 1, so repeated
    // press events do not wipe a recording.
    if (!first_seen.exchange(true))
        tk_factory_path_command("rm -rf", TK_FACTORY_AUDIO_FILE);
    // With neither card device readable, a prompt plays and recording stays off.
    if (access(tk_path("/dev/mmcblk0p1").c_str(), R_OK) != 0 && access(tk_path("/dev/mmcblk0").c_str(), R_OK) != 0) {
        tk_factory_play("/opt/audio/tfcard_audio");
        return;
    }
    tk_api_syscfg_set_factory_tfcard("success");
    f.recording = 1;
    f.key_led = 1;
    store_unless(tk_api_syscfg_get_factory_button, tk_api_syscfg_set_factory_button, "success");
}
