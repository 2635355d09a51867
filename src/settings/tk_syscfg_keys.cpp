// The accessors of every settings key, generated from the key table: each one
// call of the settings store with its file, key, buffer size and failure value.
#include "tk_syscfg_keys.h"
#include "tk_log.h"
#include "tk_os.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Short names that the generator macros paste from the table's file column. For example,
// TK_FILE_##file with file = RW gives TK_SYSCFG_RW_CONFIG.
enum {
    TK_FILE_RO = TK_SYSCFG_RO_CONFIG,
    TK_FILE_RW = TK_SYSCFG_RW_CONFIG,
    TK_FILE_WIFI = TK_SYSCFG_RW_WIFI,
    TK_FILE_PTZ = TK_SYSCFG_RW_PTZ,
    TK_FILE_DEVINFO = TK_SYSCFG_RO_DEVICE_INFO,
    TK_FILE_FACTORY = TK_SYSCFG_RW_FACTORY,
    TK_FILE_IMG = TK_SYSCFG_RW_IMG,
};

std::string pair_key(const char *base, int sel)
{
    // sel 1 selects the "_master" key and any other value the "_sub" key. Example: base "x" with
    // sel 0 reads "x_sub".
    return std::string(base) + (sel == 1 ? "_master" : "_sub");
}

int read_text(int code, const char *key, char *buf, int len, int def)
{
    // A nonzero def reads the key's default value instead of its current value.
    return def ? tk_api_syscfg_default_get(code, key, buf, len) : tk_api_syscfg_single_get(code, key, buf, len);
}

// The text read through a buffer of size bytes (at most 32), in buf.
int read_small(int code, const char *key, int size, int def, char *buf)
{
    // The buffer is cleared first, so a read that writes nothing leaves "" and atoi gives 0. size
    // must not exceed the 32-byte buffers of the callers.
    buf[0] = '\0';
    return read_text(code, key, buf, size, def);
}

int get_num(int code, const char *key, int size, int fail, int def)
{
    char buf[32];
    // fail is returned only when the read fails. A stored value that is not a number gives atoi's
    // 0.
    return read_small(code, key, size, def, buf) == 0 ? atoi(buf) : fail;
}

long long get_num64(int code, const char *key, int size, long long fail)
{
    char buf[32];
    // Always reads the current value: there is no default variant of this getter.
    return read_small(code, key, size, 0, buf) == 0 ? atoll(buf) : fail;
}

int get_out(int code, const char *key, int size, int *out, int def)
{
    char buf[32];
    // With a null out, nothing is read. On a failed read, *out is left unchanged.
    if (!out)
        return TK_ERR_FAIL;
    int rc = read_small(code, key, size, def, buf);
    if (rc == 0)
        *out = atoi(buf);
    return rc;
}

// The two viewer limits: the value is written even when the read failed.
int get_out_always(int code, const char *key, int size, int *out)
{
    char buf[32];
    if (!out)
        return TK_ERR_PARAM;
    int rc = read_small(code, key, size, 0, buf);
    *out = atoi(buf);
    return rc;
}

int set_ld(int code, const char *key, int value)
{
    char buf[32];
    // Any int fits in 32 bytes, so the text is never cut.
    snprintf(buf, sizeof buf, "%ld", (long)value);
    return tk_api_syscfg_single_set(code, key, buf);
}

// Stored as at most 6 characters: a value that does not fit is refused rather
// than cut into another number.
int set_d6(int code, const char *key, int value)
{
    char buf[16];
    // snprintf returns the full length even when it truncates. "-12345" (6 characters) is stored,
    // while 1234567 (7 characters) is refused; that refusal still returns 0.
    if (snprintf(buf, sizeof buf, "%d", value) > 6) {
        tk_log_error("%s: %d does not fit 6 characters, not stored", key, value);
        return 0;
    }
    return tk_api_syscfg_single_set(code, key, buf);
}

} // namespace

// One getter form per value of the table's get column. NONE, ZONE and RES expand to nothing in
// this file.
#define TK_SYSCFG_GET_DEF_G_NONE(name, key, file, fail, size)
#define TK_SYSCFG_GET_DEF_G_TEXT(name, key, file, fail, size) \
    int tk_api_syscfg_get_##name(char *buf, int len) { return read_text(TK_FILE_##file, key, buf, len, 0); }
