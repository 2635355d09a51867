// The pool of parameter blocks. Dispatching threads (the cloud's, the viewers',
// the RTSP playback side) claim blocks at the same time, and "sm" gives them
// back, so the in-use flag is the only word touched by both sides without a hand
// over: it is claimed with an atomic exchange and given back with a release store
// after the rest of the block was cleared.
#include "tk_app_dispatch.h"
#include "tk_app_dispatch_internal.h"

#include "tk_log.h"
#include "tk_os.h"

#include <cstddef>
#include <cstring>

namespace {

tk_app_msg_param pool[TK_APP_MSG_PARAM_POOL];
// Whether a block's body is a timer body that owns a list. Written by the claimer
// before the block is posted and read by whoever gives it back; the post and the
// in-use flag order the two.
bool holds_timers[TK_APP_MSG_PARAM_POOL];

// The pool index of a block, or -1 for a pointer that is not one of the blocks.
int pool_index(const tk_app_msg_param *block)
{
    uintptr_t at = (uintptr_t)block, first = (uintptr_t)pool;
    if (!block || at < first || at >= first + sizeof pool || (at - first) % sizeof pool[0])
        return -1;
    return (int)((at - first) / sizeof pool[0]);
}

// Everything but the in-use flag.
void clear_contents(tk_app_msg_param *block)
{
    const size_t flag_end = offsetof(tk_app_msg_param, in_use) + sizeof block->in_use;
    memset(reinterpret_cast<char *>(block) + flag_end, 0, sizeof *block - flag_end);
}

} // namespace

tk_app_msg_param *tk_app_msg_param_alloc(void)
{
    for (int i = 0; i < TK_APP_MSG_PARAM_POOL; i++) {
        if (__atomic_exchange_n(&pool[i].in_use, 1, __ATOMIC_ACQUIRE) == 0) {
            tk_log_info("start send msg i::%d", i);
            clear_contents(&pool[i]);
            holds_timers[i] = false;
            return &pool[i];
        }
    }
    tk_log_error("no enough msg number to use");
    return nullptr;
}

void tk_app_msg_param_free(tk_app_msg_param *block)
{
    if (!block)
        return;
    int i = pool_index(block);
    if (i < 0) {
        tk_log_error("tk_app_msg_param_free: %p is not a parameter block", (void *)block);
        return;
    }
    clear_contents(block);
    holds_timers[i] = false;
    __atomic_store_n(&block->in_use, 0, __ATOMIC_RELEASE);
}

void tk_app_msg_param_release(tk_app_msg_param *block)
{
    int i = pool_index(block);
    if (i >= 0 && holds_timers[i])
        tk_list_destroy_all(block->body.timer.timers);
    tk_app_msg_param_free(block);
}

int tk_app_msg_param_in_use(void)
{
    int n = 0;
    for (tk_app_msg_param &block : pool)
        n += __atomic_load_n(&block.in_use, __ATOMIC_ACQUIRE) != 0;
    return n;
}

void tk_app_msg_param_own_timers(tk_app_msg_param *block)
{
    int i = pool_index(block);
    if (i >= 0)
        holds_timers[i] = true;
}
