// The browser's canvas size and the conversions between it and the 1920 x 1080
// reference frame of stored positions, for the OSD handlers.
#include "tk_api_setting.h"
#include "tk_api_setting_internal.h"

#include "tk_log.h"

#include <algorithm>

namespace {

// Used only on the RPC server thread.
int32_t canvas_width = 0, canvas_height = 0;

// value * to / from in 64 bits, clamped to 0..to; 0 when a side is not positive.
int32_t scale(int32_t value, int32_t to, int32_t from)
{
    if (to <= 0 || from <= 0)
        return 0;
    int64_t v = (int64_t)value * to / from;
    return (int32_t)std::min<int64_t>(std::max<int64_t>(v, 0), to);
}

} // namespace

int32_t tk_setting_canvas_to_view(int32_t value, int32_t view_side, int32_t ref_side)
{
    return scale(value, view_side, ref_side);
}

int32_t tk_setting_canvas_from_view(int32_t value, int32_t view_side, int32_t ref_side)
{
    return scale(value, ref_side, view_side);
}

void tk_setting_canvas_get(int32_t *width, int32_t *height)
{
    *width = canvas_width;
    *height = canvas_height;
}

// The canvas size the browser reports with every OSD read.
iot_msg_setting *tk_setting_osd_get(const tk_setting_request *req)
{
    const osd_param_record &rec = req->msg->osd;
    canvas_width = rec.has_webCanvasW ? rec.webCanvasW : 0;
    canvas_height = rec.has_webCanvasH ? rec.webCanvasH : 0;
    tk_log_info("canvas width:%d height:%d", canvas_width, canvas_height);
    return tk_setting_osd_reply(req);
}
