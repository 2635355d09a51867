// Parameters of the chip's sound-event detector: the sensitivity level and a word
// kept for the caller. Nothing in this program starts the detector, so it stays
// idle: set only stores the parameters, and stop and term find nothing to stop.
#include "tk_hdi_aenc.h"

#include "tk_log.h"
#include "tk_os.h"

#include <mutex>

namespace {

const int kAedIdle = 0;

struct Aed {
    std::mutex mu;
    tk_hdi_aed_param param{};
};

Aed &aed()
{
    static Aed a;
    return a;
}

} // namespace

extern "C" {

int tk_hdi_aed_get_param(tk_hdi_aed_param *param)
{
    if (!param)
        return TK_ERR_FAIL;
    std::lock_guard<std::mutex> lock(aed().mu);
    *param = aed().param;
    return 0;
}

int tk_hdi_aed_set_param(const tk_hdi_aed_param *param)
{
    if (!param)
        return TK_ERR_FAIL;
    std::lock_guard<std::mutex> lock(aed().mu);
    aed().param = *param;
    return 0;
}

int tk_hdi_aed_stop(void)
{
    tk_log_error("status error:%d", kAedIdle);
    return TK_ERR_FAIL;
}

int tk_hdi_aed_term(void)
{
    return TK_ERR_FAIL;
}

} // extern "C"
