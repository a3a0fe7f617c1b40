// Intrusive circular doubly linked lists over any record with `next` and
// `prev` pointers to its own type. A list's head is a record of that type
// (or a bare pair of links) linked to itself when the list is empty; lists
// without a head record keep a pointer to their first node and link it
// like any other. Nothing is allocated; the caller owns the nodes and says
// which thread may touch them.
#pragma once

// An empty list: the head linked to itself.
template <class T>
inline void dlist_init(T* head) {
  head->next = head->prev = head;
}

template <class T>
inline bool dlist_empty(const T* head) {
  return head->next == head;
}

// Links `node` in front of `at`; before the head is the list's end.
template <class T>
inline void dlist_insert_before(T* at, T* node) {
  node->prev = at->prev;
  node->next = at;
  at->prev->next = node;
  at->prev = node;
}

// Links `node` after `at`; after the head is the list's front.
template <class T>
inline void dlist_insert_after(T* at, T* node) {
  dlist_insert_before(at->next, node);
}

template <class T>
inline void dlist_push_back(T* head, T* node) {
  dlist_insert_before(head, node);
}

template <class T>
inline void dlist_push_front(T* head, T* node) {
  dlist_insert_after(head, node);
}

// Joins the node's neighbours; the node's own links are left as they were.
template <class T>
inline void dlist_unlink(T* node) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
}

// Takes the node out and links it to itself, so that taking it out again
// changes nothing.
template <class T>
inline void dlist_remove(T* node) {
  dlist_unlink(node);
  node->next = node->prev = node;
}

// Takes the node out and clears its links: null marks a node in no list.
template <class T>
inline void dlist_remove_clear(T* node) {
  dlist_unlink(node);
  node->next = node->prev = nullptr;
}

// Takes the first node out (linked to itself); null when the list is empty.
template <class T>
inline T* dlist_pop_front(T* head) {
  if (dlist_empty(head)) return nullptr;
  T* node = head->next;
  dlist_remove(node);
  return node;
}
