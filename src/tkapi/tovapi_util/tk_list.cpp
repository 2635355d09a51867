// Circular doubly linked list around a sentinel head, and a pool of nodes.
#include "tk_list.h"
#include "tk_os.h"

#include <cstring>

namespace {

// The head's embedded link is the sentinel: an empty list points it at itself, and every walk
// stops when it comes back to it.
tk_list_node *sentinel(tk_list *head)
{
    return &head->link;
}

// Splices node in just before position; node's old links are overwritten, so it must not be in any
// list at the time.
void link_before(tk_list_node *node, tk_list_node *position)
{
    node->next = position;
    node->prev = position->prev;
    position->prev->next = node;
    position->prev = node;
}

// A node goes back through the head's free function when one was given, else through tk_mem_free;
// a NULL head also takes tk_mem_free.
void node_release(tk_list *head, tk_list_node *node)
{
    if (head && head->free)
        head->free(node);
    else
        tk_mem_free(node);
}

void list_init(tk_list *head, int maximum, tk_list_alloc_fn alloc, tk_list_free_fn free_fn)
{
    memset(head, 0, sizeof *head);
    head->link.next = head->link.prev = &head->link;
    head->maximum = maximum;
    head->alloc = alloc;
    head->free = free_fn;
}

} // namespace

tk_list *tk_list_create(int maximum)
{
    tk_list *head = static_cast<tk_list *>(tk_mem_malloc(sizeof(tk_list)));
    if (head)
        list_init(head, maximum, nullptr, nullptr);
    return head;
}

tk_list *tk_list_create_ex(int maximum, tk_list_alloc_fn alloc, tk_list_free_fn free_fn)
{
    if (!alloc)
        return nullptr;
    // The head comes from alloc, and tk_list_destroy later hands it to free_fn, or to tk_mem_free
    // when free_fn is NULL.
    tk_list *head = static_cast<tk_list *>(alloc(sizeof(tk_list)));
    if (head)
        list_init(head, maximum, alloc, free_fn);
    return head;
}

// Frees only the head; linked nodes are left alone, so tk_list_destroy_all clears the list before
// calling this.
void tk_list_destroy(tk_list *head)
{
    if (!head)
        return;
    if (head->free)
        head->free(head);
    else
        tk_mem_free(head);
}

void tk_list_destroy_all(tk_list *head)
{
    if (!head)
        return;
    tk_list_node *end = sentinel(head);
    // Data is freed with tk_mem_free whatever allocator the list uses, so it must have come from
    // tk_mem_malloc.
    for (tk_list_node *n = end->next; n != end; n = n->next)
        tk_mem_free(n->data);
    tk_list_clear(head);
    tk_list_destroy(head);
}

void tk_list_clear(tk_list *head)
{
    if (!head)
        return;
    tk_list_node *end = sentinel(head);
    for (tk_list_node *n = end->next; n != end;) {
        // next is read before n is released, because n's memory is gone afterwards.
        tk_list_node *next = n->next;
        node_release(head, n);
        n = next;
    }
    end->next = end->prev = end;
    head->count = 0;
}

// Returns 0 on success and 1 for a NULL head or a failed allocation; a NULL node is replaced by
// one from tk_list_node_alloc.
int list_append_data(tk_list *head, tk_list_node *node, void *data)
{
    if (!head)
        return 1;
    if (!node) {
        node = tk_list_node_alloc(head, data);
        if (!node)
            return 1;
    }
    tk_list_append_node(node, head);
    return 0;
}

void tk_list_append_node(tk_list_node *node, tk_list *head)
{
    tk_list_insert_before(head, node, nullptr);
}

void tk_list_insert_before(tk_list *head, tk_list_node *node, tk_list_node *position)
{
    if (!head || !node)
        return;
    // A NULL position means the sentinel, so the node goes to the end of the list.
    link_before(node, position ? position : sentinel(head));
    head->count++;
}

tk_list_node *tk_list_unlink(tk_list *head, tk_list_node *node)
{
    // A node with a NULL next is treated as already unlinked, so unlinking it twice leaves count
    // right; the node is returned for the caller to release.
    if (!head || !node || node == sentinel(head) || !node->next)
        return node;
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->next = node->prev = nullptr;
    head->count--;
    return node;
}

int tk_list_remove_data(tk_list *head, const void *data)
{
    if (!head)
        return 1;
    tk_list_node *end = sentinel(head);
    for (tk_list_node *n = end->next; n != end; n = n->next) {
        if (n->data == data) {
            node_release(head, tk_list_unlink(head, n));
            return 0;
        }
    }
    return 1;
}

