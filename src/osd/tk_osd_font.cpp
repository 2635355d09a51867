// Font store, glyph cache and line rendering of the OSD texts.
#include "tk_osd_font.h"

#include "tk_log.h"
#include "tk_root.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Logs, then returns -1 from the enclosing function.
#define FAIL_AT(name, loc)                                                                           \
    do {                                                                                           \
        tk_log_error("!!!!!!!!!!!!!!!!!!!!!!!!!! TEST  {%s_%d}\n", name, loc);                     \
        return -1;                                                                                 \
    } while (0)

// The single font store. open guards against a second bitmap_create and is cleared by
// bitmap_destroy; layout picks the CJK cell numbering in cjk_index.
struct Store {
    bool open = false;
    int layout = 1; // 1 GBK16, 0 HZK16
    char cjk_path[32] = "";
    char asc_path[32] = "";
    FILE *cjk = nullptr;
    FILE *asc = nullptr;
};
Store store;

// A cached glyph keyed by its one or two bytes and its scale; uses counts references held by an
// alloc in progress, so eviction skips it.
struct Glyph {
    int uses = 0;
    int key_len = 0; // 0: free
    unsigned char key[2] = {0, 0};
    int scale = 0;
    int rows = 0, cols = 0;
    std::vector<char> map;
};
Glyph cache[TK_OSD_GLYPH_CACHE];

// A hit pins the glyph by raising uses; each hit must be matched by one font_release.
Glyph *font_get(const unsigned char *key, int len, int scale)
{
    for (Glyph &g : cache)
        if (g.key_len == len && g.scale == scale && memcmp(g.key, key, (size_t)len) == 0) {
            g.uses++;
            return &g;
        }
    return nullptr;
}

int font_release(Glyph *g)
{
    if (!g || g->key_len == 0)
        return -1;
    if (g->uses > 0)
        g->uses--;
    return 0;
}

void cache_clear(void)
{
    for (Glyph &g : cache)
        g = Glyph();
}

// The first pass takes a free slot. When none is free, every glyph with no uses is evicted and a
// second pass looks again; if all slots are pinned, it fails. The new glyph starts with uses 0,
// and the caller pins it through font_get.
int font_add(const unsigned char *key, int len, std::vector<char> map, int rows, int cols, int scale)
{
    Glyph *slot = nullptr;
    for (int pass = 0; pass < 2 && !slot; pass++) {
        for (Glyph &g : cache)
            if (g.key_len == 0) {
                slot = &g;
                break;
            }
        if (slot || pass)
            break;
        tk_log_error("!!!!!!!!!!!!!!!!!!!!!!!!!! TEST  {%s_%d}\n", "font_get_idle", 1);
        for (Glyph &g : cache)
            if (g.uses == 0)
                g = Glyph();
        tk_msglog_print("\33[0;32;32m%s debug %s: %d: \33[mfont lib clear ok\n", "", "font_clear", 1);
    }
    if (!slot)
        FAIL_AT("font_add", 1);
    slot->uses = 0;
    slot->key_len = len;
    memcpy(slot->key, key, (size_t)len);
    slot->scale = scale;
    slot->rows = rows;
    slot->cols = cols;
    slot->map = std::move(map);
    return 0;
}

// Glyph number of a two-byte character in the CJK file, -1 when it has no cell.
long cjk_index(unsigned char lead, unsigned char trail, int layout)
{
    // Layout 1 has 190 cells per lead byte, skipping trail 0x7F. For example, lead 0x82 and trail
    // 0x80 give 1×190 + 63 = 253. Layout 0 has 94 cells per row from 0xA1, so 0xB0 0xA1 gives
    // 1410.
    if (layout == 1) {
        if (lead < 0x81 || lead > 0xFE || trail < 0x40 || trail == 0x7F || trail > 0xFE)
            return -1;
        return (long)(lead - 0x81) * 190 + (trail <= 0x7E ? trail - 0x40 : trail - 0x41);
    }
    if (lead < 0xA1 || lead > 0xFE || trail < 0xA1 || trail > 0xFE)
        return -1;
    return (long)(lead - 0xA1) * 94 + (trail - 0xA1);
}

