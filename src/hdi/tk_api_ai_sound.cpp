// Sound events: the baby-cry sensitivity and the stop of the sound-event
// detector with the audio encoder it listens to.
#include "tk_api_ai_control.h"

#include "tk_hdi_aenc.h"
#include "tk_log.h"

extern "C" {

int tk_api_ai_bcd_pause(void)
{
    tk_log_info("pause");
    return 0;
}

int tk_api_ai_bcd_resume(void)
{
    tk_log_info("tk_api_ai_bcd_resume");
    return 0;
}

int tk_api_ai_bcd_set_sensitivity(const tk_bcd_setting *s)
{
    if (!s)
        return TK_ERR_FAIL;
    tk_hdi_aed_param param = {};
    int rc = tk_hdi_aed_get_param(&param);
    if (rc != 0)
        return rc;
    // Only sensitivities 1 to 3 change the level, each mapped one lower (3 gives level 2); any
    // other value writes back the parameters just read, unchanged.
    if (s->sensitivity >= 1 && s->sensitivity <= 3)
        param.level = s->sensitivity - 1;
    return tk_hdi_aed_set_param(&param);
}

int tk_api_ai_aed_stop(void)
{
    // Every teardown step runs and is only logged on failure, so a failed encoder close still lets
    // the detector stop; the result is always 0.
    const int handle = 0;
    tk_log_info("annc handle:%d", handle);
    int rc = tk_hdi_aenc_close(handle);
    if (rc != 0)
        tk_log_error("tk_hdi_aenc_close failed, ret:%d", rc);
    rc = tk_hdi_aenc_term();
    if (rc != 0)
        tk_log_error("tk_hdi_aenc_term failed, ret:%d", rc);
    if (tk_hdi_aed_stop() != 0)
        tk_log_error("tk_hdi_aed_stop failed.");
    if (tk_hdi_aed_term() != 0)
        tk_log_error("aed term failed.");
    return 0;
}

} // extern "C"
