// Cell masks of the detection picture: 22 x 18 cells, one character a cell ('1'
// watched), row-major. The settings hold them as Base64 of a PackBits-packed bit
// string (bit k = cell k, most significant bit first).
#pragma once

extern "C" {

#define TK_AI_CELL_COUNT 396
// Every path that packs or unpacks a mask uses this one size: 396 bits fill 50
// bytes, and some writers send 54.
#define TK_AI_CELL_BYTES 54

// PackBits: length bytes of data into at most cap bytes of out, as runs of
// 2..128 equal bytes and literal groups of up to 128. The packed length, or -1
// when it does not fit.
int tk_api_ai_cells_pack(const unsigned char *data, int length, unsigned char *out, int cap);
// PackBits: unpacks into at most cap bytes (the rest is cut); with out null only
// counts. Returns the bytes written (or counted).
int tk_api_ai_cells_unpack(const unsigned char *packed, int length, unsigned char *out, int cap);
// A grid text (exactly 18 rows of 22 '0'/'1' cells, the rows separated by ',',
// the last one ended by one or not) into the cells text of the settings, in out
// (cap bytes). 0; 16 with out empty for any other text (it would store cells
// nobody chose) or one that does not fit.
int tk_api_ai_cells_encode(const char *grid, char *out, int cap);
// Whether text is a cells text the detectors can read: Base64 as the encoder
// writes it, of a packed mask that unpacks to the 396 cells' 50 bytes (or up to
// TK_AI_CELL_BYTES, as some writers send). 1, or 0 (logged).
int tk_api_ai_cells_valid(const char *text);
// The cells text into mask[TK_AI_CELL_COUNT + 1]. The mask is cleared first, so
// a text that does not decode leaves every cell unwatched. 0, or 16 for null.
int tk_api_ai_cells_decode(const char *text, char *mask);

} // extern "C"