#define TK_SYSCFG_GET_DEF_G_TEXT1(name, key, file, fail, size) \
    int tk_api_syscfg_get_##name(char *buf, int len) \
    { \
        return !buf || len == 0 ? 1 : read_text(TK_FILE_##file, key, buf, len, 0); \
    }
#define TK_SYSCFG_GET_DEF_G_TEXT_D(name, key, file, fail, size) \
    int tk_api_syscfg_get_##name(char *buf, int len, int def) { return read_text(TK_FILE_##file, key, buf, len, def); }
#define TK_SYSCFG_GET_DEF_G_NUM(name, key, file, fail, size) \
    int tk_api_syscfg_get_##name(void) { return get_num(TK_FILE_##file, key, size, fail, 0); }
#define TK_SYSCFG_GET_DEF_G_NUM_D(name, key, file, fail, size) \
    int tk_api_syscfg_get_##name(int def) { return get_num(TK_FILE_##file, key, size, fail, def); }
#define TK_SYSCFG_GET_DEF_G_NUM64(name, key, file, fail, size) \
    long long tk_api_syscfg_get_##name(void) { return get_num64(TK_FILE_##file, key, size, fail); }
#define TK_SYSCFG_GET_DEF_G_OUT(name, key, file, fail, size) \
    int tk_api_syscfg_get_##name(int *out) { return get_out(TK_FILE_##file, key, size, out, 0); }
#define TK_SYSCFG_GET_DEF_G_OUT_Z(name, key, file, fail, size) \
    int tk_api_syscfg_get_##name(int *out) { return get_out_always(TK_FILE_##file, key, size, out); }
#define TK_SYSCFG_GET_DEF_G_OUT_D(name, key, file, fail, size) \
    int tk_api_syscfg_get_##name(int *out, int def) { return get_out(TK_FILE_##file, key, size, out, def); }
// OBJ and CRUISE ignore the file column. They go to the irregular or cruise file by key.
#define TK_SYSCFG_GET_DEF_G_OBJ(name, key, file, fail, size) \
    int tk_api_syscfg_get_##name(char *buf, int len) { return tk_api_syscfg_irregular_get(key, buf, len); }
#define TK_SYSCFG_GET_DEF_G_CRUISE(name, key, file, fail, size) \
    int tk_api_syscfg_get_##name(char *buf, int len) { return tk_api_syscfg_cruise_get(key, buf, len); }
#define TK_SYSCFG_GET_DEF_G_ZONE(name, key, file, fail, size)
#define TK_SYSCFG_GET_DEF_G_RES(name, key, file, fail, size)
// The pair forms put sel first and read the key with its suffix from pair_key.
#define TK_SYSCFG_PGET_DEF_G_TEXT_D(name, key, file, fail, size) \
    int tk_api_syscfg_get_##name(int sel, char *buf, int len, int def) \
    { \
        return read_text(TK_FILE_##file, pair_key(key, sel).c_str(), buf, len, def); \
    }
#define TK_SYSCFG_PGET_DEF_G_OUT_D(name, key, file, fail, size) \
    int tk_api_syscfg_get_##name(int sel, int *out, int def) \
    { \
        return get_out(TK_FILE_##file, pair_key(key, sel).c_str(), size, out, def); \
    }

#define TK_SYSCFG_SET_DEF_S_NONE(name, key, file)
#define TK_SYSCFG_SET_DEF_S_TEXT(name, key, file) \
    int tk_api_syscfg_set_##name(const char *text) { return tk_api_syscfg_single_set(TK_FILE_##file, key, text); }
#define TK_SYSCFG_SET_DEF_S_LD(name, key, file) \
    int tk_api_syscfg_set_##name(int value) { return set_ld(TK_FILE_##file, key, value); }
#define TK_SYSCFG_SET_DEF_S_D6(name, key, file) \
    int tk_api_syscfg_set_##name(int value) { return set_d6(TK_FILE_##file, key, value); }
#define TK_SYSCFG_SET_DEF_S_OBJ(name, key, file) \
    int tk_api_syscfg_set_##name(const char *json) { return tk_api_syscfg_irregular_set(key, json); }
#define TK_SYSCFG_SET_DEF_S_CRUISE(name, key, file) \
    int tk_api_syscfg_set_##name(const char *json) { return tk_api_syscfg_cruise_set(key, json); }
#define TK_SYSCFG_SET_DEF_S_ZONE(name, key, file)
#define TK_SYSCFG_SET_DEF_S_RES(name, key, file)
#define TK_SYSCFG_PSET_DEF_S_TEXT(name, key, file) \
    int tk_api_syscfg_set_##name(int sel, const char *text) \
    { \
        return tk_api_syscfg_single_set(TK_FILE_##file, pair_key(key, sel).c_str(), text); \
    }
#define TK_SYSCFG_PSET_DEF_S_D6(name, key, file) \
    int tk_api_syscfg_set_##name(int sel, int value) { return set_d6(TK_FILE_##file, pair_key(key, sel).c_str(), value); }

// Each table row expands to its getter and its setter. The macros are undefined after the include,
// so the next file that includes the table can define them again.
#define TK_SYSCFG_KEY(name, key, file, get, fail, size, set) \
    TK_SYSCFG_GET_DEF_##get(name, key, file, fail, size) TK_SYSCFG_SET_DEF_##set(name, key, file)
#define TK_SYSCFG_PAIR(name, key, file, get, fail, size, set) \
    TK_SYSCFG_PGET_DEF_##get(name, key, file, fail, size) TK_SYSCFG_PSET_DEF_##set(name, key, file)
#include "tk_syscfg_keys.def"
#undef TK_SYSCFG_KEY
#undef TK_SYSCFG_PAIR

int tk_api_syscfg_get_camera_ability(char *buf, int len)
{
    // The name is used only in the log line printed when the buffer is too short.
    return tk_api_syscfg_ability_get("camera_ability", buf, len);
}
