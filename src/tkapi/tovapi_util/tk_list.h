// Circular doubly linked list with a sentinel head and optional caller-supplied
// allocation, plus a fixed pool of list nodes. The list never owns the data its
// nodes point to, and has no lock: users serialise access themselves.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef void *(*tk_list_alloc_fn)(size_t size);
typedef void (*tk_list_free_fn)(void *block);
// Returns 0 for a match (find); 1 when a belongs after b (sort).
typedef int (*tk_list_compare_fn)(const void *a, const void *b);

typedef struct tk_list_node {
    struct tk_list_node *next;
    struct tk_list_node *prev;
    void *data;
} tk_list_node;

typedef struct tk_list {
    // The sentinel of the chain: link.next is the first node, link.prev the last
    // (both the sentinel itself when empty); link.data is a reserved word.
    tk_list_node link;
    int count;
    int maximum; // -1 for no limit; recorded for the users, not enforced here
    tk_list_alloc_fn alloc;
    tk_list_free_fn free;
} tk_list;

tk_list *tk_list_create(int maximum);
tk_list *tk_list_create_ex(int maximum, tk_list_alloc_fn alloc, tk_list_free_fn free_fn);
// Frees the head only; linked nodes are not freed.
void tk_list_destroy(tk_list *head);
// Frees every node (not its data) and leaves the list empty.
void tk_list_clear(tk_list *head);
// For lists whose elements came from tk_mem_malloc: frees each element with
// tk_mem_free, then the nodes and the head. NULL does nothing.
void tk_list_destroy_all(tk_list *head);

// Appends data at the tail, in the given node or in a new one. 0, or 1 when no node
// could be made.
int list_append_data(tk_list *head, tk_list_node *node, void *data);
void tk_list_append_node(tk_list_node *node, tk_list *head);
// Links node in front of position; position NULL or the head's sentinel means the tail.
void tk_list_insert_before(tk_list *head, tk_list_node *node, tk_list_node *position);
tk_list_node *tk_list_unlink(tk_list *head, tk_list_node *node);
// 0 when the first node holding data was unlinked and freed, 1 when none holds it.
int tk_list_remove_data(tk_list *head, const void *data);
// First node whose data makes compare(data, key) return 0, else NULL.
tk_list_node *tk_list_find(tk_list *head, const void *key, tk_list_compare_fn compare);
// Stable selection sort: compare(a, b) returns 1 when a belongs after b.
void tk_list_sort(tk_list *head, tk_list_compare_fn compare);

tk_list_node *tk_list_first(tk_list *head);
tk_list_node *tk_list_next(tk_list *head, tk_list_node *node);
void *tk_list_node_data(tk_list_node *node);

tk_list_node *tk_list_node_new(void *data);
tk_list_node *tk_list_node_alloc(tk_list *head, void *data);
void tk_list_node_delete(tk_list_node *node);
void tk_list_node_free(tk_list *head, tk_list_node *node);

// A fixed set of nodes handed out from a free chain.
typedef struct tk_list_pool {
    tk_list_node *nodes;
    tk_list_node *free_chain;
    int count;
} tk_list_pool;

tk_list_pool *tk_list_pool_create(int count);
// A node from the front of the free chain, holding data with cleared links; NULL
// when all are taken.
tk_list_node *tk_list_pool_get(tk_list_pool *pool, void *data);
void tk_list_pool_put(tk_list_pool *pool, tk_list_node *node);
void tk_list_pool_destroy(tk_list_pool *pool);

} // extern "C"
