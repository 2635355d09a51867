// Walking the NAL units of an Annex-B access unit (start-code delimited), as the
// encoder delivers it: one helper finds a start code, one steps over it, one
// gives the next unit with its trailing zero bytes removed.
#pragma once

#include <cstdint>

// Offset of the first 00 00 01 at or after from, or -1.
int64_t tk_find_start_code(const uint8_t *data, int64_t size, int64_t from);
// Offset just after the start code at pos (a run of at least two 00 bytes ended
// by 01), or -1 when there is none at pos.
int64_t tk_skip_start_code(const uint8_t *data, int64_t size, int64_t pos);
// The next unit at or after from: *nal its first byte, *nal_size its length
// without trailing zero bytes, *next where the following start code (or the end)
// is. false when no start code is left.
bool tk_next_nal_unit(const uint8_t *data, int64_t size, int64_t from, int64_t *nal, int64_t *nal_size,
                      int64_t *next);
