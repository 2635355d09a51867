// Media memory for the image engine: buffers from the heap "mma_heap_name0",
// mapped cached, and the image records built on them.
#pragma once

#include "mi_ive.h"

#include <cstdint>

extern "C" {

// size bytes: 0, or the chip's code (nothing is left allocated).
int tk_hdi_mma_alloc(uint32_t size, MI_PHY *phys, void **virt);
// Ignores a null or empty buffer.
void tk_hdi_mma_free(MI_PHY phys, void *virt, uint32_t size);

// An image of type with stride and height: its buffers by type (see the size
// table in tk_hdi_mma.cpp). 0, 0xa0002003 for a type it cannot hold, 0xa000200c
// when memory ran out (what was taken is freed).
int ModuleTest_AllocateImage(MI_IVE_Image_t *image, MI_IVE_ImageType_e type, uint16_t stride, uint16_t width,
                             uint16_t height);
// Frees the image's buffers and clears the record; 0.
int ModuleTest_FreeImage(MI_IVE_Image_t *image);

} // extern "C"
