// Lists: the sentinel chain through appends, inserts and removals, caller-supplied
// allocation, the stable selection sort, and the node pool.
#include "tk_list.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Collects each node's int in forward order, stopping when tk_list_next returns null after the
// last node.
std::vector<int> values(tk_list *l)
{
    std::vector<int> out;
    for (tk_list_node *n = tk_list_first(l); n; n = tk_list_next(l, n))
        out.push_back(*static_cast<int *>(tk_list_node_data(n)));
    return out;
}

// Walks the chain backwards too, so that a broken prev link shows.
std::vector<int> values_backwards(tk_list *l)
{
    std::vector<int> out;
    // The chain is circular through the list's own link: starting from its prev and stopping on
    // reaching it again covers every node once, and inserting at the front gives back forward
    // order for comparison with values().
    for (tk_list_node *n = l->link.prev; n != &l->link; n = n->prev)
        out.insert(out.begin(), *static_cast<int *>(n->data));
    return out;
}

int compare_int(const void *a, const void *b)
{
    return *static_cast<const int *>(a) == *static_cast<const int *>(b) ? 0 : 1;
}

TEST(List, AppendInsertUnlinkAndRemoveKeepTheChain)
{
    int v[6] = {0, 1, 2, 3, 4, 5};
    // The -1 given here is read back from maximum after clear, so clearing does not reset it.
    tk_list *l = tk_list_create(-1);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(tk_list_first(l), nullptr);
    // Value 1 goes in twice on purpose, so that the later remove_data can show that only the first
    // matching node goes.
    for (int i : {1, 2, 1, 3})
        ASSERT_EQ(list_append_data(l, nullptr, &v[i]), 0);
    tk_list_node *front = tk_list_node_new(&v[0]);
    // Inserting before the first node makes the new node the head, giving 0 in front of 1, 2, 1,
    // 3.
    tk_list_insert_before(l, front, tk_list_first(l));
    tk_list_insert_before(l, tk_list_node_new(&v[5]), &l->link); // the sentinel: tail
    EXPECT_EQ(values(l), (std::vector<int>{0, 1, 2, 1, 3, 5}));
    EXPECT_EQ(l->count, 6);

    EXPECT_EQ(tk_list_remove_data(l, &v[1]), 0) << "only the first of two nodes goes";
    EXPECT_EQ(values(l), (std::vector<int>{0, 2, 1, 3, 5}));
    // v[4] was never added; the test expects 1 from a removal that finds nothing, against 0 for a
    // hit.
    EXPECT_EQ(tk_list_remove_data(l, &v[4]), 1);

    // key is a separate int, so the match comes from compare_int returning 0 for equal values, not
    // from pointer identity.
    int key = 3;
    tk_list_node *found = tk_list_find(l, &key, compare_int);
    ASSERT_NE(found, nullptr);
    // unlink hands back the same node with its next cleared, which is what lets a second unlink
    // recognise a free node; the caller then owns it and deletes it.
    EXPECT_EQ(tk_list_unlink(l, found), found);
    EXPECT_EQ(found->next, nullptr);
    tk_list_unlink(l, found); // a second unlink of a free node changes nothing
    tk_list_node_delete(found);
    EXPECT_EQ(values(l), (std::vector<int>{0, 2, 1, 5}));
    EXPECT_EQ(values_backwards(l), values(l));
    EXPECT_EQ(l->count, 4);

    tk_list_clear(l);
    EXPECT_EQ(l->count, 0);
    EXPECT_EQ(tk_list_first(l), nullptr);
    EXPECT_EQ(l->maximum, -1);
    tk_list_destroy(l);
}

// Counters shared by the allocator hooks; the test resets both before use, since they outlive any
// single test.
int allocations, frees;
void *counting_alloc(size_t size)
{
    allocations++;
    return malloc(size);
}
void counting_free(void *p)
{
    frees++;
    free(p);
}
void *failing_alloc(size_t) { return nullptr; }

