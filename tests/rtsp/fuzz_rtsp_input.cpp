// libFuzzer target for what clients send: the request parser (input in two
// pieces, split where the first byte says), the URL and Transport parsing of the
// requests it finds, and the tunnel's streaming Base64 decoder.
#include "base64.h"
#include "rtsp_request.h"
#include "rtsp_transport.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace tkrtsp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte only picks the split point and is not part of the input. cut runs from 0 to
    // input.size(). Example: 10 input bytes and a first byte of 42 give cut 42 % 11 = 9.
    std::string input((const char *)data + 1, size - 1);
    size_t cut = input.empty() ? 0 : data[0] % (input.size() + 1);

    RTSPRequestParser parser;
    bool done = false;
    // Feeding the input in two pieces tests buffering of a request cut at any byte. A bad or
    // oversized request ends both pieces.
    for (size_t piece = 0; piece < 2 && !done; piece++) {
        if (piece == 0)
            parser.feed(input.data(), cut);
        else
            parser.feed(input.data() + cut, input.size() - cut);
        for (;;) {
            RTSPRequest request;
            unsigned char channel;
            std::string payload;
            RTSPRequestParser::Result r = parser.next(request, channel, payload);
            if (r == RTSPRequestParser::NEED_MORE)
                break;
            if (r == RTSPRequestParser::BAD_REQUEST || r == RTSPRequestParser::TOO_LARGE) {
                done = true;
                break;
            }
            // Any other result, such as one that fills channel and payload, is skipped and the
            // loop asks again.
            if (r != RTSPRequestParser::REQUEST)
                continue;
            std::string pre, suffix;
            parseRTSPRequestURL(request.url, pre, suffix);
            if (const std::string *t = request.header("Transport")) {
                TransportRequest tr;
                parseTransportHeader(*t, tr);
            }
            // For an HTTP request, the parser's unread bytes go to a fresh Base64 decoder in two
            // halves, which tests decoding across a split.
            if (request.isHTTP()) {
                std::string rest = parser.takeRemaining(), decoded;
                Base64StreamDecoder decoder;
                decoder.feed(rest.data(), rest.size() / 2, decoded);
                decoder.feed(rest.data() + rest.size() / 2, rest.size() - rest.size() / 2, decoded);
            }
        }
    }

    Base64StreamDecoder decoder;
    std::string decoded;
    // The same input is also decoded as Base64 on its own. The second piece goes in only when the
    // decoder accepted the first.
    if (decoder.feed(input.data(), cut, decoded))
        decoder.feed(input.data() + cut, input.size() - cut, decoded);
    return 0;
}
