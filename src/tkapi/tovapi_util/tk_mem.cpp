// Memory wrappers; exported from the programs so that loaded code can share them.
#include "tk_os.h"
#include "tk_log.h"

#include <cstdlib>

void *tk_mem_malloc(size_t size)
{
    if (size == 0) {
        tk_log_error("Param Err");
        return nullptr;
    }
    return malloc(size);
}

void *tk_mem_realloc(void *block, size_t size)
{
    if (size == 0) {
        tk_log_error("Param Err");
        return nullptr;
    }
    return realloc(block, size);
}

void tk_mem_free(void *block)
{
    free(block);
}
