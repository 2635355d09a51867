// Result codes and their texts.
#include "upgrade_result.h"

#include <cstdlib>
#include <cstring>

namespace {

// Starts as UPGRADE_SUCCESS; each upgrade_set_result call replaces it.
int result = UPGRADE_SUCCESS;

// Indexed by result code. Slot 0 is empty because no code is 0.
const char *const texts[] = {
    nullptr,
    "Update success!",
    "Get params filed!",
    "Set params failed!",
    "Memory error!",
    "No found profile!",
    "Get img info failed!",
    "No found update bin!",
    "Model error!",
    "Hardware version error!",
    "Software is latest!",
    "Cannot open image!",
    "MD5 failed!",
    "MD5 not match!",
    "Nand write failed!",
    "Upgrade file is incomplete or illegal!",
    "Download failed!",
    "tovupgrade para error!",
};

} // namespace

void upgrade_set_result(int code) { result = code; }

int upgrade_get_result(void) { return result; }

char *upgrade_result_text(int code)
{
    const int count = (int)(sizeof texts / sizeof texts[0]);
    // Codes outside 1..17, such as 0, 18 or 19, get "Update failed!". strdup returns nullptr when
    // memory runs out.
    return strdup(code > 0 && code < count ? texts[code] : "Update failed!");
}