// Reads the raw glyph of a character; 16 rows of width 8 or 16 pixels.
int read_glyph(const unsigned char *key, int len, unsigned char raw[32], int *width)
{
    FILE *f;
    long offset;
    size_t size;
    if (len == 2) {
        long n = cjk_index(key[0], key[1], store.layout);
        // A pair with no cell is drawn as the blank cell instead of failing.
        if (n < 0)
            n = cjk_index(0xA1, 0xA1, store.layout); // no cell: the full-width blank
        // A CJK glyph is 32 bytes, 16 rows of two bytes, so cell n lies at n×32.
        f = store.cjk, offset = n * 32, size = 32, *width = 16;
    } else {
        // A single-byte glyph is 16 bytes at its byte value × 16.
        f = store.asc, offset = (long)key[0] * 16, size = 16, *width = 8;
    }
    const char *name = len == 2 ? (store.layout ? "bitmap_read_gbk16" : "bitmap_read_hzk16") : "bitmap_read_asc16";
    if (fseek(f, offset, SEEK_SET) != 0)
        FAIL_AT(name, 1);
    if (fread(raw, 1, size, f) != size)
        FAIL_AT(name, 2);
    return 0;
}

// Expands, scales and outlines a raw glyph into a character map.
std::vector<char> expand(const unsigned char *raw, int width, int s, bool outline, int *rows, int *cols)
{
    // Each font pixel becomes an s×s block, with the leftmost pixel in a byte's high bit. An
    // outline adds a one-cell border, so width 8 at scale 2 gives 34 rows by 18 columns.
    int bytes = width / 8;
    int r = 16 * s, c = width * s, pad = outline ? 1 : 0;
    *rows = r + 2 * pad;
    *cols = c + 2 * pad;
    std::vector<char> m((size_t)*rows * *cols, '-');
    for (int y = 0; y < r; y++)
        for (int x = 0; x < c; x++) {
            int fy = y / s, fx = x / s;
            if (raw[fy * bytes + fx / 8] & (0x80 >> (fx % 8)))
                m[(size_t)(y + pad) * *cols + x + pad] = 'X';
        }
    if (outline)
        for (int y = 0; y < *rows; y++)
            for (int x = 0; x < *cols; x++) {
                // Only 'X' cells spread, and only into '-' cells, so 'o' marks made during the
                // scan never spread further.
                if (m[(size_t)y * *cols + x] != 'X')
                    continue;
                for (int dy = -1; dy <= 1; dy++)
                    for (int dx = -1; dx <= 1; dx++) {
                        int ny = y + dy, nx = x + dx;
                        if (ny >= 0 && nx >= 0 && ny < *rows && nx < *cols && m[(size_t)ny * *cols + nx] == '-')
                            m[(size_t)ny * *cols + nx] = 'o';
                    }
            }
    return m;
}

} // namespace

