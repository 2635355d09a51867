// Buffer ring: a bounded first-in first-out ring of pointers whose size is a
// power of two, so positions wrap with a mask. The owner serialises the calls.
#include "libos.h"

#include <new>

namespace {

struct brc_ring {
    void **slots;
    unsigned mask;
    unsigned head; // next to take
    unsigned tail; // next to fill
    brc_release_fn release;
    void *release_ctx;
};

} // namespace

void *brc_init(int order)
{
    if (order < 1 || order > 20)
        return nullptr;
    auto *r = new (std::nothrow) brc_ring{};
    if (!r)
        return nullptr;
    unsigned size = 1u << order;
    r->slots = new (std::nothrow) void *[size];
    if (!r->slots) {
        delete r;
        return nullptr;
    }
    r->mask = size - 1;
    return r;
}

void brc_deinit(void *ring)
{
    auto *r = static_cast<brc_ring *>(ring);
    if (!r)
        return;
    void *item;
    while (brc_get(r, &item) == 0)
        if (r->release)
            r->release(item, r->release_ctx);
    delete[] r->slots;
    delete r;
}

void brc_set_release(void *ring, brc_release_fn fn, void *ctx)
{
    auto *r = static_cast<brc_ring *>(ring);
    if (!r)
        return;
    r->release = fn;
    r->release_ctx = ctx;
}

int brc_put(void *ring, void *item)
{
    auto *r = static_cast<brc_ring *>(ring);
    if (!r || r->tail - r->head > r->mask)
        return -1;
    r->slots[r->tail++ & r->mask] = item;
    return 0;
}

int brc_get(void *ring, void **item)
{
    auto *r = static_cast<brc_ring *>(ring);
    if (!r || r->head == r->tail)
        return -1;
    *item = r->slots[r->head++ & r->mask];
    return 0;
}

int brc_count(void *ring)
{
    auto *r = static_cast<brc_ring *>(ring);
    return r ? (int)(r->tail - r->head) : -1;
}

int brc_capacity(void *ring)
{
    auto *r = static_cast<brc_ring *>(ring);
    return r ? (int)(r->mask + 1) : -1;
}
