// The detection state record and the cell masks.
#include "tk_api_ai_state.h"

#include <cstring>
#include <mutex>
#include <type_traits>

namespace {

tk_ai_state g_state;
std::mutex mask_mu;
char g_masks[TK_AI_MASK_KINDS][TK_AI_CELL_COUNT + 1];

template <typename T>
void zero_words(T &part)
{
    // Every member of the parts is an atomic int (or a pair of them).
    static_assert(std::is_standard_layout<T>::value && sizeof(T) % sizeof(std::atomic<int>) == 0, "words only");
    // The part is cleared as an array of atomic ints, one store per word, without the mask lock,
    // so a reader may see a part that is only partly cleared.
    auto *w = reinterpret_cast<std::atomic<int> *>(&part);
    for (size_t i = 0; i < sizeof(T) / sizeof(std::atomic<int>); i++)
        w[i].store(0);
}

} // namespace

tk_ai_state &tk_ai_state_get(void)
{
    return g_state;
}

void tk_ai_state_clear(void)
{
    zero_words(g_state.md);
    zero_words(g_state.hd);
    zero_words(g_state.line);
    zero_words(g_state.rect);
    zero_words(g_state.vg);
    zero_words(g_state.od);
    std::lock_guard<std::mutex> lock(mask_mu);
    // Each mask becomes TK_AI_CELL_COUNT '0' characters and a NUL, the unwatched state that
    // tk_ai_mask_copy hands out.
    for (auto &m : g_masks) {
        memset(m, '0', TK_AI_CELL_COUNT);
        m[TK_AI_CELL_COUNT] = '\0';
    }
}

void tk_ai_mask_set(int kind, const char *cells)
{
    char mask[TK_AI_CELL_COUNT + 1];
    // Decoding happens before the lock is taken, so the lock covers only the copy; kind indexes
    // g_masks unchecked and must be one of the TK_AI_MASK kinds below TK_AI_MASK_KINDS.
    tk_api_ai_cells_decode(cells, mask);
    std::lock_guard<std::mutex> lock(mask_mu);
    memcpy(g_masks[kind], mask, sizeof mask);
}

void tk_ai_mask_copy(int kind, char *out)
{
    std::lock_guard<std::mutex> lock(mask_mu);
    memcpy(out, g_masks[kind], TK_AI_CELL_COUNT + 1);
}
