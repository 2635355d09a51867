// Rate control of the stream channels at run time: maximum bitrate, QP bounds
// and GOP. Each setter reads the channel's attributes and rate-control
// parameters, changes what it sets and writes both back.
#include "tk_hdi_media_internal.h"
#include "tk_hdi_venc.h"

#include "mi_venc.h"
#include "tk_log.h"
#include "tk_os.h"

namespace {

// The VBR settings are split between the channel attributes and the rate-control parameters, so
// both are read and written together.
struct rc_state {
    MI_VENC_ChnAttr_t attr;
    MI_VENC_RcParam_t rc;

    // Any other type is handled through the H.265 members.
    bool h264() const { return attr.stVeAttr.eType == E_MI_VENC_MODTYPE_H264E; }
    MI_VENC_AttrVbr_t &vbr() { return h264() ? attr.stRcAttr.stAttrH264Vbr : attr.stRcAttr.stAttrH265Vbr; }
    MI_VENC_ParamVbr_t &param() { return h264() ? rc.stParamH264Vbr : rc.stParamH265Vbr; }
};

// Channel 0 is the fixed-QP JPEG channel and has no VBR settings.
bool stream_chn(int chn) { return chn == 1 || chn == 2; }

int failed(const char *call, MI_S32 ret)
{
    tk_log_error("!!!!!!!!!!!!! %s faield with %#x!\n", call, (unsigned)ret);
    return TK_ERR_FAIL;
}

int rc_read(int chn, rc_state &s)
{
    MI_S32 ret = MI_VENC_GetChnAttr((MI_U32)chn, &s.attr);
    if (ret != MI_SUCCESS)
        return failed("MI_VENC_GetChnAttr", ret);
    ret = MI_VENC_GetRcParam((MI_U32)chn, &s.rc);
    if (ret != MI_SUCCESS)
        return failed("MI_VENC_GetRcParam", ret);
    return 0;
}

// Attributes are written first; if that fails, the rate-control parameters are not written.
int rc_write(int chn, const rc_state &s)
{
    MI_S32 ret = MI_VENC_SetChnAttr((MI_U32)chn, &s.attr);
    if (ret != MI_SUCCESS)
        return failed("MI_VENC_SetChnAttr", ret);
    ret = MI_VENC_SetRcParam((MI_U32)chn, &s.rc);
    if (ret != MI_SUCCESS)
        return failed("MI_VENC_SetRcParam", ret);
    return 0;
}

// Example: 0 or 60 give the fallback, while 40 stays 40.
unsigned qp_or(unsigned qp, unsigned fallback) { return qp >= 1 && qp <= 51 ? qp : fallback; }

} // namespace

int tk_hdi_venc_set_bitrate(int chn, int kbps)
{
    if (!stream_chn(chn))
        return TK_ERR_FAIL;
    // Unlike tk_hdi_stream_sanitise there is no sensor-type case: a wired link gives 1536,
    // anything else 921.
    if (kbps < 16 || kbps > 2048)
        kbps = tk_hdi_net_type_get() == 1 ? 1536 : 921;
    rc_state s;
    if (rc_read(chn, s) != 0)
        return TK_ERR_FAIL;
    // An unchanged rate returns TK_ERR_FAIL, so a failure can also mean there was nothing to do.
    if (s.vbr().u32MaxBitRate == (MI_U32)kbps * 1024) {
        tk_log_error("same bit h265\n");
        return TK_ERR_FAIL;
    }
    s.vbr().u32MaxBitRate = (MI_U32)kbps * 1024;
    return rc_write(chn, s);
}

int tk_hdi_venc_set_rc(int chn, unsigned max_qp, unsigned min_qp, unsigned max_iqp, unsigned min_iqp)
{
    if (!stream_chn(chn))
        return TK_ERR_FAIL;
    max_qp = qp_or(max_qp, 48);
    min_qp = qp_or(min_qp, 30);
    max_iqp = qp_or(max_iqp, 48);
    min_iqp = qp_or(min_iqp, 30);
    // Example: min 40 with max 35 resets both to 48 and 30; the I-frame pair is checked on its
    // own.
    if (min_qp >= max_qp) {
        max_qp = 48;
        min_qp = 30;
    }
    if (min_iqp >= max_iqp) {
        max_iqp = 48;
        min_iqp = 30;
    }
    rc_state s;
    if (rc_read(chn, s) != 0)
        return TK_ERR_FAIL;
    MI_VENC_AttrVbr_t &v = s.vbr();
    MI_VENC_ParamVbr_t &p = s.param();
    // Unchanged bounds are logged with prefix 1 for H.265, 2 for H.264 and 3 for any other type,
    // and return TK_ERR_FAIL.
    if (v.u32MaxQp == max_qp && v.u32MinQp == min_qp && p.u32MaxIQp == max_iqp && p.u32MinIQp == min_iqp) {
        const char *fmt = s.attr.stVeAttr.eType == E_MI_VENC_MODTYPE_H265E ? "1same [%u-%u-%u-%u]\n"
                          : s.h264()                                      ? "2same [%u-%u-%u-%u]\n"
                                                                          : "3same [%u-%u-%u-%u]\n";
        tk_log_info(fmt, max_qp, min_qp, max_iqp, min_iqp);
        return TK_ERR_FAIL;
    }
    v.u32MaxQp = max_qp;
    v.u32MinQp = min_qp;
    p.u32MaxIQp = max_iqp;
    p.u32MinIQp = min_iqp;
    return rc_write(chn, s);
}

int tk_hdi_venc_set_rc_daynight(int chn, int gop)
{
    if (!stream_chn(chn))
        return TK_ERR_FAIL;
    rc_state s;
    if (rc_read(chn, s) != 0)
        return TK_ERR_FAIL;
    // There is no equality check here, so the channel is always written; out-of-range GOPs such as
    // 0 or 250 become 100.
    s.vbr().u32Gop = (MI_U32)(gop >= 1 && gop <= 200 ? gop : 100);
    return rc_write(chn, s);
}
