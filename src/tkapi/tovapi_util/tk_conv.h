// Converters between the camera's numeric codes and the texts that the settings
// messages and some stored settings carry (UTF-8), plus small text helpers:
// coordinates "(x,y)", resolution labels and comma-separated lists.
#pragma once

#include <cstddef>

extern "C" {

// code -> constant text, and text -> code (whole-text comparison). Each pair has
// its own answer for an unknown code or text. _lookup answers -1 (not logged)
// for a text the table does not hold: a set takes only the camera's own words.
#define TK_CONV_DECLARE(name)                                                                                        \
    const char *tk_conv_##name##_name(int code);                                                                     \
    int tk_conv_##name##_from_name(const char *text);                                                                \
    int tk_conv_##name##_lookup(const char *text);

TK_CONV_DECLARE(weekday)       // 1..7 Monday..Sunday
TK_CONV_DECLARE(colour)        // OSD colour
TK_CONV_DECLARE(size)          // OSD font size
TK_CONV_DECLARE(audio_input)   // microphone or line in
TK_CONV_DECLARE(codec)         // codes of the encoded-frame record
TK_CONV_DECLARE(bitrate_mode)  // constant, variable, smart
TK_CONV_DECLARE(night_vision)  // full colour, infrared, smart
TK_CONV_DECLARE(daynight_mode) // automatic, night, day, timed
TK_CONV_DECLARE(mirror)        // normal, diagonal, horizontal, vertical
TK_CONV_DECLARE(white_balance)
TK_CONV_DECLARE(region)        // exposure compensation region
TK_CONV_DECLARE(shutter)
#undef TK_CONV_DECLARE

typedef struct tk_conv_point {
    int x;
    int y;
} tk_conv_point;

// "(%d,%d)" into buffer, at most length - 2 characters; returns the characters written.
int tk_conv_coord_to_text(char *buffer, size_t length, const tk_conv_point *point);
// Reads "(%f,%f)" and truncates each number toward zero (clamped to the int range;
// an unreadable number gives 0).
void tk_api_coord_to_struct(const char *text, tk_conv_point *point);

// "%d*%d (class)" with the class of width x height, at most length - 2 characters.
void tk_conv_resolution_label(int width, int height, char *buffer, size_t length);

// A number from outside (a JSON number is a double) as a whole number within
// [lo, hi]. False, *out untouched, for a fraction, infinity, NaN or a value out of
// range: cast straight, such a double is undefined or some other number.
bool tk_conv_whole_number(double value, long long lo, long long hi, long long *out);
// A text from outside as a whole number within [lo, hi]: an optional sign and
// decimal digits, nothing before or after them. False, *out untouched, for
// anything else ("", " 1", "12abc", "0x10", "1e3", "1.0") or a value out of
// range, which atoi would read as some other number.
bool tk_conv_whole_text(const char *text, long long lo, long long hi, long long *out);

// A text from outside that the camera can keep and hand on as sent: len bytes of
// well-formed UTF-8 (RFC 3629) and no NUL. False for a NUL (a C text would end
// there), a stray or missing continuation byte, an overlong form (C0 AF for '/'),
// a surrogate (ED A0 80) and anything above U+10FFFF: stored, such a text makes
// the settings file and every reply that carries it something other than JSON.
bool tk_conv_utf8_text(const char *text, size_t len);

// Where a text of length bytes from outside ends: *end is its first NUL when
// only NULs follow it (a C text's own, padding), else length. False when a NUL
// has anything else after it: read as a C text it would be cut there, and a
// reader given the length (cJSON) reads on past it.
bool tk_conv_text_end(const char *text, size_t length, size_t *end);

// A coordinate text from outside: "(x,y)" of two whole numbers in the int range
// (tk_conv_whole_text), nothing around them. False, *point untouched, for
// anything else ("(12.7,30.2)", "(1, 2)", "(1,2)x"), which tk_api_coord_to_struct
// would cut to some other point.
bool tk_conv_whole_coord(const char *text, tk_conv_point *point);

// Number of comma-separated items (commas + 1), also stored in *count when given.
int tk_conv_find_separator(const char *text, int *count);
// Item index (0-based) of the comma-separated text into the zeroed buffer; empty
// when there is no such item or it does not fit.
void tk_conv_resolution_split(const char *text, int index, char *buffer, size_t length);

} // extern "C"
