// The result of one tovupgrade run: 1 at start, set by the first failure, written
// into /tmp/update_info as "errcode" at the end.
#pragma once

extern "C" {

enum upgrade_result {
    UPGRADE_SUCCESS = 1,
    UPGRADE_GET_PARAMS_FAILED = 2,
    UPGRADE_SET_PARAMS_FAILED = 3,
    UPGRADE_MEMORY_ERROR = 4,
    UPGRADE_NO_PROFILE = 5,
    UPGRADE_GET_IMG_INFO_FAILED = 6,
    UPGRADE_NO_BIN = 7,
    UPGRADE_MODEL_ERROR = 8,
    UPGRADE_HW_ERROR = 9,
    UPGRADE_SW_LATEST = 10,
    UPGRADE_OPEN_IMAGE_FAILED = 11,
    UPGRADE_MD5_FAILED = 12,
    UPGRADE_MD5_MISMATCH = 13,
    UPGRADE_WRITE_FAILED = 14,
    UPGRADE_ILLEGAL_IMAGE = 15,
    UPGRADE_DOWNLOAD_FAILED = 16,
    UPGRADE_PARA_ERROR = 17,
    UPGRADE_SHM_ATTACH_FAILED = 18,
    UPGRADE_SHM_SIZE_FAILED = 19,
};

void upgrade_set_result(int code);
int upgrade_get_result(void);
// A new copy of the code's text (free it with free()).
char *upgrade_result_text(int code);

} // extern "C"
