// The browser's canvas size and the conversions between it and the 1920 x 1080
// reference frame of stored positions, for the OSD handlers.
//
// Towards the canvas a position rounds down, back from it up, so that a position
// the canvas can show comes back as itself (to_view(from_view(v)) == v for a
// canvas no larger than the frame). A coarser canvas shows several stored
// positions alike; a position sent back as the canvas shows the stored one keeps
// the stored one (tk_setting_canvas_take), so a form read and saved unchanged
// stores nothing different. Without a canvas (none reported, or a side of 0 or
// less) positions travel in the reference frame itself.
#include "tk_api_setting.h"
#include "tk_api_setting_internal.h"

#include "tk_log.h"

#include <algorithm>

namespace {

// Used only on the RPC server thread.
int32_t canvas_width = 0, canvas_height = 0;

int32_t clamp_to(int64_t v, int32_t side)
{
    return (int32_t)std::min<int64_t>(std::max<int64_t>(v, 0), side);
}

} // namespace

int32_t tk_setting_canvas_to_view(int32_t value, int32_t view_side, int32_t ref_side)
{
    if (view_side <= 0 || ref_side <= 0)
        return value;
    return clamp_to((int64_t)value * view_side / ref_side, view_side);
}

int32_t tk_setting_canvas_from_view(int32_t value, int32_t view_side, int32_t ref_side)
{
    if (view_side <= 0 || ref_side <= 0)
        return value;
    int64_t scaled = (int64_t)value * ref_side;
    int64_t v = scaled / view_side + (scaled > 0 && scaled % view_side ? 1 : 0);
    return clamp_to(v, ref_side);
}

bool tk_setting_canvas_take(int32_t value, int32_t stored, int32_t view_side, int32_t ref_side, int32_t *out)
{
    int32_t side = view_side > 0 ? view_side : ref_side;
    if (value < 0 || value > side)
        return false;
    bool kept = stored >= 0 && stored <= ref_side && tk_setting_canvas_to_view(stored, view_side, ref_side) == value;
    *out = kept ? stored : tk_setting_canvas_from_view(value, view_side, ref_side);
    return true;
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