tk_list_node *tk_list_find(tk_list *head, const void *key, tk_list_compare_fn compare)
{
    if (!head || !compare)
        return nullptr;
    tk_list_node *end = sentinel(head);
    for (tk_list_node *n = end->next; n != end; n = n->next)
        if (compare(n->data, key) == 0)
            return n;
    return nullptr;
}

// Selection sort by relinking nodes: compare returns exactly 1 when its first argument belongs
// after the second, and the smallest remaining node is moved before position. E.g. 3,1,2: 1 moves
// before 3, then 2 moves before 3, then 3 stays and the walk ends. Only a strict 1 replaces the
// candidate, so equal nodes keep their order.
void tk_list_sort(tk_list *head, tk_list_compare_fn compare)
{
    if (!head || !compare || head->count < 2)
        return;
    tk_list_node *end = sentinel(head);
    tk_list_node *position = end->next;
    while (position != end) {
        tk_list_node *candidate = position;
        for (tk_list_node *r = position->next; r != end; r = r->next)
            if (compare(candidate->data, r->data) == 1)
                candidate = r;
        // position advances only when it already holds the smallest node; otherwise it stays,
        // because the moved node now sits before it.
        if (candidate == position) {
            position = position->next;
            continue;
        }
        // The candidate takes this place; the displaced node is the next position.
        candidate->prev->next = candidate->next;
        candidate->next->prev = candidate->prev;
        link_before(candidate, position);
    }
}

tk_list_node *tk_list_first(tk_list *head)
{
    if (!head || head->link.next == sentinel(head))
        return nullptr;
    return head->link.next;
}

// Returns NULL after the last node, so a walk with first and next never yields the sentinel.
tk_list_node *tk_list_next(tk_list *head, tk_list_node *node)
{
    if (!head || !node || node->next == sentinel(head))
        return nullptr;
    return node->next;
}

void *tk_list_node_data(tk_list_node *node)
{
    return node ? node->data : nullptr;
}

tk_list_node *tk_list_node_new(void *data)
{
    tk_list_node *node = static_cast<tk_list_node *>(tk_mem_malloc(sizeof(tk_list_node)));
    if (node) {
        node->next = node->prev = nullptr;
        node->data = data;
    }
    return node;
}

tk_list_node *tk_list_node_alloc(tk_list *head, void *data)
{
    if (!head || !head->alloc)
        return tk_list_node_new(data);
    tk_list_node *node = static_cast<tk_list_node *>(head->alloc(sizeof(tk_list_node)));
    if (node) {
        node->next = node->prev = nullptr;
        node->data = data;
    }
    return node;
}

// Always uses tk_mem_free, ignoring any list's free function, so it fits nodes made by
// tk_list_node_new.
void tk_list_node_delete(tk_list_node *node)
{
    tk_mem_free(node);
}

void tk_list_node_free(tk_list *head, tk_list_node *node)
{
    if (node)
        node_release(head, node);
}

tk_list_pool *tk_list_pool_create(int count)
{
    if (count <= 0)
        return nullptr;
    tk_list_pool *pool = static_cast<tk_list_pool *>(tk_mem_malloc(sizeof(tk_list_pool)));
    if (!pool)
        return nullptr;
    pool->nodes = static_cast<tk_list_node *>(tk_mem_malloc(sizeof(tk_list_node) * (size_t)count));
    if (!pool->nodes) {
        tk_mem_free(pool);
        return nullptr;
    }
    // All nodes start chained through next into the free chain, and the last one ends it with
    // NULL.
    for (int i = 0; i < count; i++)
        pool->nodes[i] = tk_list_node{i + 1 < count ? &pool->nodes[i + 1] : nullptr, nullptr, nullptr};
    pool->free_chain = pool->nodes;
    pool->count = count;
    return pool;
}

// Pops the head of the free chain; returns NULL once all count nodes are out.
tk_list_node *tk_list_pool_get(tk_list_pool *pool, void *data)
{
    if (!pool || !pool->free_chain)
        return nullptr;
    tk_list_node *node = pool->free_chain;
    pool->free_chain = node->next;
    *node = tk_list_node{nullptr, nullptr, data};
    return node;
}

void tk_list_pool_put(tk_list_pool *pool, tk_list_node *node)
{
    if (!pool || node < pool->nodes || node >= pool->nodes + pool->count)
        return; // not one of ours: linking it would corrupt the chain
    node->next = pool->free_chain;
    node->prev = nullptr;
    pool->free_chain = node;
}

void tk_list_pool_destroy(tk_list_pool *pool)
{
    if (!pool)
        return;
    // Frees the whole node array at once; any pool node still linked into a list then points at
    // freed memory.
    tk_mem_free(pool->nodes);
    tk_mem_free(pool);
}
