/*
 * Decodes Base64 four characters at a time, keeping a partial group in the decoder's fields so the
 * next feed continues it; base64Decode runs one fresh decoder over a whole text.
 */
#include "base64.h"


namespace tkrtsp {

namespace {

// Index of c in the standard alphabet, 0 to 63, or -1 for any other character.
int valueOf(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

bool Base64StreamDecoder::feed(const char *in, size_t size, std::string &out)
{
    for (size_t i = 0; i < size; i++) {
        char c = in[i];
        if (c == ' ' || c == '\r' || c == '\n' || c == '\t')
            continue;
        int v;
        if (c == '=') {
            // Padding only ends a group that holds at least two values.
            if (fCount < 2)
                return false;
            fPadding++;
            v = 0;
        } else {
            v = valueOf(c);
            if (v < 0 || fPadding > 0)
                return false;
        }
        fBits = (fBits << 6) | (unsigned)v;
        if (++fCount < 4)
            continue;
        // Four values make 24 bits and each '=' drops one output byte, so "QQ==" yields the single
        // byte 0x41.
        unsigned bytes = 3 - fPadding;
        for (unsigned b = 0; b < bytes; b++)
            out.push_back((char)((fBits >> (16 - 8 * b)) & 0xFF));
        reset();
    }
    return true;
}

bool base64Decode(const std::string &text, std::string &out)
{
    Base64StreamDecoder decoder;
    out.clear();
    return decoder.feed(text.data(), text.size(), out);
}

} // namespace tkrtsp
