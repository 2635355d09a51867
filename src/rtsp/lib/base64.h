// Base64: whole texts (SDP parameter sets) and a decoder for a byte stream that
// arrives in pieces of any size, as the POST half of an HTTP tunnel delivers it:
// groups may be split across reads and each request may carry its own padding.
#pragma once

#include <cstddef>
#include <string>

namespace tkrtsp {

// Standard Base64 with padding.
std::string base64Encode(const unsigned char *data, size_t size);
inline std::string base64Encode(const std::string &data)
{
    return base64Encode(reinterpret_cast<const unsigned char *>(data.data()), data.size());
}
// Decodes a complete Base64 text; false on a character outside the alphabet.
bool base64Decode(const std::string &text, std::string &out);


class Base64StreamDecoder {
public:
    // Appends the decoded bytes of in to out; false on a byte that is neither
    // Base64 nor white space (the stream is then unusable).
    bool feed(const char *in, size_t size, std::string &out);
    void reset()
    {
        fBits = 0;
        fCount = 0;
        fPadding = 0;
    }

private:
    unsigned fBits = 0;  // up to four 6-bit values
    unsigned fCount = 0; // values (and padding) gathered in the current group
    unsigned fPadding = 0;
};

} // namespace tkrtsp
