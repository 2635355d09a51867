// What the production-test files share: the test flags, the RTSP server of the
// factory network, the thread bodies, and the text helpers of the command server
// (pure functions, tested on their own).
#pragma once

#include "tk_factory.h"

#include <atomic>
#include <cstddef>
#include <string>

#define TK_FACTORY_FAILED "FAILED[interface return fail]"
#define TK_FACTORY_SOCKET "/tmp/factory"
#define TK_FACTORY_DISK "/mnt/disk_0"
#define TK_FACTORY_AUDIO_FILE "/mnt/disk_0/audio"
#define TK_FACTORY_WLAN_DIR "/sys/class/net/wlan0"

// Flags shared by the threads, the key callback and the command server; each is
// written by one side and polled by the others.
struct tk_factory_flags {
    std::atomic<int> ircut_test{0};
    std::atomic<int> recording{0};  // audio recording while the key is held
    std::atomic<int> key_led{0};    // key-test LED
    std::atomic<int> led_mode{0};   // 0 cycle, 1 switch everything off, 2 off
    std::atomic<int> fast_led{0};   // fast-test LED
    std::atomic<int> wifi_taken{0}; // a command took the Wi-Fi test over
    std::atomic<int> speaker{0};    // speaker playing
};
tk_factory_flags &tk_factory_flags_get(void);

// Encoder handle of the main channel (-1 until it is open).
extern std::atomic<int> tk_factory_main_handle;

/* Production-test RTSP server (tk_factory_rtsp.cpp) */
int tk_factory_stream_rtsp_init(void); // open and create the streams: 0, 13 or 16
int tk_factory_rtsp_start(void);       // 0 or 16
void tk_factory_rtsp_stop(void);       // stops and closes; later frames are dropped
// Pushes a frame while the server exists.
void tk_factory_rtsp_push(int streamid, int frame_type, const unsigned char *data, int length, long long ts);

/* Encoders (tk_factory_stream.cpp) */
int tk_factory_stream_init(void);
int tk_factory_stream_start(int type); // 0 main, 1 sub, 2 snapshot
int tk_factory_aenc_start(int type);
void tk_factory_mirror_reset(void); // main channel to mirror mode 0

/* Thread bodies */
void tk_factory_net_monitor(void *arg);
void tk_factroy_led(void *arg);
void tk_factory_qa_led_task(void *arg);
void tk_factroy_wifiScan(void *arg);
void tk_factory_ircut_task(void *arg);
void tk_factory_play_audio_task(void *arg);
void tk_factory_play_audio_cmd_task(void *arg);
// "play_audio": the speaker flag, and one "runPlayAudioCmdThread" while it is set.
void tk_factory_speaker_start(void);

/* Wi-Fi commands (tk_factory_wifi.cpp) */
int tk_factory_wifi_connect(void);
// The answer of "test_wifi": "rssi:%s\n%10.2fMbits/sec\n".
std::string tk_factory_wifi_speed(void);
// The signal level of "cat /proc/net/wireless |grep wlan0"; false without one.
bool tk_factory_rssi_read(std::string *level);

/* Modes */
enum tk_factory_mode {
    TK_FACTORY_MODE_FACTORY = 0,
    TK_FACTORY_MODE_QA_MOTOR,
    TK_FACTORY_MODE_QA_IR,
    TK_FACTORY_MODE_QA_FACTORY,
    TK_FACTORY_MODE_ERASE,
};
// The mode of a device: factory mode without the "testok" mark, else the first
// marker file (in the table's order) that exists, else factory mode.
tk_factory_mode tk_factory_mode_pick(bool testok, bool (*exists)(const char *marker));
void tk_factory_mode_select(void);
void tk_factory_enter_factory_mode(void);

/* Shell helpers: a system path under the camera root, quoted for /bin/sh. */
std::string tk_factory_shell_path(const char *path);
// "rm -rf" or "chmod 777" of a system path through the system-command service.
void tk_factory_path_command(const char *verb, const char *path);
bool tk_factory_path_exists(const char *path);
// The whole output of a command (up to 1023 bytes): false when it could not run.
bool tk_factory_popen_all(const char *command, std::string *output, long timeout_ms = 10000);
// The speaker step of the audio threads: names the file it plays.
void tk_factory_play(const char *file);

/* Text helpers of the command server (tk_factory_text.cpp) */
// "name,param,..." -> name and the parameter up to a following ","; has_param is
// false when no "," follows the name. A trailing line end is dropped.
void tk_factory_request_split(const char *request, std::string *name, std::string *param, bool *has_param);
// A MAC as 12 hexadecimal digits, or as aa:bb:cc:dd:ee:ff, into the 12 digits;
// false for anything else.
bool tk_factory_mac_compact(const std::string &text, std::string *digits);
// 12 hexadecimal digits as aa:bb:cc:dd:ee:ff; false otherwise.
bool tk_factory_mac_format(const std::string &digits, std::string *text);
// An identity text fits identity field `field` and holds printable characters only.
bool tk_factory_identity_valid(int field, const std::string &text);
// The "MemTotal" line -> MiB, -1 when it holds no number.
long tk_factory_meminfo_mib(const std::string &line);
const char *tk_factory_ram_answer(long mib); // nullptr above 512 or for a negative size
// /proc/partitions -> the KiB of the mtd partitions.
long tk_factory_partitions_kib(const std::string &text);
const char *tk_factory_rom_answer(long kib); // nullptr outside 5..32 MiB
// The speed text from iperf's output and a signal level.
std::string tk_factory_speed_text(const std::string &iperf_output, const std::string &rssi);
// The build time of this code as "%d-%d-%d %d:%d:%d".
std::string tk_factory_build_time(const char *date, const char *time);
