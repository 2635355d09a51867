// Cell-mask text to the per-cell characters the detection callbacks test.
#include "tk_api_ai_cells.h"

#include "tk_base64.h"
#include "tk_log.h"
#include "tk_os.h"

#include <cstring>

namespace {

bool run_of_three(const unsigned char *b, int length, int at)
{
    return at + 2 < length && b[at] == b[at + 1] && b[at] == b[at + 2];
}

} // namespace

extern "C" {

int tk_api_ai_cells_unpack(const unsigned char *packed, int length, unsigned char *out, int cap)
{
    int n = 0;
    auto put = [&](unsigned char b) {
        if (!out)
            n++;
        else if (n < cap)
            out[n++] = b;
    };
    for (int i = 0; i < length;) {
        int c = static_cast<signed char>(packed[i++]);
        if (c >= 0) {
            for (int k = 0; k <= c && i < length; k++)
                put(packed[i++]);
        } else if (c != -128 && i < length) {
            for (int k = 0; k < 1 - c; k++)
                put(packed[i]);
            i++;
        }
    }
    return n;
}

int tk_api_ai_cells_pack(const unsigned char *data, int length, unsigned char *out, int cap)
{
    int n = 0;
    auto put = [&](unsigned char b) {
        if (n >= cap)
            return false;
        out[n++] = b;
        return true;
    };
    for (int i = 0; i < length;) {
        int run = 1;
        while (i + run < length && run < 128 && data[i + run] == data[i])
            run++;
        if (run >= 2) {
            if (!put((unsigned char)(1 - run)) || !put(data[i]))
                return -1;
            i += run;
            continue;
        }
        // A literal group ends only where a run of three begins: a run of two
        // inside it costs no more, and the output stays within length +
        // length / 128 + 1 bytes.
        int lit = 1;
        while (i + lit < length && lit < 128 && !run_of_three(data, length, i + lit))
            lit++;
        if (!put((unsigned char)(lit - 1)))
            return -1;
        for (int k = 0; k < lit; k++)
            if (!put(data[i + k]))
                return -1;
        i += lit;
    }
    return n;
}

int tk_api_ai_cells_decode(const char *text, char *mask)
{
    if (!mask)
        return TK_ERR_FAIL;
    memset(mask, '0', TK_AI_CELL_COUNT);
    mask[TK_AI_CELL_COUNT] = '\0';
    if (!text) {
        tk_log_error(" cells NULL");
        return TK_ERR_FAIL;
    }
    size_t len = 0;
    unsigned char *data = tk_base64_decode(text, strlen(text), &len);
    if (!data) {
        tk_log_error("decode_data NULL");
        return 0;
    }
    unsigned char bits[TK_AI_CELL_BYTES] = {};
    tk_api_ai_cells_unpack(data, static_cast<int>(len), bits, sizeof bits);
    tk_mem_free(data);
    for (int k = 0; k < TK_AI_CELL_COUNT; k++)
        mask[k] = bits[k / 8] & (0x80 >> (k % 8)) ? '1' : '0';
    return 0;
}

} // extern "C"
