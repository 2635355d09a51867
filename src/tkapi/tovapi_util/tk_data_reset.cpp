// The data-partition writers' stop hooks: a fixed table filled by compare and
// swap, so modules may register from any thread without a lock.
#include "tk_data_reset.h"
#include "tk_os.h"

#include <atomic>

namespace {

std::atomic<tk_data_reset_hook> hooks[TK_DATA_RESET_HOOKS];

} // namespace

int tk_data_reset_hook_add(tk_data_reset_hook hook)
{
    if (!hook)
        return TK_ERR_PARAM;
    for (auto &slot : hooks) {
        tk_data_reset_hook seen = nullptr;
        if (slot.compare_exchange_strong(seen, hook) || seen == hook)
            return TK_OK;
    }
    return TK_ERR_FAIL;
}

void tk_data_reset_hooks_run(void)
{
    for (auto &slot : hooks)
        if (tk_data_reset_hook hook = slot.load())
            hook();
}
