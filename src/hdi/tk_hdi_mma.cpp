// Media memory and image-engine images on it.
#include "tk_hdi_mma.h"

#include "mi_sys.h"
#include "tk_log.h"

#include <cstring>

namespace {

// Every allocation in this file draws from this one heap name, passed to MI_SYS_MMA_Alloc.
const char kHeap[] = "mma_heap_name0";
// Returned by ModuleTest_AllocateImage for a null record or a type missing from kLayouts.
const int kFormatNotSupported = (int)0xa0002003;
// Returned by ModuleTest_AllocateImage when any plane cannot be allocated, in place of the chip's
// own code.
const int kNoMemory = (int)0xa000200c;

// Buffer layout of an image type: how many planes and each one's size in
// units of stride x height (num / den).
struct image_layout {
    MI_IVE_ImageType_e type;
    int planes;
    // Plane i takes stride x height x num[i] / den[i] bytes. For YUV420SP at stride 352 and height
    // 288, plane 0 is 101376 bytes and plane 1 is 101376 / 2 = 50688. The num entries past the
    // listed planes are zero.
    int num[3], den[3];
};
const image_layout kLayouts[] = {
    {E_MI_IVE_IMAGE_TYPE_U8C1, 1, {1}, {1, 1, 1}},
    {E_MI_IVE_IMAGE_TYPE_S8C1, 1, {1}, {1, 1, 1}},
    {E_MI_IVE_IMAGE_TYPE_YUV420SP, 2, {1, 1}, {1, 2, 1}},
    {E_MI_IVE_IMAGE_TYPE_YUV422SP, 2, {1, 1}, {1, 1, 1}},
    {E_MI_IVE_IMAGE_TYPE_S16C1, 1, {2}, {1, 1, 1}},
    {E_MI_IVE_IMAGE_TYPE_U16C1, 1, {2}, {1, 1, 1}},
    {E_MI_IVE_IMAGE_TYPE_U8C3_PACKAGE, 1, {3}, {1, 1, 1}},
    {E_MI_IVE_IMAGE_TYPE_U8C3_PLANAR, 3, {1, 1, 1}, {1, 1, 1}},
    {E_MI_IVE_IMAGE_TYPE_S32C1, 1, {4}, {1, 1, 1}},
    {E_MI_IVE_IMAGE_TYPE_U32C1, 1, {4}, {1, 1, 1}},
    {E_MI_IVE_IMAGE_TYPE_S64C1, 1, {8}, {1, 1, 1}},
    {E_MI_IVE_IMAGE_TYPE_U64C1, 1, {8}, {1, 1, 1}},
};

// Linear search. nullptr for an unlisted type, which ModuleTest_AllocateImage rejects and
// plane_size turns into 0.
const image_layout *layout_of(MI_IVE_ImageType_e type)
{
    for (const image_layout &l : kLayouts)
        if (l.type == type)
            return &l;
    return nullptr;
}

uint32_t plane_size(const MI_IVE_Image_t &img, int i)
{
    const image_layout *l = layout_of(img.eType);
    // Every plane uses the stride of plane 0. A slot past the type's planes has num 0 and so gets
    // size 0, which ModuleTest_FreeImage relies on when it walks all three slots.
    return l ? (uint32_t)img.azu16Stride[0] * img.u16Height * l->num[i] / l->den[i] : 0;
}

} // namespace

extern "C" {

int tk_hdi_mma_alloc(uint32_t size, MI_PHY *phys, void **virt)
{
    // On failure nothing is held yet, so the chip's code is returned as it is.
    MI_S32 r = MI_SYS_MMA_Alloc(kHeap, size, phys);
    if (r != MI_SUCCESS) {
        tk_log_error("can't allocate from MI SYS (size: %d, ret: %d)", (int)size, (int)r);
        return r;
    }
    r = MI_SYS_Mmap(*phys, size, virt, 1);
    if (r != MI_SUCCESS) {
        tk_log_error("can't map memory from MI SYS (phys: 0x%llx, size: %d, ret: %d)", (unsigned long long)*phys,
                     (int)size, (int)r);
        // The block is given back when mapping fails, so a failed call leaves nothing allocated.
        MI_SYS_MMA_Free(*phys);
        return r;
    }
    return 0;
}

void tk_hdi_mma_free(MI_PHY phys, void *virt, uint32_t size)
{
    // This also covers the unused slots ModuleTest_FreeImage passes, which have a null address and
    // size 0.
    if (!virt || size == 0)
        return;
    tk_log_debug("free memory to MI SYS (phys: 0x%p, virt: %p, size: %d)\n", (void *)(uintptr_t)phys, virt,
                 (int)size);
    // Unmapping comes before the free. Both are attempted even if the first fails.
    if (MI_SYS_Munmap(virt, size) != MI_SUCCESS)
        tk_log_error("error occurs when free MI_SYS_Munmap buffer to MI SYS");
    if (MI_SYS_MMA_Free(phys) != MI_SUCCESS)
        tk_log_error("error occurs when free MI_SYS_MMA_Free buffer to MI SYS");
}

int ModuleTest_AllocateImage(MI_IVE_Image_t *image, MI_IVE_ImageType_e type, uint16_t stride, uint16_t width,
                             uint16_t height)
{
    const image_layout *l = layout_of(type);
    if (!image || !l) {
        tk_log_error("Format is not support!!");
        return kFormatNotSupported;
    }
    // The record is cleared first so that slots not filled below keep zero addresses for
    // ModuleTest_FreeImage.
    memset(image, 0, sizeof *image);
    image->eType = type;
    image->u16Width = width;
    image->u16Height = height;
    for (int i = 0; i < l->planes; i++)
        image->azu16Stride[i] = stride;
    for (int i = 0; i < l->planes; i++) {
        void *virt = nullptr;
        // plane_size reads eType, stride and height, so they must be set before this call.
        int r = tk_hdi_mma_alloc(plane_size(*image, i), &image->aphyPhyAddr[i], &virt);
        if (r != 0) {
            tk_log_error("can't MI_SYS_AllocateMemory [%s_%d] ret: %d)", "ModuleTest_AllocateImage", __LINE__, r);
            // The failed slot is zeroed so the clean-up below skips it.
            image->aphyPhyAddr[i] = 0;
            // Frees the planes taken so far and clears the whole record.
            ModuleTest_FreeImage(image);
            return kNoMemory;
        }
        image->apu8VirAddr[i] = (MI_U8 *)virt;
    }
    return 0;
}

int ModuleTest_FreeImage(MI_IVE_Image_t *image)
{
    if (!image)
        return 0;
    for (int i = 0; i < 3; i++)
        tk_hdi_mma_free(image->aphyPhyAddr[i], image->apu8VirAddr[i], plane_size(*image, i));
    // The cleared record makes a second call a no-op, since every slot then has a null address.
    memset(image, 0, sizeof *image);
    return 0;
}

} // extern "C"
