// libFuzzer target: any bytes as a received header, and as one request to the
// server from a local sender port (registration parse and routing decision,
// with the client list but no socket). Whatever the input, nothing crashes or
// leaks, a header is accepted only as the wire format allows, and every request
// is answered with a text of the announced length.
#include "tk_log.h"
#include "tk_udpmsg.h"
#include "urpc_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

// The fuzz build holds only the framing, the server's request handling and the
// few utilities they call: log lines are formatted (so their arguments are
// checked) and dropped.
#define FUZZ_LOG(name)                                                                                               \
    void name(const char *fmt, ...)                                                                                  \
    {                                                                                                                \
        char line[TK_LOG_LINE_MAX];                                                                                  \
        va_list ap;                                                                                                  \
        va_start(ap, fmt);                                                                                           \
        vsnprintf(line, sizeof line, fmt, ap);                                                                       \
        va_end(ap);                                                                                                  \
    }
extern "C" {
FUZZ_LOG(tk_log_error)
FUZZ_LOG(tk_log_info)
FUZZ_LOG(tk_log_debug)
}

namespace {

#define CHECK(cond)                                                                                                  \
    do {                                                                                                             \
        if (!(cond))                                                                                                 \
            __builtin_trap();                                                                                        \
    } while (0)

std::string last_request;

// Answers "w:<length>", or leaves no reply for requests of odd length.
int web_callback(void *, const char *request, char **reply)
{
    last_request = request;
    size_t n = strlen(request);
    if (n % 2)
        return 0;
    std::string text = "w:" + std::to_string(n);
    *reply = static_cast<char *>(tk_mem_malloc(text.size() + 1));
    memcpy(*reply, text.c_str(), text.size() + 1);
    return 0;
}

void check_header(const uint8_t *data, size_t size)
{
    int32_t payload_len = -1;
    int rc = tk_udpmsg_parse_header(data, size, &payload_len);
    if (rc != TK_UDPMSG_HEADER_OK)
        return;
    CHECK(size == TK_UDPMSG_HEADER_SIZE && memcmp(data, TK_UDPMSG_START, 4) == 0 && payload_len >= 0);
    // What was accepted packs back to the same header, apart from the zero bytes.
    uint8_t again[TK_UDPMSG_HEADER_SIZE];
    int n = sizeof again;
    CHECK(tk_udpmsg_pack_header(again, &n, payload_len) == 0 && n == TK_UDPMSG_HEADER_SIZE);
    CHECK(memcmp(again, data, 8) == 0);
}

void check_request(const uint8_t *data, size_t size)
{
    if (size < 2)
        return;
    int port = data[0] | data[1] << 8;
    // The server's buffer: NUL-terminated, at most 10,239 bytes of text.
    std::string payload(reinterpret_cast<const char *>(data + 2), std::min(size - 2, (size_t)URPC_BUFFER_SIZE - 1));
    payload = payload.c_str();

    CHECK(urpc_clients_init() == 0);
    urpc_client_add(1, "webserver");
    urpc_set_callback(1, nullptr, web_callback);
    urpc_client_add(2, "onvif"); // no callback
    urpc_client_add(3, "other");
    urpc_set_callback(3, nullptr, web_callback);
    last_request.clear();

    urpc_reply reply = urpc_handle_payload(payload.c_str(), port);
    CHECK(reply.text && reply.len >= 0 && (size_t)reply.len == strlen(reply.text));
    CHECK(!reply.owned || reply.owned == reply.text);
    std::string text(reply.text, (size_t)reply.len);
    if (text != "success" && text != "no callback")
        CHECK(last_request == payload && text == "w:" + std::to_string(payload.size()));
    tk_mem_free(reply.owned);
    urpc_clients_free();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    check_header(data, size);
    check_request(data, size);
    return 0;
}
