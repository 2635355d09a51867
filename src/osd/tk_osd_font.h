// Bitmap fonts of the OSD texts and the conversion of user texts to GBK, the
// encoding the fonts are indexed by.
//
// The font store (one a process) and its glyph cache have no lock: only the
// task "tk_osd_proc" uses them, and set-up and stop while no task runs.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

#define TK_OSD_GLYPH_CACHE 128
#define TK_OSD_LINE_MAX 100 // bytes of text and glyphs a rendered line

// A character map, one byte a pixel: 'X' ink, '-' background, 'o' outline.
typedef struct {
    int rows;
    int cols;
    char *data;
} osd_bitmap;

// Opens both font files (paths under the camera root); layout 1 GBK16, 0 HZK16.
int bitmap_create(const char *cjk_path, int cjk_layout, const char *asc_path);
int bitmap_destroy(void);
// Renders one line of GBK text at scale s (1..5). '^' becomes a space in text.
int bitmap_alloc(char *text, int scale, int outline, osd_bitmap *out);
int bitmap_free(osd_bitmap *bitmap);

// Converts UTF-8 into GBK, at most out_size - 1 bytes, always ending with NUL.
// A sequence cut short by the end of the text ends the conversion there.
void osd_utf8_to_gbk(const char *utf8, char *out, size_t out_size);
// GBK code of a code point; 0xA1A1 (the full-width blank) when it has none.
uint16_t osd_unicode_to_gbk(uint32_t code_point);

} // extern "C"