extern "C" {

int bitmap_create(const char *cjk_path, int cjk_layout, const char *asc_path)
{
    if (!cjk_path || !asc_path || store.open)
        FAIL_AT("bitmap_create", 1);
    // The store is reset and the cache cleared, so no glyph from an earlier store survives. Paths
    // longer than 31 characters are cut.
    store = Store();
    store.layout = cjk_layout;
    snprintf(store.cjk_path, sizeof store.cjk_path, "%s", cjk_path);
    snprintf(store.asc_path, sizeof store.asc_path, "%s", asc_path);
    store.cjk = fopen(tk_path(store.cjk_path).c_str(), "r");
    if (!store.cjk)
        FAIL_AT("bitmap_create", 2);
    store.asc = fopen(tk_path(store.asc_path).c_str(), "r");
    if (!store.asc) {
        fclose(store.cjk);
        store.cjk = nullptr;
        FAIL_AT("bitmap_create", 3);
    }
    cache_clear();
    store.open = true;
    return 0;
}

int bitmap_destroy(void)
{
    if (!store.open)
        FAIL_AT("bitmap_destroy", 1);
    fclose(store.cjk);
    fclose(store.asc);
    cache_clear();
    store = Store();
    return 0;
}

int bitmap_free(osd_bitmap *b)
{
    if (!store.open || !b)
        FAIL_AT("bitmap_free", 1);
    free(b->data);
    b->data = nullptr;
    return 0;
}

// Renders up to TK_OSD_LINE_MAX characters side by side into a malloc'd map of '-', 'X' and 'o'
// that the caller frees with bitmap_free. Every '^' in the caller's buffer is overwritten with a
// space.
int bitmap_alloc(char *text, int scale, int outline, osd_bitmap *out)
{
    if (!store.open || !text || !out || scale < 1)
        FAIL_AT("bitmap_alloc", 1);
    *out = osd_bitmap{0, 0, nullptr};
    size_t len = strnlen(text, TK_OSD_LINE_MAX);
    for (size_t i = 0; i < len; i++)
        if (text[i] == '^')
            text[i] = ' ';
    std::vector<Glyph *> line;
    int result = 0;
    for (size_t i = 0; i < len && line.size() < TK_OSD_LINE_MAX;) {
        const unsigned char *key = (const unsigned char *)text + i;
        // Bytes below 0x81 are single-byte characters; any other byte starts a two-byte pair.
        int klen = key[0] < 0x81 ? 1 : 2;
        // A lead byte without its trail byte inside the line ends the text.
        if (klen == 2 && i + 1 >= len)
            break;
        Glyph *g = font_get(key, klen, scale);
        if (!g) {
            unsigned char raw[32];
            int width, rows, cols;
            if (read_glyph(key, klen, raw, &width) != 0) {
                result = -1;
                break;
            }
            std::vector<char> m = expand(raw, width, scale, outline != 0, &rows, &cols);
            if (font_add(key, klen, std::move(m), rows, cols, scale) != 0) {
                tk_log_error("!!!!!!!!!!!!!!!!!!!!!!!!!! TEST  {%s_%d}\n", "bitmap_font_add", 1);
                result = -1;
                break;
            }
            // Looked up again after adding, so the new glyph is pinned like a cache hit.
            g = font_get(key, klen, scale);
            if (!g) {
                tk_log_error("!!!!!!!!!!!!!!!!!!!!!!!!!! TEST  {%s_%d}\n", "bitmap_font_get", 1);
                result = -1;
                break;
            }
        }
        line.push_back(g);
        i += (size_t)klen;
    }
    if (result == 0 && !line.empty()) {
        // The height comes from the first glyph. A glyph with fewer rows leaves '-' below it. With
        // outline, "A" plus one CJK character at scale 1 gives 18 rows by 10 + 18 = 28 columns.
        int rows = line[0]->rows, cols = 0;
        for (Glyph *g : line)
            cols += g->cols;
        char *data = (char *)malloc((size_t)rows * cols);
        if (!data) {
            result = -1;
        } else {
            memset(data, '-', (size_t)rows * cols);
            int x = 0;
            for (Glyph *g : line) {
                for (int r = 0; r < rows && r < g->rows; r++)
                    memcpy(data + (size_t)r * cols + x, g->map.data() + (size_t)r * g->cols, (size_t)g->cols);
                x += g->cols;
            }
            *out = osd_bitmap{rows, cols, data};
        }
    }
    // Every pinned glyph is released, on failure too, so its slot can be evicted again.
    for (Glyph *g : line)
        if (font_release(g) != 0)
            tk_log_error("!!!!!!!!!!!!!!!!!!!!!!!!!! TEST  {%s_%d}\n", "bitmap_font_release", 1);
    if (result != 0)
        tk_log_error("!!!!!!!!!!!!!!!!!!!!!!!!!! TEST  {%s_%d}\n", "bitmap_alloc", 2);
    return result;
}

} // extern "C"
