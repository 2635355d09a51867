// Product capability table and serial-number-to-model table. Each function keeps
// its own copy of the serial number for the life of the process, read again while
// it is shorter than 2 characters.
#include "tk_product.h"
#include "tk_log.h"
#include "tk_syscfg.h"

#include <cstring>
#include <mutex>

namespace {

// One row per product number: number is compared with the four serial characters from index 2, and
// cap is indexed by field, so field 8 (TK_PRODUCT_CAP_KIND) of a row is its kind.
struct product_row {
    const char *number;
    const char *model;
    int cap[TK_PRODUCT_CAP_FIELDS];
};

// Searched front to back by product_find and the first matching number wins, so a number listed
// twice would hide its later row.
const product_row products[] = {
    {"9507", "PX410", {0, 2, 1, 2, 1, 1, 1, 2, 11, 0}},
    {"9518", "PX491", {0, 2, 0, 2, 0, 1, 0, 3, 12, 0}},
    {"9529", "PX423", {0, 0, 1, 1, 0, 0, 0, 4, 1, 0}},
    {"9531", "PX429", {0, 0, 1, 1, 0, 0, 0, 4, 2, 0}},
    {"9546", "PX482", {0, 0, 1, 1, 1, 0, 0, 4, 3, 0}},
    {"9553", "PX436", {0, 0, 1, 1, 1, 0, 0, 4, 4, 0}},
    {"9564", "PX441", {0, 2, 0, 2, 0, 1, 0, 3, 13, 0}},
    {"9570", "PX447", {0, 2, 1, 2, 1, 1, 0, 3, 14, 0}},
    {"9581", "PX452", {0, 5, 1, 0, 1, 0, 0, 4, 9, 0}},
    {"9598", "PX458", {0, 4, 1, 0, 1, 0, 0, 4, 10, 0}},
    {"9604", "PX463", {0, 0, 1, 1, 1, 0, 0, 4, 5, 0}},
    {"9617", "PX469", {0, 0, 1, 1, 1, 0, 0, 4, 6, 0}},
    {"9625", "PX474", {0, 1, 1, 1, 1, 0, 0, 4, 7, 0}},
    {"9639", "PX478", {0, 0, 1, 1, 1, 0, 0, 4, 8, 0}},
    {"9642", "PX485", {0, 3, 1, 0, 1, 0, 0, 1, 15, 0}},
    {"9658", "PX488", {0, 2, 1, 0, 1, 0, 0, 4, 16, 0}},
    {"9660", "PX493", {0, 2, 1, 2, 1, 1, 0, 2, 17, 0}},
    {"9673", "PX496", {0, 2, 1, 2, 1, 0, 0, 3, 18, 0}},
    {"9689", "PY412", {0, 1, 1, 1, 1, 0, 0, 4, 19, 0}},
    {"9691", "PY427", {0, 1, 1, 1, 1, 0, 0, 4, 25, 0}},
    {"9706", "PX503", {0, 0, 1, 3, 1, 0, 0, 4, 20, 0}},
    {"9714", "PX508", {0, 0, 1, 2, 1, 0, 0, 4, 21, 0}},
    {"9728", "PX514", {0, 0, 1, 1, 1, 0, 0, 4, 22, 0}},
    {"9735", "PX519", {0, 2, 1, 2, 1, 1, 1, 2, 23, 0}},
    {"9747", "PX525", {0, 2, 1, 2, 1, 1, 1, 2, 24, 0}},
};
// Returned field by field when a serial of 2 or more characters matches no row;
// tk_product_model_of has no such fallback and returns -1 instead.
const int default_caps[TK_PRODUCT_CAP_FIELDS] = {0, 1, 1, 1, 1, 0, 0, 4, 0, 0};

struct serial_copy {
    std::mutex lock;
    char sn[32] = "";
};
// Two separate copies: a serial read for the capability lookups does not fill the model copy, so
// each reads the store on its own first use.
serial_copy cap_serial, model_serial;

// Fills sn with the held copy, reading it first while the copy is short.
bool serial_get(serial_copy &copy, char sn[32])
{
    // Held across the store read and the copy out, so a concurrent caller never copies a
    // half-filled sn.
    std::lock_guard<std::mutex> hold(copy.lock);
    // The store is read only while fewer than 2 characters are held; a failed read empties the
    // copy so the next call tries again, and once a usable serial is held it is never read again.
    if (strlen(copy.sn) < 2 && tk_api_syscfg_single_get(TK_SYSCFG_RO_DEVICE_INFO, "ro_product_sn", copy.sn, 32) != 0)
        copy.sn[0] = '\0';
    // All 32 bytes are copied, so the caller's buffer is terminated wherever copy.sn is.
    memcpy(sn, copy.sn, 32);
    if (strlen(sn) < 2) {
        tk_log_error("sn is error.sn:%s", sn);
        return false;
    }
    return true;
}

const product_row *product_find(const char *sn)
{
    // A serial shorter than 6 characters matches no row, because the four compared characters
    // would run past its end. Example: "AB9735..." compares "9735" and returns the PX519 row.
    for (const product_row &row : products)
        if (strlen(sn) >= 6 && strncmp(sn + 2, row.number, 4) == 0)
            return &row;
    tk_log_error("sn not match, sn:%s", sn);
    return nullptr;
}

} // namespace

int tk_product_cap_of(const char *sn, int field)
{
    // Field is checked first so both cap[field] and default_caps[field] stay in bounds. A serial
    // of 2 to 5 characters passes here, matches nothing and gets the default row.
    if (field < 0 || field >= TK_PRODUCT_CAP_FIELDS || !sn || strlen(sn) < 2)
        return -1;
    const product_row *row = product_find(sn);
    return row ? row->cap[field] : default_caps[field];
}

int tk_product_model_of(const char *sn, char *buf, int len)
{
    if (!buf || len <= 3) {
        tk_log_error("param error");
        return -1;
    }
    // Zeroed before the lookup, so buf is an empty string whenever -1 comes back after this point.
    memset(buf, 0, len);
    const product_row *row = sn && strlen(sn) >= 2 ? product_find(sn) : nullptr;
    if (!row)
        return -1;
    // Copies at most len - 1 bytes into the zeroed buffer, so the last byte stays NUL and a long
    // model is cut: with len 4, "PX519" becomes "PX5".
    strncpy(buf, row->model, len - 1);
    return 0;
}

int tk_product_cap_get(int field)
{
    char sn[32];
    // Field is checked before the serial is read, so a bad field never touches the store.
    if (field < 0 || field >= TK_PRODUCT_CAP_FIELDS || !serial_get(cap_serial, sn))
        return -1;
    return tk_product_cap_of(sn, field);
}

int tk_product_kind(void)
{
    return tk_product_cap_get(TK_PRODUCT_CAP_KIND);
}

bool tk_product_kind_is(int kind)
{
    // tk_product_kind returns -1 when no serial can be read, so a kind of -1 also compares equal
    // then, and 0 matches an unknown product.
    return tk_product_kind() == kind;
}

int tk_product_model_code(char *buf, int len)
{
    char sn[32];
    if (!buf || len <= 3) {
        tk_log_error("param error");
        return -1;
    }
    // Zeroed before the serial read, so a failed read leaves an empty string.
    memset(buf, 0, len);
    if (!serial_get(model_serial, sn))
        return -1;
    return tk_product_model_of(sn, buf, len);
}
