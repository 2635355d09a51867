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

const int kRows = 18, kCols = 22;

// The bits of a grid text: exactly 18 rows of 22 '0'/'1' cells, the rows
// separated by ',' and the last one ended by one or not. False for any other text.
bool grid_bits(const char *grid, unsigned char bits[TK_AI_CELL_BYTES])
{
    const char *p = grid ? grid : "";
    for (int r = 0; r < kRows; r++) {
        for (int c = 0; c < kCols; c++, p++) {
            if (*p != '0' && *p != '1')
                return false;
            int k = r * kCols + c;
            if (*p == '1')
                bits[k / 8] |= (unsigned char)(0x80 >> (k % 8));
        }
        if (*p == ',')
            p++;
        else if (r < kRows - 1)
            return false;
    }
    return *p == '\0';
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

int tk_api_ai_cells_encode(const char *grid, char *out, int cap)
{
    if (!out || cap <= 0)
        return TK_ERR_FAIL;
    out[0] = '\0';
    unsigned char bits[TK_AI_CELL_BYTES] = {};
    if (!grid_bits(grid, bits)) {
        // Packing what can be read of it would store cells nobody chose.
        tk_log_error("mbdesc [%.40s] is not 18 rows of 22 cells", grid ? grid : "(null)");
        return TK_ERR_FAIL;
    }
    unsigned char packed[2 * TK_AI_CELL_BYTES];
    int packed_len = tk_api_ai_cells_pack(bits, sizeof bits, packed, sizeof packed);
    tk_log_debug("pack_len %d", packed_len);
    size_t len = 0;
    char *code = packed_len > 0 ? tk_base64_encode(packed, (size_t)packed_len, &len) : nullptr;
    if (!code || len >= (size_t)cap) {
        tk_log_error("desc_hexadecimal NULL");
        tk_mem_free(code);
        return TK_ERR_FAIL;
    }
    tk_log_debug("encode base64 code[%s] len %d\n", code, (int)len);
    memcpy(out, code, len + 1);
    tk_mem_free(code);
    return 0;
}

int tk_api_ai_cells_valid(const char *text)
{
    size_t len = 0, again_len = 0;
    unsigned char *data = text ? tk_base64_decode(text, strlen(text), &len) : nullptr;
    // The decoder reads any text; one that is Base64 encodes back to itself.
    char *again = data ? tk_base64_encode(data, len, &again_len) : nullptr;
    bool base64 = again && *text && strcmp(again, text) == 0;
    int unpacked = base64 ? tk_api_ai_cells_unpack(data, (int)len, nullptr, 0) : 0;
    tk_mem_free(again);
    tk_mem_free(data);
    if (unpacked >= (TK_AI_CELL_COUNT + 7) / 8 && unpacked <= TK_AI_CELL_BYTES)
        return 1;
    tk_log_error("cells [%.40s] are not a packed mask of the 396 cells", text ? text : "(null)");
    return 0;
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
