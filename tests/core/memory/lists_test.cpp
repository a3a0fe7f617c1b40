/*
 * Checks two list helpers: one copies the values of a circular list into an array placed in the
 * arena, the other appends a node to one list out of an array of lists. The stale pointers in the
 * inputs are never followed; they show which fields a call overwrites.
 */
#include "core/memory/lists.h"

#include <gtest/gtest.h>

#include "core/memory/arena.h"

namespace {

TEST(Lists, CircularListFlattensInOrder) {
  CircularListNode head{}, nodes[3];
  head.next = head.prev = &head;
  // The nonzero fields must show a change: an empty list sets the count to 0 but keeps the words
  // pointer.
  WordArray out{reinterpret_cast<uint32_t*>(uintptr_t{0x10}), 7, 5};
  core_list_to_word_array(&head, &out);
  EXPECT_EQ(out.count, 0);
  EXPECT_EQ(out.words, reinterpret_cast<uint32_t*>(uintptr_t{0x10}));  // left as it was

  CircularListNode* prev = &head;
  for (int i = 0; i < 3; ++i) {
    nodes[i].value = 100 + i;
    prev->next = &nodes[i];
    nodes[i].prev = prev;
    prev = &nodes[i];
  }
  // This closes the ring forwards only. head.prev still points at head, so the nodes are reached
  // through next.
  prev->next = &head;
  const ArenaMark mark = arena_mark();
  core_list_to_word_array(&head, &out);
  ASSERT_EQ(out.count, 3);
  EXPECT_EQ(out.zero, 0);
  EXPECT_EQ(out.words[0], 100u);
  EXPECT_EQ(out.words[2], 102u);
  EXPECT_NE(arena_mark(), mark);  // the array stays in the arena
  arena_restore(mark);
}

TEST(Lists, AppendLinksAfterTheLastNode) {
  SList lists[2] = {};
  // The leftover next pointer must be cleared by the append, or the list would not end at this
  // node.
  SListNode a{reinterpret_cast<SListNode*>(uintptr_t{0x40})}, b{}, c{};
  core_slist_append(1, &a, lists);
  EXPECT_EQ(lists[1].first, &a);
  EXPECT_EQ(lists[1].last, &a);
  EXPECT_EQ(lists[1].count, 1u);
  EXPECT_EQ(a.next, nullptr);
  core_slist_append(1, &b, lists);
  core_slist_append(1, &c, lists);
  EXPECT_EQ(lists[1].first, &a);
  EXPECT_EQ(a.next, &b);
  EXPECT_EQ(b.next, &c);
  EXPECT_EQ(lists[1].last, &c);
  EXPECT_EQ(lists[1].count, 3u);
  EXPECT_EQ(lists[0].count, 0u);
}

}  // namespace
