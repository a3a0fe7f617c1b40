#include "core/memory/dlist.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Node {
  Node* next;
  Node* prev;
  int value;
};

// The values front to back, checking every back link on the way.
std::vector<int> walk(Node* head) {
  std::vector<int> out;
  for (Node* n = head->next; n != head; n = n->next) {
    EXPECT_EQ(n->next->prev, n);
    out.push_back(n->value);
  }
  return out;
}

TEST(DList, NodesKeepTheOrderTheyWereLinkedIn) {
  Node head{}, a{nullptr, nullptr, 1}, b{nullptr, nullptr, 2}, c{nullptr, nullptr, 3}, d{nullptr, nullptr, 4};
  dlist_init(&head);
  EXPECT_TRUE(dlist_empty(&head));
  dlist_push_back(&head, &b);
  dlist_push_front(&head, &a);
  dlist_push_back(&head, &d);
  dlist_insert_before(&d, &c);
  EXPECT_EQ(walk(&head), (std::vector<int>{1, 2, 3, 4}));
  // A node that was taken out is linked to itself, so a second removal is harmless.
  dlist_remove(&b);
  dlist_remove(&b);
  EXPECT_EQ(walk(&head), (std::vector<int>{1, 3, 4}));
  dlist_remove_clear(&c);
  EXPECT_EQ(c.next, nullptr);
  EXPECT_EQ(c.prev, nullptr);
  EXPECT_EQ(dlist_pop_front(&head), &a);
  EXPECT_EQ(dlist_pop_front(&head), &d);
  EXPECT_EQ(dlist_pop_front(&head), nullptr);
  EXPECT_TRUE(dlist_empty(&head));
}

}  // namespace
