// The stored encoder settings of both streams. A settings request stores what it
// changes and then hands the work to the stream threads through the control
// code: a codec change goes to the application (which rebuilds both streams with
// the new codec), anything else re-creates the encoders from the stored values.
#include "tk_venc_settings.h"
#include "tk_hdi_media_internal.h"
#include "tk_hdi_venc.h"

#include "tk_conv.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_setting_limits.h"
#include "tk_syscfg_keys.h"

#include <cstdio>
#include <cstring>

namespace {

// The settings store addresses the main stream as 1 and the sub stream as 0. Resolution rows are
// the other way round, with main as row 0 and sub as row 1.
const int kSelMain = 1, kSelSub = 0;
// A loaded block carries every change bit, so storing it back would write all of its fields.
const uint8_t kAllChanges = TK_VENC_CHG_RESOLUTION | TK_VENC_CHG_CODEC | TK_VENC_CHG_FPS | TK_VENC_CHG_BITRATE |
                            TK_VENC_CHG_BITRATE_MODE | TK_VENC_CHG_GOP;

// The getter's return value is ignored, so a failed read yields whatever it left in v, starting
// from 0.
int stored_number(int (*get)(int, int *, int), int sel, int def)
{
    int v = 0;
    get(sel, &v, def);
    return v;
}

void load_one(int sel, int def, tk_venc_param *p)
{
    // Zeroing the block leaves an empty resolution when the resolution read writes nothing.
    memset(p, 0, sizeof *p);
    p->change_mask = kAllChanges;
    p->stream = (uint8_t)sel;
    tk_api_syscfg_get_video_resolution(sel, p->resolution, sizeof p->resolution, def);
    char text[64] = "";
    tk_api_syscfg_get_video_codec(sel, text, sizeof text, def);
    p->codec = tk_conv_codec_from_name(text);
    // The text is cleared so that a failed bitrate-mode read does not parse the codec name again.
    text[0] = '\0';
    tk_api_syscfg_get_video_bitrate_mode(sel, text, sizeof text, def);
    p->bitrate_mode = tk_conv_bitrate_mode_from_name(text);
    // A stored number is taken as the encoders always took it, a byte.
    p->fps = (uint8_t)stored_number(tk_api_syscfg_get_video_fps, sel, def);
    p->bitrate = stored_number(tk_api_syscfg_get_video_bitrate, sel, def);
    p->gop = (uint8_t)stored_number(tk_api_syscfg_get_video_gop_size, sel, def);
}

// Every codec other than H.264 maps to the H.265 encoder type.
int enc_type(int codec) { return codec == TK_HDI_CODEC_H264 ? TK_HDI_ENC_H264 : TK_HDI_ENC_H265; }

void to_stream_ctrl(const tk_venc_param &p, int row, tk_hdi_stream_ctrl *out)
{
    memset(out, 0, sizeof *out);
    // "1920*1080" gives 1920 x 1080. Text that does not parse gives 0 x 0, which is then passed to
    // tk_hdi_resolution_check for the row.
    if (sscanf(p.resolution, "%d*%d", &out->Width, &out->Height) != 2)
        out->Width = out->Height = 0;
    tk_hdi_resolution_check(row, &out->Width, &out->Height);
    out->FrameRate = p.fps;
    out->Bitrate = p.bitrate;
    out->KeyInterval = p.gop;
    out->BitflowType = p.bitrate_mode;
    out->EncType = enc_type(p.codec);
}

// Stores the fields of one request block that its change mask names.
void store_block(const tk_venc_param &p)
{
    // Only stream 1 is main; every other value is stored as the sub stream.
    int sel = p.stream == 1 ? kSelMain : kSelSub;
    if (p.change_mask & TK_VENC_CHG_RESOLUTION)
        tk_api_syscfg_set_video_resolution(sel, p.resolution);
    if (p.change_mask & TK_VENC_CHG_CODEC)
        tk_api_syscfg_set_video_codec(sel, tk_conv_codec_name(p.codec));
    if (p.change_mask & TK_VENC_CHG_FPS)
        tk_api_syscfg_set_video_fps(sel, p.fps);
    if (p.change_mask & TK_VENC_CHG_BITRATE)
        tk_api_syscfg_set_video_bitrate(sel, p.bitrate);
    if (p.change_mask & TK_VENC_CHG_BITRATE_MODE)
        tk_api_syscfg_set_video_bitrate_mode(sel, tk_conv_bitrate_mode_name(p.bitrate_mode));
    if (p.change_mask & TK_VENC_CHG_GOP)
        tk_api_syscfg_set_video_gop_size(sel, p.gop);
}

// The resolution text a set names: "W*H", or the label the offered list shows
// for it, of a size that row offers.
bool resolution_offered(int row, const char *text)
{
    char list[256] = "";
    // A list that cannot be read refuses every resolution.
    if (tk_hdi_resolution_list_text(row, list, sizeof list) != 0)
        return false;
    // The loop bound is the count returned by tk_conv_find_separator for the whole list.
    int count = tk_conv_find_separator(list, nullptr);
    for (int i = 0; i < count; i++) {
        char label[64] = "", plain[32] = "";
        tk_conv_resolution_split(list, i, label, sizeof label);
        int w = 0, h = 0;
        // Entries without a leading W*H size cannot match and are skipped.
        if (sscanf(label, "%d*%d", &w, &h) != 2)
            continue;
        // The size is rebuilt in plain form, so a label with text after the size also matches its
        // bare "W*H". For example, a label "1920*1080 x" matches "1920*1080".
        snprintf(plain, sizeof plain, "%d*%d", w, h);
        if (strcmp(text, label) == 0 || strcmp(text, plain) == 0)
            return true;
    }
    // The rejected text is logged to at most 40 characters.
    tk_log_error("resolution \"%.40s\" is not offered by stream row %d, refused", text, row);
    return false;
}

bool block_fits(const tk_venc_param &p)
{
    // Only fields whose change bit is set are checked. The main stream is checked against the main
    // bitrate limit and the sub stream against the sub limit.
    bool main_stream = p.stream == 1;
    const struct {
        uint8_t bit;
        tk_limit limit;
        int value;
    } numbers[] = {
        {TK_VENC_CHG_CODEC, TK_LIMIT_VIDEO_CODEC, p.codec},
        {TK_VENC_CHG_FPS, TK_LIMIT_VIDEO_FPS, p.fps},
        {TK_VENC_CHG_BITRATE, main_stream ? TK_LIMIT_VIDEO_MAIN_BITRATE : TK_LIMIT_VIDEO_SUB_BITRATE, p.bitrate},
        {TK_VENC_CHG_BITRATE_MODE, TK_LIMIT_VIDEO_RATE_MODE, p.bitrate_mode},
        {TK_VENC_CHG_GOP, TK_LIMIT_VIDEO_GOP, p.gop},
    };
    for (const auto &n : numbers)
        if ((p.change_mask & n.bit) && !tk_limit_fits(n.limit, n.value))
            return false;
    // A block without the resolution bit passes this test. Otherwise the main stream is checked
    // against row 0 and the sub stream against row 1.
    return !(p.change_mask & TK_VENC_CHG_RESOLUTION) || resolution_offered(main_stream ? 0 : 1, p.resolution);
}

} // namespace

