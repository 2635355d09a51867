// The production tool's commands: one table of {name, parameter needed, secret,
// handler, argument}. Identity writes are checked before they reach the factory
// records; the device secrets are marked so that the server never logs them.
#include "tk_factory_cmd.h"
#include "tk_factory_internal.h"

#include "tk_hdi_flash.h"
#include "tk_hdi_isp.h"
#include "tk_log.h"
#include "tk_syscfg_keys.h"

#include <cstring>

namespace {

// The one failure answer shared by every handler; verify puts a step number in front of it, so the
// tool sees "1 " or "3 " before the same text.
const std::string kFailed = TK_FACTORY_FAILED;

// Turns a success test into one of the two answers the tool expects: "OK" or the shared failure
// text.
std::string ok_or_fail(bool ok)
{
    return ok ? "OK" : kFailed;
}

// Identity field `field` as stored (possibly empty); false when the block cannot
// be read.
bool identity_field(int field, std::string *text)
{
    // The whole identity block is read even for one field. The flash layer gives the field's
    // offset and size, and strnlen stops at `size` bytes, so a field filled to its end needs no
    // terminating zero.
    unsigned char block[TK_HDI_FLASH_INFO_LEN];
    int offset = 0, size = 0;
    // Fails when the flash layer does not know the field number or the block read returns nonzero;
    // *text is left untouched in both cases.
    if (!tk_hdi_flash_id_field(field, &offset, &size) || tk_hdi_flash_id_info_get(block, sizeof block) != 0)
        return false;
    *text = std::string(reinterpret_cast<const char *>(block) + offset,
                        strnlen(reinterpret_cast<const char *>(block) + offset, size));
    // For a 32-byte field holding "ABC" and then zero bytes, the result is "ABC"; with all 32
    // bytes non-zero it is all 32 characters.
    return true;
}

// As above, and false for an empty field too.
bool identity_read(int field, std::string *text)
{
    return identity_field(field, text) && !text->empty();
}

// Getter rows ignore the parameter. An unreadable or empty field answers the literal "null", not
// the failure text.
std::string id_get(int field, const std::string &)
{
    std::string text;
    return identity_read(field, &text) ? text : "null";
}

std::string id_set(int field, const std::string &param)
{
    // The check runs before any flash write, so a refused text leaves the stored field as it was.
    // The log gives only the length, so the texts of secret rows stay out of it.
    if (!tk_factory_identity_valid(field, param)) {
        tk_log_error("identity field %d: refused an invalid text of %zu characters", field, param.size());
        return kFailed;
    }
    return ok_or_fail(tk_hdi_flash_id_info_set(field, param.c_str()) == 0);
}

std::string mac_set(int field, const std::string &param)
{
    std::string digits;
    // Takes either "aabbccddeeff" or "aa:bb:cc:dd:ee:ff" and stores only the 12 digits, so both
    // forms end up stored the same way.
    if (!tk_factory_mac_compact(param, &digits)) {
        // Unlike id_set, this prints the refused text itself; no MAC row is marked secret.
        tk_log_error("identity field %d: refused the MAC \"%s\"", field, param.c_str());
        return kFailed;
    }
    return ok_or_fail(tk_hdi_flash_id_info_set(field, digits.c_str()) == 0);
}

std::string eth_mac_get(int, const std::string &)
{
    std::string digits, text;
    // The Ethernet MAC is stored in compact form by mac_set. Anything other than 12 characters,
    // including an empty field, answers "null".
    if (!identity_read(TK_HDI_FLASH_ID_ETH_MAC, &digits) || digits.size() != 12)
        return "null";
    // Puts the colons back; "error format" when the 12 stored characters are not all hexadecimal.
    return tk_factory_mac_format(digits, &text) ? text : "error format";
}

std::string first_line(const std::string &text)
{
    // Cuts at the first CR or LF. With neither, find_first_of gives npos and substr keeps the
    // whole text.
    return text.substr(0, text.find_first_of("\r\n"));
}

std::string wifi_mac_get(int, const std::string &)
{
    std::string digits, text;
    // Only a failed block read answers "null" here. An empty or short stored field falls through
    // to the address the interface reports.
    if (!identity_field(TK_HDI_FLASH_ID_WIFI_MAC, &digits))
        return "null";
    // A stored 12-digit MAC takes priority over the live interface address.
    if (digits.size() == 12)
        return tk_factory_mac_format(digits, &text) ? text : "error format";
    std::string command = "cat " + tk_factory_shell_path(TK_FACTORY_WLAN_DIR "/address");
    char line[128];
    // popen_read zeroes `line` and copies at most the first output line into it, so a command with
    // no output leaves an empty string and the failure answer.
    tk_factory_popen_read(command.c_str(), line, sizeof line);
    text = first_line(line);
    return text.empty() ? kFailed : text;
}

std::string ram_size(int, const std::string &)
{
    // grep keeps only the MemTotal line; meminfo_mib turns it into MiB, or -1 when it holds no
    // number.
    std::string command = "cat " + tk_factory_shell_path("/proc/meminfo") + " |grep -e \"MemTotal\"";
    char line[128];
    tk_factory_popen_read(command.c_str(), line, sizeof line);
    long mib = tk_factory_meminfo_mib(line);
    // Logs the size at error level whatever its value.
    tk_log_error("getMemoryInfo:%ldM\n", mib);
    // A nullptr from ram_answer (above 512, or negative, including the -1 of an unreadable line)
    // becomes the failure answer.
    const char *answer = tk_factory_ram_answer(mib);
    return answer ? answer : kFailed;
}

std::string rom_size(int, const std::string &)
{
    std::string output;
    // Here only a command that could not run fails; rom_answer then refuses a partition total
    // outside 5..32 MiB.
    if (!tk_factory_popen_all(("cat " + tk_factory_shell_path("/proc/partitions")).c_str(), &output))
        return kFailed;
    const char *answer = tk_factory_rom_answer(tk_factory_partitions_kib(output));
    return answer ? answer : kFailed;
}

typedef int (*text_getter)(char *buf, int len);
// Indexed by the row's arg: 0 is the model text, 1 the hardware version; no other index is valid.
const text_getter product_texts[] = {tk_api_syscfg_get_ro_product_model_ver, tk_api_syscfg_get_ro_product_hw_ver};

std::string product_text(int which, const std::string &)
{
    char text[128] = "";
    // A nonzero getter return and an empty text both count as failure.
    if (product_texts[which](text, sizeof text) != 0 || !text[0])
        return kFailed;
    return text;
}

// A line of /etc/version.info without its "NAME_xxxx=" head (11 characters).
std::string version_line(int, const std::string &param)
{
    // param is the row's fixed text (SW_VERSION or BUILD_TIME), which tk_factory_cmd_run passes
    // instead of the request's, so the grep pattern never comes from the tool.
    std::string command = "cat " + tk_factory_shell_path("/etc/version.info") + " |grep " + param;
    char line[256];
    tk_factory_popen_read(command.c_str(), line, sizeof line);
    std::string text = first_line(line);
    // "SW_VERSION=" and "BUILD_TIME=" are both 11 characters, so "SW_VERSION=1.0" gives "1.0". A
    // line of 11 or fewer characters, including no match at all, fails.
    return text.size() > 11 ? text.substr(11) : kFailed;
}

// Echoes the row's fixed text, so "get_factory_version" answers "1.3".
std::string fixed_text(int, const std::string &param)
{
    return param;
}

std::string factory_pubtime(int, const std::string &)
{
    // __DATE__ and __TIME__ are fixed when this file is compiled, so the answer changes with each
    // build of this file, not with the device.
    std::string text = tk_factory_build_time(__DATE__, __TIME__);
    tk_log_error("Compile time is = %s\n", text.c_str());
    return text;
}

std::string chip_version(int, const std::string &)
{
    char line[128];
    tk_factory_popen_read(("cat " + tk_factory_shell_path("/sys/devices/virtual/mstar/msys/CHIP_VERSION")).c_str(),
                          line, sizeof line);
    // Only the first line of the sysfs file is kept; an empty read fails.
    std::string text = first_line(line);
    return text.empty() ? kFailed : text;
}

// Indexed by the row's arg: 0 the Wi-Fi result, 1 the button result, 2 the runtime. The three key
// rows all share index 1.
const text_getter result_texts[] = {tk_api_syscfg_get_factory_wifi, tk_api_syscfg_get_factory_button,
                                    tk_api_syscfg_get_factory_runtime};

bool result_has(int which, const char *mark)
{
    char text[64] = "";
    // True only when the getter returns 0 and its text contains mark anywhere; for example, "test
    // success" matches "success".
    return result_texts[which](text, sizeof text) == 0 && strstr(text, mark);
}

std::string result_success(int which, const std::string &)
{
    return ok_or_fail(result_has(which, "success"));
}

std::string runtime(int, const std::string &)
{
    // Reads index 2 (runtime) directly. Any stored text containing "120" answers "120";
    // tk_factory_mode_select writes "120" at start when it is missing.
    return result_has(2, "120") ? "120" : kFailed;
}

std::string ircut_iso(int, const std::string &)
{
    int dark = 0, gain = 0, bv = 0;
    // Only the gain from the exposure query is reported; dark and bv are discarded.
    if (tk_hdi_isp_query_exposure_info(&dark, &gain, &bv) != 0)
        return kFailed;
    return std::to_string(gain);
}

std::string ircut_rg(int, const std::string &)
{
    int rg_hi = 0, rg_lo = 0, bg_hi = 0, bg_lo = 0;
    if (tk_hdi_isp_get_white_balance_statistics(&rg_hi, &rg_lo, &bg_hi, &bg_lo) != 0)
        return kFailed;
    // Only the high R/G statistic is reported; the other three values are discarded.
    return std::to_string(rg_hi);
}

// Night (the sensor sees dark) answers "0" and switches the lights off for the look.
std::string ir_color(int, const std::string &)
{
    int dark = 0, gain = 0, bv = 0;
    // A failed query also answers "0", but leaves led_mode as it was.
    if (tk_hdi_isp_query_exposure_info(&dark, &gain, &bv) != 0)
        return "0";
    if (dark != 0) {
        tk_factory_flags_get().led_mode = 1;
        return "0";
    }
    return "1";
}

std::string led_color(int, const std::string &param)
{
    tk_factory_flags &f = tk_factory_flags_get();
    // Only the exact text "0" switches everything off. Any other parameter, such as "1", selects
    // cycling and turns the fast-test LED on. The answer is always "OK".
    if (param == "0") {
        f.led_mode = 1;
    } else {
        f.led_mode = 0;
        f.fast_led = 1;
    }
    return "OK";
}

std::string led_brightness(int, const std::string &param)
{
    // Only the exact text "1" gives led_mode 1; anything else gives 0.
    tk_factory_flags_get().led_mode = param == "1" ? 1 : 0;
    return "OK";
}

std::string verify(int, const std::string &)
{
    // The mark is written first and the data partition reset second; the number in the failure
    // answer tells which step failed.
    if (tk_hdi_flash_set_test_result("testok") != 0)
        return "1 " + kFailed; // the data stay while the mark is missing
    // Reaching here means the mark is already written, so a failure leaves a marked device whose
    // data partition was not reset.
    if (tk_hdi_flash_data_reset() != 0)
        return "3 " + kFailed;
    return "OK";
}

std::string ircut_test(int, const std::string &)
{
    // Only raises the flag; the answer does not wait for the IR-cut test itself.
    tk_factory_flags_get().ircut_test = 1;
    return "OK";
}

std::string clear_identity(int, const std::string &)
{
    // The same identity rewrite that erase mode in tk_factory_main.cpp runs.
    return ok_or_fail(tk_hdi_flash_factory_rewrite() == 0);
}

std::string tfcard(int, const std::string &)
{
    // Either the whole card device or its first partition counts as present, and the answer is
    // "1".
    return tk_factory_path_exists("/dev/mmcblk0") || tk_factory_path_exists("/dev/mmcblk0p1") ? "1" : kFailed;
}

std::string play_audio(int, const std::string &)
{
    tk_factory_speaker_start();
    return "OK";
}

std::string stop_audio(int, const std::string &)
{
    // Only clears the flag, which the playing side polls; the answer is immediate.
    tk_factory_flags_get().speaker = 0;
    return "OK";
}

std::string wifi_connect(int, const std::string &)
{
    // The row requires a parameter, which tk_factory_cmd_run checks is non-empty, but its text is
    // not used here. The takeover flag is set before the RTSP server stops and the connection
    // starts.
    tk_factory_flags_get().wifi_taken = 1;
    tk_factory_rtsp_stop();
    tk_factory_wifi_connect();
    return "OK";
}

std::string wifi_status(int, const std::string &)
{
    char line[256];
    tk_factory_popen_read("wpa_cli -iwlan0 -p/tmp/wifi/run/sockets status |grep TOV_AUTOTEST", line, sizeof line);
    std::string text = first_line(line);
    // Needs "ssid=" in the line and more than 5 characters, then drops the first 5, so "ssid=X"
    // gives "X".
    return text.find("ssid=") != std::string::npos && text.size() > 5 ? text.substr(5) : kFailed;
}

std::string wifi_ip(int, const std::string &)
{
    char line[128];
    tk_factory_popen_read("busybox ifconfig wlan0|grep 'inet addr'|busybox awk -F \":\" '{print $2}'|busybox awk "
                          "'{print $1}'",
                          line, sizeof line);
    std::string text = first_line(line);
    // Any address without "192.168." in it, or no address at all, fails.
    return text.find("192.168.") != std::string::npos ? text : kFailed;
}

std::string rssi(int, const std::string &)
{
    std::string level;
    return tk_factory_rssi_read(&level) ? level : kFailed;
}

std::string wifi_speed(int, const std::string &)
{
    // Sets the same takeover flag as wifi_connect; the formatted speed text is returned as is,
    // with no failure answer of its own.
    tk_factory_flags_get().wifi_taken = 1;
    return tk_factory_wifi_speed();
}

// {name, parameter needed, secret, handler, argument}
const tk_factory_cmd commands[] = {
    {"set_sn", true, false, id_set, TK_HDI_FLASH_ID_SN, ""},
    {"get_sn", false, false, id_get, TK_HDI_FLASH_ID_SN, ""},
    {"set_deviceid", true, false, id_set, TK_HDI_FLASH_ID_DEVICE_ID, ""},
    {"get_deviceid", false, false, id_get, TK_HDI_FLASH_ID_DEVICE_ID, ""},
    {"set_device_name", true, false, id_set, TK_HDI_FLASH_ID_DEVICE_NAME, ""},
    {"get_device_name", false, false, id_get, TK_HDI_FLASH_ID_DEVICE_NAME, ""},
    {"set_device_tovrinax_secret", true, true, id_set, TK_HDI_FLASH_ID_DEVICE_SECRET, ""},
    {"get_device_tovrinax_secret", false, true, id_get, TK_HDI_FLASH_ID_DEVICE_SECRET, ""},
    {"set_device_ali_secret", true, true, id_set, TK_HDI_FLASH_ID_DEVICE_SECRET2, ""},
    {"get_device_ali_secret", false, true, id_get, TK_HDI_FLASH_ID_DEVICE_SECRET2, ""},
    {"set_eth_mac", true, false, mac_set, TK_HDI_FLASH_ID_ETH_MAC, ""},
    {"get_eth_mac", false, false, eth_mac_get, 0, ""},
    {"set_wifi_mac", true, false, mac_set, TK_HDI_FLASH_ID_WIFI_MAC, ""},
    {"get_wifi_mac", false, false, wifi_mac_get, 0, ""},
    {"get_ram_size", false, false, ram_size, 0, ""},
    {"get_rom_size", false, false, rom_size, 0, ""},
    {"get_product_name", false, false, product_text, 0, ""},
    {"get_hw_version", false, false, product_text, 1, ""},
    {"get_sw_version", false, false, version_line, 0, "SW_VERSION"},
    {"get_sw_pubtime", false, false, version_line, 0, "BUILD_TIME"},
    {"get_factory_version", false, false, fixed_text, 0, "1.3"},
    {"get_factory_pubtime", false, false, factory_pubtime, 0, ""},
    {"get_chip_version", false, false, chip_version, 0, ""},
    {"get_wifi_rssi_result", false, false, result_success, 0, ""},
    {"get_powerkey_status", false, false, result_success, 1, ""},
    {"get_reset_key_status", false, false, result_success, 1, ""},
    {"get_power_key_status", false, false, result_success, 1, ""},
    {"get_runtime", false, false, runtime, 0, ""},
    {"get_ircut_iso", false, false, ircut_iso, 0, ""},
    {"get_ircut_rg", false, false, ircut_rg, 0, ""},
    {"get_ir_color", false, false, ir_color, 0, ""},
    {"set_led_color", true, false, led_color, 0, ""},
    {"close_led_brightness", true, false, led_brightness, 0, ""},
    {"verify_mac", false, false, verify, 0, ""},
    {"set_verify", false, false, verify, 0, ""},
    {"start_ircut_test", false, false, ircut_test, 0, ""},
    {"clear", false, false, clear_identity, 0, ""},
    {"get_tfcard", false, false, tfcard, 0, ""},
    {"play_audio", false, false, play_audio, 0, ""},
    {"play_speaker", false, false, play_audio, 0, ""},
    {"stop_audio", false, false, stop_audio, 0, ""},
    {"stop_speaker", false, false, stop_audio, 0, ""},
    {"connect_wifi_ssid", true, false, wifi_connect, 0, ""},
    {"get_con_wifi", false, false, wifi_status, 0, ""},
    {"get_wifi_ip", false, false, wifi_ip, 0, ""},
    {"get_rssi", false, false, rssi, 0, ""},
    {"test_wifi", false, false, wifi_speed, 0, ""},
};

} // namespace

const tk_factory_cmd *tk_factory_cmd_find(const std::string &name)
{
    // Linear, case-sensitive search in which the first match wins, so a duplicated name would hide
    // the later row. Several names share one handler, such as play_audio and play_speaker.
    for (auto &c : commands)
        if (name == c.name)
            return &c;
    return nullptr;
}

std::string tk_factory_cmd_run(const tk_factory_cmd *cmd, const std::string &param, bool has_param)
{
    // An unknown name (null row) fails. A row that needs a parameter fails when the request has no
    // "," or an empty parameter, before any handler runs.
    if (!cmd || (cmd->needs_param && (!has_param || param.empty())))
        return kFailed;
    // Fixed texts ride in the table; the others take the request's parameter.
    return cmd->handler(cmd->arg, cmd->text[0] ? cmd->text : param);
}
