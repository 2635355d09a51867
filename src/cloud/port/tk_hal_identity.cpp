// The device identity the kit reports, from the settings store.
#include "tk_hal.h"

#include "tk_syscfg_keys.h"

#include <cstring>

extern "C" {

typedef int (*hal_text_getter)(char *buf, int len);

// Copies the setting (at most 64 characters); an unset value gives "".
static int hal_identity(hal_text_getter get, char *buf)
{
    buf[0] = '\0';
    if (get(buf, TK_HAL_ID_LEN + 1) != 0)
        buf[0] = '\0';
    buf[TK_HAL_ID_LEN] = '\0';
    return (int)strlen(buf);
}

int tk_hal_get_partner_id(char *buf) { return hal_identity(tk_api_syscfg_get_ro_product_manufacturer, buf); }
int tk_hal_get_module_id(char *buf) { return hal_identity(tk_api_syscfg_get_ro_product_model_ver, buf); }
int tk_hal_get_firmware_version(char *buf) { return hal_identity(tk_api_syscfg_get_ro_product_sw_ver, buf); }

char *tk_hal_get_chip_id(char *buf)
{
    hal_identity(tk_api_syscfg_get_ro_product_chip, buf);
    return buf;
}

} // extern "C"
