// The texts the service tells peers: who the camera is (written once) and its
// address (refreshed whenever the application's network reports an address, and
// read again until it reads back when the report came first).
#include "tk_jco_internal.h"

#include "tk_log.h"
#include "tk_os.h"
#include "tk_product.h"
#include "tk_root.h"
#include "tk_syscfg_keys.h"
#include "tk_wallclock.h"
#include "tov_net.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

// The one device record: tk_create_jco_device_info fills it, and the search answer and the getters
// at the end of this file read it.
tk_jco_device tk_jco_dev;

namespace {

// Used as the id when the serial is too short to give both of its pieces. An id built from the
// serial is also 11 characters.
const char kDefaultId[] = "10000000001";
const char kDefaultMac[] = "00:00:00:00:00:00";
const char kVersionInfo[] = "/etc/version.info";

// Least gap between two reads in tk_jco_netcfg_retry.
const uint64_t kNetRetryMs = 1000;

std::mutex net_mutex; // guards net
// Starts with no address, so the find task waits until a read succeeds.
tk_jco_netcfg net = {"0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0", "255.255.255.255"};
// 1 after a status-2 notice and 0 after any other. netcfg_read uses it to decide whether a failed
// read should be retried.
std::atomic<int> net_ready{0};
// A read of eth0 found no address after the connected notice: tried again.
std::atomic<bool> net_pending{false};

// Characters from..from+n-1 of text, or false when text is shorter.
bool chars_at(const char *text, size_t from, size_t n, char *out)
{
    // With from 15 and n 7, the text needs at least 22 characters.
    if (strlen(text) < from + n)
        return false;
    memcpy(out, text + from, n);
    out[n] = '\0';
    return true;
}

// The build time: up to 12 characters 11 after "BUILD_TIME" in the first 255
// bytes of /etc/version.info.
void build_time(char *out, size_t size)
{
    // out stays empty on every failure path, so the version text then ends in "_" with nothing
    // after it.
    out[0] = '\0';
    FILE *f = fopen(tk_path(kVersionInfo).c_str(), "r");
    if (!f) {
        tk_log_error("===>>>[%s_L%d] open file(%s) failed.\n", __func__, __LINE__, kVersionInfo);
        return;
    }
    char head[256];
    // One byte is kept for the terminator so strstr stops inside head. A key lying beyond the
    // first 255 bytes is not found.
    size_t n = fread(head, 1, sizeof head - 1, f);
    fclose(f);
    head[n] = '\0';
    const char *key = strstr(head, "BUILD_TIME");
    // The 11 skips the 10 key letters and one separator. The bound check keeps value inside the
    // bytes read.
    if (!key || (size_t)(key - head) + 11 > n)
        return;
    const char *value = key + 11;
    size_t len = strcspn(value, "\r\n");
    if (len > 12)
        len = 12;
    snprintf(out, size, "%.*s", (int)len, value);
}

// The device texts are at most 31 characters: longer ones are cut.
void text_copy(char (&dst)[TK_JCO_TEXT], const std::string &src)
{
    // The precision keeps the copy inside dst. For example, a 40-character text keeps its first
    // 31.
    snprintf(dst, sizeof dst, "%.*s", (int)sizeof dst - 1, src.c_str());
}

void texts_set(tk_jco_netcfg &t, const uint32_t v[5])
{
    char *dst[5] = {t.ip, t.mask, t.gw, t.dns1, t.dns2};
    for (int i = 0; i < 5; i++)
        tov_net_ip_u32_to_str(v[i], dst[i], TK_JCO_TEXT);
    tov_net_ip_u32_to_str((v[0] & v[1]) | ~v[1], t.broad, TK_JCO_TEXT);
}

} // namespace

