/*
 * Splits an Annex-B buffer into NAL units. tk_next_nal_unit finds a start code, steps over its run
 * of zeros and the 01, and ends the unit at the next start code or at the end of the buffer.
 */
#include "tk_rtsp_nal.h"

#include <cstring>

int64_t tk_find_start_code(const uint8_t *data, int64_t size, int64_t from)
{
    if (!data || from < 0)
        return -1;
    for (int64_t i = from; i + 2 < size; i++) {
        // Jump to the next 01 byte: a start code ends with one.
        const void *one = memchr(data + i + 2, 1, (size_t)(size - i - 2));
        if (!one)
            return -1;
        // i is moved back two bytes, so data[i] and data[i + 1] are the bytes just before the 01.
        // On a miss, the loop's i++ resumes the search past this 01.
        i = (const uint8_t *)one - data - 2;
        if (data[i] == 0 && data[i + 1] == 0)
            return i;
    }
    return -1;
}

int64_t tk_skip_start_code(const uint8_t *data, int64_t size, int64_t pos)
{
    int64_t i = pos;
    while (i < size && data[i] == 0)
        i++;
    if (i - pos < 2 || i >= size || data[i] != 1)
        return -1;
    return i + 1;
}

bool tk_next_nal_unit(const uint8_t *data, int64_t size, int64_t from, int64_t *nal, int64_t *nal_size,
                      int64_t *next)
{
    int64_t sc = tk_find_start_code(data, size, from);
    if (sc < 0)
        return false;
    int64_t begin = tk_skip_start_code(data, size, sc);
    if (begin < 0)
        return false;
    int64_t end = tk_find_start_code(data, size, begin);
    if (end < 0)
        end = size;
    *next = end;
    // A four-byte 00 00 00 01 is found at its second zero, so its first zero is left at the tail
    // of the previous unit; this trim removes it.
    while (end > begin && data[end - 1] == 0)
        end--;
    *nal = begin;
    *nal_size = end - begin;
    return true;
}
