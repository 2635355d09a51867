// Firmware persistence: the kit's image pieces go into the hand-over segment.
#include "tk_hal.h"

#include "tk_upgrade_handover.h"

extern "C" {

int tk_hal_firmware_persistence_start(void) { return shm_image_attach(); }

int tk_hal_firmware_persistence_write(const char *data, unsigned length)
{
    // A refused piece fails the download rather than handing over a cut image.
    return shm_image_append(data, length) == 0 ? 0 : -1;
}

int tk_hal_firmware_persistence_stop(void) { return shm_image_finish() == 0 ? 0 : -1; }

} // extern "C"