int tk_venc_params_fit(const tk_venc_param params[2])
{
    // A null array gives 0, and both blocks must fit.
    return params && block_fits(params[0]) && block_fits(params[1]);
}

void tk_hdi_stored_stream(int sel, tk_hdi_stream_ctrl *out)
{
    // The default 0 reads the stored values, not the factory ones.
    tk_venc_param p;
    load_one(sel, 0, &p);
    to_stream_ctrl(p, sel == kSelMain ? 0 : 1, out);
}

int tk_venc_params_load(tk_venc_param params[2], int def)
{
    if (!params)
        return TK_ERR_FAIL;
    // Whatever the stream fields say, params[0] is always main and params[1] is always sub.
    load_one(kSelMain, def, &params[0]);
    load_one(kSelSub, def, &params[1]);
    return 0;
}

// The first argument is ignored; the main stream is always read.
int QZ_GetVedioMainStreamParam2(int, tk_hdi_stream_ctrl *out)
{
    if (!out)
        return TK_ERR_FAIL;
    tk_hdi_stored_stream(kSelMain, out);
    return 0;
}

int QZ_GetVedioMinStreamParam2(int, tk_hdi_stream_ctrl *out)
{
    if (!out)
        return TK_ERR_FAIL;
    tk_hdi_stored_stream(kSelSub, out);
    return 0;
}

int tk_api_venc_set(const tk_venc_param params[2])
{
    if (!params) {
        tk_log_error("!!!!!!");
        return TK_ERR_FAIL;
    }
    if (!tk_venc_params_fit(params))
        return TK_ERR_FAIL;
    tk_venc_param stored[2];
    // stored[0] holds the main stream and stored[1] the sub stream, matching the order of main_req
    // and sub_req below.
    tk_venc_params_load(stored, 0);
    tk_venc_param req[2] = {params[0], params[1]};
    // req[1] counts as main whenever req[0].stream is not 1, even when neither block names stream
    // 1.
    const tk_venc_param &main_req = req[0].stream == 1 ? req[0] : req[1];
    const tk_venc_param &sub_req = req[0].stream == 1 ? req[1] : req[0];
    // The request's codec fields are compared with the stored ones whatever the change masks say.
    bool codec_changed = main_req.codec != stored[0].codec || sub_req.codec != stored[1].codec;
    int ctrl = TK_HDI_VENC_CTRL_RECREATE;
    if (codec_changed) {
        // Both streams always share one codec; H.264 wins when either asks for it.
        int codec = main_req.codec == TK_HDI_CODEC_H264 || sub_req.codec == TK_HDI_CODEC_H264 ? TK_HDI_CODEC_H264
                                                                                              : TK_HDI_CODEC_H265;
        // Both blocks get the codec bit, so store_block writes the shared codec for each stream.
        for (tk_venc_param &p : req) {
            p.codec = codec;
            p.change_mask |= TK_VENC_CHG_CODEC;
        }
        ctrl = codec == TK_HDI_CODEC_H264 ? TK_HDI_VENC_CTRL_H264 : TK_HDI_VENC_CTRL_H265;
    }
    // main_req and sub_req refer into req, so after a codec change this logs the shared codec, not
    // the requested one.
    tk_log_info("======================== TEST  {%s_%d} %d_%d\n", __func__, __LINE__, main_req.codec, sub_req.codec);
    for (const tk_venc_param &p : req)
        store_block(p);
    // Only once everything is stored may a stream thread act on it.
    tk_hdi_venc_ctrl_set(ctrl);
    // Once the checks pass, 0 comes back before any encoder has changed.
    return 0;
}

int tk_venc_apply_current(int codec)
{
    tk_hdi_stream_ctrl main_ctrl, sub_ctrl;
    tk_hdi_stored_stream(kSelMain, &main_ctrl);
    tk_hdi_stored_stream(kSelSub, &sub_ctrl);
    // Both streams take the stored settings except the encoder type, which comes from the codec
    // argument.
    main_ctrl.EncType = sub_ctrl.EncType = enc_type(codec);
    // The result of the restart is not checked, so this always returns 0.
    tk_hdi_vi_vpss_restart(&main_ctrl, &sub_ctrl);
    return 0;
}
