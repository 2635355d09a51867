// The stream sizes the camera offers: per stream row (0 main, 1 and 2 sub) and
// size class, six entries of which the first is the class's default.
#include "tk_hdi_venc.h"

#include "tk_conv.h"
#include "tk_log.h"
#include "tk_os.h"

#include <cstring>

namespace {

struct res_entry {
    int width, height;
    int disabled;
};

const int kClasses = 7; // classes 2..6 are used
const int kEntriesPerClass = 6;

#define RES_OFF {0, 0, 1}
const res_entry kMain[kClasses][kEntriesPerClass] = {
    {},
    {},
    {{1280, 720, 0}, {704, 576, 0}, {704, 288, 0}, {352, 288, 0}, RES_OFF, RES_OFF},
    {{1280, 960, 0}, {1280, 720, 0}, {704, 576, 0}, {704, 288, 0}, RES_OFF, RES_OFF},
    {{1920, 1080, 0}, {1280, 960, 0}, {1280, 720, 0}, {704, 576, 0}, RES_OFF, RES_OFF},
    {{2304, 1296, 0}, {1920, 1080, 0}, {1280, 960, 0}, {1280, 720, 0}, RES_OFF, RES_OFF},
    {{2560, 1440, 0}, {2304, 1296, 0}, {1920, 1080, 0}, {1280, 960, 0}, {1280, 720, 0}, RES_OFF},
};
// The sub stream's default is the 640*360 the camera offers; the encoder codes it
// in 16-row blocks (368 rows) and signals the last 8 as cropped. 640x368, now
// disabled, is still accepted for settings stored before.
const res_entry kSub[kEntriesPerClass] = {{640, 360, 0}, {352, 288, 0}, {320, 240, 0},
                                          {640, 368, 1}, RES_OFF,      RES_OFF};
#undef RES_OFF

// The class of a requested size is read from the size itself.
int size_class(int width, int height)
{
    if (width == 1280)
        return height == 720 ? 2 : height == 960 ? 3 : 5;
    if (width == 1920)
        return 4;
    if (width == 2560)
        return 6;
    return 5;
}

const res_entry *class_entries(int row, int cls)
{
    return row == 0 ? kMain[cls] : kSub; // the sub rows are alike in every class
}

} // namespace

int tk_hdi_resolution_check(int row, int *width, int *height)
{
    if (row < 0 || row > 2 || !width || !height)
        return -1;
    const res_entry *e = class_entries(row, size_class(*width, *height));
    for (int i = 0; i < 4; i++)
        if (e[i].width == *width && e[i].height == *height)
            return 0;
    *width = e[0].width;
    *height = e[0].height;
    return -1;
}

int tk_hdi_resolution_list_text(int row, char *buffer, size_t size)
{
    if (!buffer)
        return TK_ERR_PARAM;
    if (row < 0 || row > 2 || size == 0)
        return TK_ERR_FAIL;
    memset(buffer, 0, size);
    const res_entry *e = class_entries(row, 5);
    int listed = 0;
    for (int i = 0; i < kEntriesPerClass; i++) {
        if (e[i].disabled)
            continue;
        char item[64];
        tk_conv_resolution_label(e[i].width, e[i].height, item, sizeof item);
        size_t used = strlen(buffer), add = strlen(item) + 1;
        if (used + add >= size) {
            tk_log_error("buffer is too small");
            break;
        }
        memcpy(buffer + used, item, add - 1);
        buffer[used + add - 1] = ',';
        listed++;
    }
    return listed ? 0 : TK_ERR_FAIL;
}
