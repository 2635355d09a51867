// Encoding goes through the system's own Base64 encoder.
#include "base64.h"

#include "tk_base64.h"
#include "tk_os.h"

namespace tkrtsp {

std::string base64Encode(const unsigned char *data, size_t size)
{
    size_t length = 0;
    char *text = tk_base64_encode(data, size, &length);
    std::string out = text ? std::string(text, length) : std::string();
    tk_mem_free(text);
    return out;
}

} // namespace tkrtsp
