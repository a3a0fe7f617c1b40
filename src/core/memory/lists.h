// Small intrusive lists: flattening a circular list into a word array, and
// appending to singly linked lists kept as {first, last, count} records.
// Main thread only.
#pragma once
#include <cstdint>

// A node of a circular list whose head is a sentinel; value is the word
// that the flattening copies.
struct CircularListNode {
  CircularListNode* next;
  CircularListNode* prev;
  uint32_t value;
};

struct WordArray {
  uint32_t* words;
  uint16_t count;
  uint16_t zero;
};

// Counts the nodes after the head and, when there are any, copies their
// values in list order into an array taken from the bump arena and kept
// there. With no nodes words is left as it was and the count is 0. At most
// 65535 nodes are taken.
void core_list_to_word_array(const CircularListNode* head, WordArray* out);

struct SListNode {
  SListNode* next;
};
struct SList {
  SListNode* first;
  SListNode* last;
  uint32_t count;
};

// Appends node to lists[index] (the array of list records that an owner
// keeps after its two leading words): its next becomes null, it is linked
// after the last node or becomes the first, and the count rises.
void core_slist_append(int index, SListNode* node, SList* lists);
