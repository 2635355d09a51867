// The Wi-Fi checks: the scan for the factory network "QZ001" ("runWifiScanThread"),
// the connection to the fixed test network and the iperf speed test that the
// production tool asks for. The network names and addresses are fixed; the
// tool's parameter never reaches a command.
#include "tk_factory_internal.h"

#include "tk_log.h"
#include "tk_os.h"
#include "tk_syscfg_keys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A level of -59 or above passes: -55 passes, -65 does not.
const int kGoodSignal = -59;

bool has(const std::string &text, const char *part)
{
    return text.find(part) != std::string::npos;
}

bool wifi_passed(void)
{
    char text[64] = "";
    return tk_api_syscfg_get_factory_wifi(text, sizeof text) == 0 && strstr(text, "success");
}

// Loops with no limit: it launches the supplicant every second until ps lists it.
void supplicant_ensure(void)
{
    std::string output;
    for (;;) {
        tk_factory_popen_all("ps -fe | grep  wpa_supplicant | grep -v grep", &output);
        if (has(output, "wpa_supplicant"))
            return;
        tk_log_error("wpa_supplicant start failed, try aggin!!!\n");
        tk_factory_popen_all("wpa_supplicant -i wlan0 -B -Dnl80211 -c/data/wpa_supplicant.conf &", &output);
        tk_sleep_ms(1000);
    }
}

// One scan: the signal level of "QZ001", or false (logged).
bool scan_once(int *level)
{
    // The scan must answer "OK", and the results are filtered to the QZ001 line.
    std::string output;
    if (!tk_factory_popen_all("wpa_cli -i wlan0 -p /tmp/wifi/run/sockets scan", &output)) {
        tk_log_error("wifi scan error 1, try aggin!!!\n");
        return false;
    }
    if (!has(output, "OK")) {
        tk_log_error("wifi scan error 2, try aggin!!!\n");
        return false;
    }
    if (!tk_factory_popen_all("wpa_cli -i wlan0 -p/tmp/wifi/run/sockets scan_results |grep QZ001", &output)) {
        tk_log_error("wifi scan get result error 1, try aggin!!!\n");
        return false;
    }
    if (!has(output, "QZ001")) {
        tk_log_error("wifi scan get result error 2, try aggin!!!\n");
        return false;
    }
    // The level is read from the first '-' to the next space, at most 16 characters. For "... 2437
    // -52 [WPA2] QZ001" that is "-52", and atoi gives -52.
    size_t dash = output.find('-');
    if (dash == std::string::npos)
        return false;
    std::string number = output.substr(dash, std::min<size_t>(16, output.find(' ', dash) - dash));
    *level = atoi(number.c_str());
    printf("---------signal_value:%d\n", *level);
    return true;
}

} // namespace

void tk_factroy_wifiScan(void *)
{
    // Nothing happens when the wlan directory is absent or the test has already passed.
    if (!tk_factory_path_exists(TK_FACTORY_WLAN_DIR))
        return;
    if (wifi_passed()) {
        tk_log_error("[%s]: wifi test success\n", "tk_factroy_wifiScan");
        return;
    }
    supplicant_ensure();
    for (;;) {
        int level = 0;
        // No scan is made while wifi_taken is set. A failed save retries at once, because continue
        // skips the sleep.
        if (!tk_factory_flags_get().wifi_taken && scan_once(&level) && level >= kGoodSignal) {
            if (tk_api_syscfg_set_factory_wifi("success") != 0) {
                tk_log_error("[%s]: tk factory save wifi test result error\n", "tk_factroy_wifiScan");
                continue;
            }
            tk_factory_path_command("chmod 777", "/opt/audio/wifiscansuccess.g711");
            tk_factory_play("/opt/audio/wifiscansuccess.g711");
            return;
        }
        tk_sleep_ms(1000);
    }
}

int tk_factory_wifi_connect(void)
{
    std::string output;
    // The join must report "COMPLETED" within 30 s; after that the DHCP client runs with the same
    // limit.
    tk_factory_popen_all("sta_connect.sh wlan0 544f565f4155544f54455354 NONE NONE |grep wpa_state", &output, 30000);
    if (!has(output, "COMPLETED"))
        return TK_ERR_FAIL;
    std::string dhcp = "udhcpc -b -i wlan0 -p " + tk_factory_shell_path("/var/run/udhcpc.pid") + " -R";
    tk_factory_popen_all(dhcp.c_str(), &output, 30000);
    // The Wi-Fi interface is the one that must hold the factory address now.
    tk_factory_popen_all("busybox ifconfig wlan0 |grep 192.168.", &output);
    return has(output, "192.168") ? 0 : TK_ERR_FAIL;
}

bool tk_factory_rssi_read(std::string *level)
{
    char line[256];
    tk_factory_popen_read(("cat " + tk_factory_shell_path("/proc/net/wireless") + " |grep wlan0").c_str(), line,
                          sizeof line);
    std::string text = line;
    // The level is the text between the first and second '.' of the wlan0 line, trimmed. For
    // "wlan0: 0000   45.  -65.  -256" it gives "-65". The function returns false when that text is
    // empty.
    size_t first = text.find('.');
    if (!has(text, "wlan0:") || first == std::string::npos)
        return false;
    size_t second = text.find('.', first + 1);
    std::string between = text.substr(first + 1, second == std::string::npos ? second : second - first - 1);
    size_t b = between.find_first_not_of(" \t"), e = between.find_last_not_of(" \t");
    *level = b == std::string::npos ? "" : between.substr(b, e - b + 1);
    return !level->empty();
}

std::string tk_factory_wifi_speed(void)
{
    std::string rssi;
    // Without a reading, the RSSI reported is "-100".
    if (!tk_factory_rssi_read(&rssi))
        rssi = "-100";
    std::string output;
    // A 6 s iperf run with one report per second, allowed 20 s; tk_factory_speed_text turns the
    // reports into the answer.
    tk_factory_popen_all("iperf -c 192.168.11.101 -i 1 -t 6", &output, 20000);
    std::string text = tk_factory_speed_text(output, rssi);
    printf("iperf speed :%s\n", text.c_str());
    return text;
}
