// Base64 (RFC 4648, standard alphabet, "=" padding) into and out of buffers made
// with tk_mem_malloc; the caller frees them with tk_mem_free.
#pragma once

#include <cstddef>

extern "C" {

// NUL-terminated text of 4 x ceil(length / 3) characters (out_length), or NULL.
char *tk_base64_encode(const unsigned char *data, size_t length, size_t *out_length);
// length + 1 zeroed bytes holding the decoded groups of four characters; out_length
// is length / 4 x 3, less 2 when the text holds "==", else less 1 when it holds "=".
// Characters outside the alphabet count as 0; nothing past length is read.
unsigned char *tk_base64_decode(const char *text, size_t length, size_t *out_length);

} // extern "C"
