// Person network stand-in. It does not look at pixels: a picture it is given is
// traced back to the chip picture it was cut from (a conversion output, or a
// place in a picture the chip handed out), and the scene's person objects inside
// that cut-out are the answer, each with the confidence the test gave it.
#include "mi_ssnn.h"
#include "misim.h"
#include "misim_internal.h"

#include <algorithm>
#include <map>

namespace misim {

namespace {

struct Net {
    MI_SSNN_Param_t param;
    MI_SSNN_Model_e model = E_MI_SSNN_MODEL_PERSON_DAY;
    MI_U32 min_area = 0, max_area = 0;
};

std::map<MI_SSNN_HANDLE, Net> &nets()
{
    static std::map<MI_SSNN_HANDLE, Net> &n = *new std::map<MI_SSNN_HANDLE, Net>; // outlives threads still running at exit
    return n;
}

Net *net(MI_SSNN_HANDLE h)
{
    auto it = nets().find(h);
    return it == nets().end() ? nullptr : &it->second;
}

} // namespace

} // namespace misim

using namespace misim;

extern "C" {

MI_S32 MI_SSNN_CreateNetwork(MI_SSNN_HANDLE *phNet, const MI_SSNN_Param_t *pstParam)
{
    MISIM_ENTER();
    if (!phNet || !pstParam)
        return MI_ERR_NULL_PTR;
    if (pstParam->u32InputWidth == 0 || pstParam->u32InputHeight == 0 || pstParam->fProbThresh < 0 ||
        pstParam->fProbThresh > 1)
        return MI_ERR_ILLEGAL_PARAM;
    static MI_SSNN_HANDLE next = 1;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    Net n;
    n.param = *pstParam;
    MI_SSNN_HANDLE h = next++;
    nets()[h] = n;
    *phNet = h;
    return MI_SUCCESS;
}

MI_S32 MI_SSNN_SelectModel(MI_SSNN_HANDLE hNet, MI_SSNN_Model_e eModel)
{
    MISIM_ENTER();
    if (eModel != E_MI_SSNN_MODEL_PERSON_DAY && eModel != E_MI_SSNN_MODEL_PERSON_NIGHT)
        return MI_ERR_ILLEGAL_PARAM;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    Net *n = net(hNet);
    if (!n)
        return MI_ERR_UNEXIST;
    n->model = eModel;
    return MI_SUCCESS;
}

MI_S32 MI_SSNN_SetAreaLimits(MI_SSNN_HANDLE hNet, MI_U32 u32MinArea, MI_U32 u32MaxArea)
{
    MISIM_ENTER();
    if (u32MaxArea && u32MinArea > u32MaxArea)
        return MI_ERR_ILLEGAL_PARAM;
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    Net *n = net(hNet);
    if (!n)
        return MI_ERR_UNEXIST;
    n->min_area = u32MinArea;
    n->max_area = u32MaxArea;
    return MI_SUCCESS;
}

MI_S32 MI_SSNN_Forward(MI_SSNN_HANDLE hNet, const MI_U8 *pu8Data, MI_U32 u32Width, MI_U32 u32Height,
                       MI_U32 u32Stride, MI_SSNN_Result_t *pstResult)
{
    MISIM_ENTER();
    if (!pu8Data || !pstResult)
        return MI_ERR_NULL_PTR;
    Net n;
    {
        std::lock_guard<std::recursive_mutex> lock(sim_mutex());
        Net *p = net(hNet);
        if (!p)
            return MI_ERR_UNEXIST;
        n = *p;
    }
    if (u32Width == 0 || u32Height == 0 || u32Width > n.param.u32InputWidth || u32Height > n.param.u32InputHeight)
        return MI_ERR_ILLEGAL_PARAM;
    Cutout c;
    size_t off;
    if (n.model == E_MI_SSNN_MODEL_PERSON_DAY) {
        if (!cutout_find(pu8Data, &c))
            c.scene = nullptr;
    } else if (FramePtr f = held_frame_at(pu8Data, &off)) {
        c = Cutout{f->scene, f->w, f->h, (int)(off % f->w), (int)(off / f->w), (int)u32Width, (int)u32Height};
    } else {
        c.scene = nullptr;
    }
    pstResult->u32Count = 0;
    if (!c.scene)
        return MI_SUCCESS; // a picture of nothing the chip knows shows nobody
    std::vector<MI_SSNN_Box_t> found;
    for (const Object &o : c.scene->objects) {
        if (o.kind != MISIM_OBJ_PERSON || o.confidence < n.param.fProbThresh)
            continue;
        int x0, y0, x1, y1;
        scene_object_rect(*c.scene, o, c.frame_w, c.frame_h, &x0, &y0, &x1, &y1);
        // In cut-out coordinates, clipped to what the cut-out shows.
        x0 = std::max(0, x0 - c.x);
        y0 = std::max(0, y0 - c.y);
        x1 = std::min((int)u32Width, x1 - c.x);
        y1 = std::min((int)u32Height, y1 - c.y);
        if (x1 <= x0 || y1 <= y0)
            continue;
        MI_U32 area = (MI_U32)((x1 - x0) * (y1 - y0));
        if ((n.min_area && area < n.min_area) || (n.max_area && area > n.max_area))
            continue;
        found.push_back(MI_SSNN_Box_t{x0, y0, x1, y1, o.confidence, 1});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const MI_SSNN_Box_t &a, const MI_SSNN_Box_t &b) { return a.fProb > b.fProb; });
    // Every person found, up to what the result holds: the caller cuts the list
    // to what it uses (the result count it passes is not a limit here).
    if (found.size() > MI_SSNN_MAX_RESULTS)
        found.resize(MI_SSNN_MAX_RESULTS);
    std::copy(found.begin(), found.end(), pstResult->astBox);
    pstResult->u32Count = (MI_U32)found.size();
    return MI_SUCCESS;
}

MI_S32 MI_SSNN_ReleaseNetwork(MI_SSNN_HANDLE hNet)
{
    MISIM_ENTER();
    std::lock_guard<std::recursive_mutex> lock(sim_mutex());
    return nets().erase(hNet) ? MI_SUCCESS : MI_ERR_UNEXIST;
}

} // extern "C"