void tk_create_jco_device_info(void)
{
    tk_jco_device &d = tk_jco_dev;
    char sn[64] = "", sw[TK_JCO_TEXT] = "", build[16] = "", part1[8] = "", part2[8] = "";
    tk_api_syscfg_get_ro_product_sn(sn, sizeof sn);
    // The id is serial characters 2 to 5 followed by 15 to 21. If part2 fails, part1 may still be
    // filled, and devtype then uses it while the id falls back to kDefaultId.
    if (chars_at(sn, 2, 4, part1) && chars_at(sn, 15, 7, part2))
        snprintf(d.id, sizeof d.id, "%s%s", part1, part2);
    else
        snprintf(d.id, sizeof d.id, "%s", kDefaultId);
    // A failed lookup leaves model empty, so devtype and devver begin with "-" and "_V".
    if (tk_product_model_code(d.model, sizeof d.model) != 0)
        d.model[0] = '\0';
    // For example, model "X1" and part1 "AB12" give "X1-AB12".
    text_copy(d.devtype, std::string(d.model) + "-" + part1);
    tk_api_syscfg_get_ro_product_sw_ver(sw, sizeof sw);
    build_time(build, sizeof build);
    text_copy(d.devver, std::string(d.model) + "_V" + sw + "_" + build);
    // The all-zero text is used when interface 0's MAC can't be read.
    if (tov_net_get_mac_text(0, d.mac, sizeof d.mac) != 0)
        snprintf(d.mac, sizeof d.mac, "%s", kDefaultMac);
    tk_api_syscfg_get_ro_product_brand(d.brand, sizeof d.brand);
    tk_log_error("===>>>[%s_L%d] s_jco_device_id=[%s] s_brand=[%s] s_model=[%s] s_ethmac=[%s] s_devver=[%s] "
                 "s_devtype=[%s]\n",
                 __func__, __LINE__, d.id, d.brand, d.model, d.mac, d.devver, d.devtype);
}

namespace {

// quiet: a retry, whose failure was logged the first time.
int netcfg_read(bool quiet)
{
    tk_jco_netcfg t;
    // Only type 1 reads eth0. Any other type publishes all-zero texts, which the find task treats
    // as no address.
    if (tk_jco_net_type() == 1) {
        uint32_t v[5] = {0, 0, 0, 0, 0};
        tov_net_get_eth0_config(&v[0], &v[1], &v[2], &v[3], &v[4]);
        if (v[0] == 0) {
            // A retry is armed only once the status-2 notice has come. A failure always leaves net
            // with its last texts.
            net_pending = net_ready.load() == 1;
            if (quiet)
                return TK_ERR_FAIL;
            tk_log_error("===>>>[%s_L%d] ERROR: ETH IP isn't valid: ip=[%u] mask=[%u] gw=[%u] dns1=[%u] dns2=[%u]\n\n",
                         "tk_jco_get_netcfg", __LINE__, v[0], v[1], v[2], v[3], v[4]);
            tk_log_error("===>>>[%s_L%d] getip failed\n", "tk_jco_get_netcfg", __LINE__);
            return TK_ERR_FAIL;
        }
        texts_set(t, v);
        if (quiet)
            tk_log_error("===>>>[%s_L%d] ETH IP read again: ip=[%s]\n", "tk_jco_get_netcfg", __LINE__, t.ip);
    } else {
        const uint32_t none[5] = {0, 0, 0, 0, 0};
        texts_set(t, none);
        snprintf(t.broad, sizeof t.broad, "255.255.255.255");
    }
    // Cleared on success, so tk_jco_netcfg_retry stops.
    net_pending = false;
    std::lock_guard<std::mutex> lock(net_mutex);
    net = t;
    return 0;
}

} // namespace

int tk_jco_get_netcfg(void)
{
    return netcfg_read(false);
}

void tk_jco_netcfg_retry(void)
{
    static uint64_t last = 0; // the find task's only caller
    uint64_t now = tk_monotonic_ms();
    // With last at 0, the first pending retry runs at once. Later retries are at least 1000 ms
    // apart.
    if (!net_pending || now - last < kNetRetryMs)
        return;
    last = now;
    netcfg_read(true);
}

tk_jco_netcfg tk_jco_netcfg_get(void)
{
    std::lock_guard<std::mutex> lock(net_mutex);
    // Returns a copy, so callers read the texts without holding the lock.
    return net;
}

void tk_jco_ethinfo_cb(int *status)
{
    if (!status)
        return;
    tk_log_error("===>>>[%s_L%d]: NET_CALLBACK_STATUS: *p_data=[%d]\n\n", __func__, __LINE__, *status);
    // Status 2 reads the address at once. If eth0 has none yet, the find task retries.
    if (*status == 2) {
        net_ready = 1;
        tk_jco_get_netcfg();
    } else {
        // Any other status cancels the retry until the next status 2.
        net_ready = 0;
        net_pending = false;
    }
}

int tk_jco_net_ready(void)
{
    return net_ready.load();
}

const char *tk_jco_get_device_id(void) { return tk_jco_dev.id; }
const char *tk_jco_get_devname(void) { return TK_JCO_DEVNAME; }
const char *tk_jco_get_devtype(void) { return tk_jco_dev.devtype; }
const char *tk_jco_get_devver(void) { return tk_jco_dev.devver; }