TEST(List, CallerSuppliedAllocationMakesAndFreesEverything)
{
    allocations = frees = 0;
    int v = 7;
    tk_list *l = tk_list_create_ex(4, counting_alloc, counting_free);
    ASSERT_NE(l, nullptr);
    for (int i = 0; i < 3; i++)
        list_append_data(l, nullptr, &v);
    tk_list_remove_data(l, &v);
    tk_list_clear(l);
    tk_list_destroy(l);
    // Every block taken through the hooks comes back through them: four allocations are matched by
    // four frees once remove, clear and destroy have all run.
    EXPECT_EQ(allocations, 4);
    EXPECT_EQ(frees, 4);
    // A missing allocator is refused, and so is an allocator that returns null; both give no list.
    EXPECT_EQ(tk_list_create_ex(4, nullptr, counting_free), nullptr);
    EXPECT_EQ(tk_list_create_ex(4, failing_alloc, nullptr), nullptr);
}

struct item {
    int key;
    char tag;
};

// Returns 1 only when a's key is greater, so equal keys never count as out of order. With keys
// 3,1,2,1,3,0 the result is f(0), b(1), d(1), c(2), a(3), e(3): b stays before d and a before e.
int by_key(const void *a, const void *b)
{
    return static_cast<const item *>(a)->key > static_cast<const item *>(b)->key ? 1 : 0;
}
// Reports every pair as in order, so a sort that moves anything with this compare is not leaving
// equals alone.
int never(const void *, const void *) { return 0; }

std::string tags(tk_list *l)
{
    std::string s;
    for (tk_list_node *n = tk_list_first(l); n; n = tk_list_next(l, n))
        s += static_cast<item *>(tk_list_node_data(n))->tag;
    return s;
}

TEST(List, SortOrdersStablyAndLeavesEqualsAlone)
{
    struct {
        std::vector<item> in;
        tk_list_compare_fn compare;
        std::string expected;
    } cases[] = {
        {{{3, 'a'}, {1, 'b'}, {2, 'c'}, {1, 'd'}, {3, 'e'}, {0, 'f'}}, by_key, "fbdcae"},
        {{{3, 'a'}, {1, 'b'}, {2, 'c'}}, never, "abc"},
        {{{5, 'a'}, {4, 'b'}, {3, 'c'}, {2, 'd'}, {1, 'e'}}, by_key, "edcba"},
        {{{1, 'a'}}, by_key, "a"},
    };
    for (auto &c : cases) {
        tk_list *l = tk_list_create(-1);
        for (auto &i : c.in)
            list_append_data(l, nullptr, &i);
        tk_list_sort(l, c.compare);
        EXPECT_EQ(tags(l), c.expected);
        // Sorting reorders nodes only; the count must still equal the number of items appended.
        EXPECT_EQ(l->count, (int)c.in.size());
        tk_list_clear(l);
        tk_list_destroy(l);
    }
}

TEST(List, PoolHandsOutItsNodesOnce)
{
    tk_list_pool *pool = tk_list_pool_create(3);
    ASSERT_NE(pool, nullptr);
    int v = 1;
    tk_list_node *a = tk_list_pool_get(pool, &v), *b = tk_list_pool_get(pool, &v), *c = tk_list_pool_get(pool, &v);
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(a != b && b != c && a != c);
    EXPECT_EQ(a->data, &v);
    EXPECT_EQ(a->next, nullptr);
    EXPECT_EQ(tk_list_pool_get(pool, &v), nullptr) << "all three are out";
    // Once b is back, the following get must return exactly b, which also shows the stranger put
    // afterwards was not added.
    tk_list_pool_put(pool, b);
    tk_list_node stranger = {};
    tk_list_pool_put(pool, &stranger); // not from the pool: ignored
    EXPECT_EQ(tk_list_pool_get(pool, nullptr), b);
    EXPECT_EQ(tk_list_pool_get(pool, nullptr), nullptr);
    tk_list_pool_destroy(pool);
    // A pool of zero nodes is refused.
    EXPECT_EQ(tk_list_pool_create(0), nullptr);
}

} // namespace
