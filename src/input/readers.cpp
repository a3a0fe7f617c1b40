/*
 * Shares out input sources among a tree of readers and passes key events to listeners in an order
 * taken from the same tree. Polls go through inp_claim_source, which records a claim in a press
 * record and links it into the reader's chain for that source. inp_resolve_claims then walks the
 * tree from the root and marks the winning claims, and the next poll sees the mark.
 * inp_release_readers closes the frame by dropping what was neither renewed nor polled. Handles
 * carry a generation, so one kept after its slot was freed stops matching.
 */
#include "input/readers.h"

#include <algorithm>
#include <cstring>

#include "input/input.h"

InputCopy g_input_copy;
uint32_t g_root_reader = 0;
uint32_t g_menu_reader = 0;
uint32_t g_play_reader = 0;
static InputListener g_input_listeners[kListenerTable];
int g_input_listener_count = 0;

namespace {

// The low 14 bits of a link hold a record index. The same value serves as mask and as end mark, so
// the pool must stay below 0x3fff records and the flags must be masked off before a compare.
constexpr uint16_t kChainEnd = 0x3fff;
constexpr uint16_t kGranted = 0x4000;
constexpr uint16_t kPolled = 0x8000;
constexpr uint8_t kNoReader = 255;

struct ReaderContext {
  uint16_t generation;
  uint8_t active, renewed;
  int8_t priority;
  uint8_t parent;
  uint8_t child_count;
  uint8_t children[kReaderPool];  // in the order they were made
  uint16_t heads[kInputSources];  // first press record of each source's claim chain
};

struct PressEntry {
  uint16_t link;  // next record in the reader's chain, granted, polled
  int8_t value;
  uint8_t reader;
};

struct PressRecord {
  uint16_t generation;
  uint8_t active;
  PressEntry entries[kInputSources];
};

ReaderContext g_readers[kReaderPool];
PressRecord g_press[kPressRecordPool];
int g_dispatch_current = -1;

void reset_entry(PressEntry& entry) { entry = PressEntry{kChainEnd, 0, kNoReader}; }

// Clears a slot but carries the generation over, since old handles are told apart by it. Zero is a
// real index for both readers and press records, so the parent and the heads need their own empty
// marks.
void init_reader(ReaderContext& reader) {
  const uint16_t gen = reader.generation;
  std::memset(&reader, 0, sizeof(reader));
  reader.generation = gen;
  reader.parent = kNoReader;
  for (uint16_t& h : reader.heads) h = kChainEnd;
}

void init_press(PressRecord& press) {
  press.active = 0;
  for (PressEntry& e : press.entries) reset_entry(e);
}

// A handle is bit 31, index + 1 in bits 16-30 and the generation below: index 2 at generation 5
// gives 0x80030005. Handle 0 fails the bit 31 test, so it can stand for no reader.
int reader_index(uint32_t handle) {
  if (!(handle & 0x80000000u)) return -1;
  const int index = static_cast<int>((handle >> 16) & 0x7fff) - 1;
  if (index < 0 || index >= kReaderPool) return -1;
  const ReaderContext& r = g_readers[index];
  if (!r.active || r.generation != (handle & 0xffff)) return -1;
  return index;
}

uint32_t reader_handle(int index) {
  return 0x80000000u | static_cast<uint32_t>(index + 1) << 16 | g_readers[index].generation;
}

int press_index(uint32_t handle) {
  const int index = static_cast<int>(handle >> 16) - 1;
  if (index < 0 || index >= kPressRecordPool) return -1;
  const PressRecord& p = g_press[index];
  if (!p.active || p.generation != (handle & 0xffff)) return -1;
  return index;
}

// Takes the press record out of its reader's chain for the source.
void unlink_entry(int press, int source) {
  PressEntry& e = g_press[press].entries[source];
  if (e.reader == kNoReader) return;
  uint16_t* link = &g_readers[e.reader].heads[source];
  int guard = kPressRecordPool + 1;
  while ((*link & kChainEnd) != kChainEnd && guard-- > 0) {
    const int at = *link & kChainEnd;
    // The link written here belongs to the record before, or is the head, so its own flags are
    // kept and only the index part changes.
    if (at == press) {
      *link = static_cast<uint16_t>((*link & ~kChainEnd) | (e.link & kChainEnd));
      break;
    }
    link = &g_press[at].entries[source].link;
  }
}

// Puts the record at the front of the chain and keeps its own flags. The entry must be out of its
// former chain first, or that chain would run on into this one.
void link_entry(int press, int source, int reader) {
  PressEntry& e = g_press[press].entries[source];
  uint16_t& head = g_readers[reader].heads[source];
  e.link = static_cast<uint16_t>((e.link & (kGranted | kPolled)) | (head & kChainEnd));
  head = static_cast<uint16_t>(press);
  e.reader = static_cast<uint8_t>(reader);
}

int make_reader(int parent, int8_t priority) {
  for (int i = 0; i < kReaderPool; ++i) {
    ReaderContext& r = g_readers[i];
    if (r.active) continue;
    if (parent >= 0 && g_readers[parent].child_count >= kReaderPool) return -1;
    init_reader(r);
    r.active = 1;
    // Counts as renewed from birth, so the next inp_release_readers keeps it.
    r.renewed = 1;
    r.priority = priority;
    r.parent = parent >= 0 ? static_cast<uint8_t>(parent) : kNoReader;
    if (parent >= 0) g_readers[parent].children[g_readers[parent].child_count++] = static_cast<uint8_t>(i);
    return i;
  }
  return -1;
}

void leave_parent(int index) {
  ReaderContext& r = g_readers[index];
  if (r.parent == kNoReader) return;
  ReaderContext& p = g_readers[r.parent];
  for (int i = 0; i < p.child_count; ++i) {
    if (p.children[i] != index) continue;
    // Closes the gap in place, because the order of making settles ties between children of equal
    // priority.
    std::memmove(&p.children[i], &p.children[i + 1], static_cast<size_t>(p.child_count - i - 1));
    --p.child_count;
    break;
  }
  r.parent = kNoReader;
}

// Frees a reader without freeing its press records: their entries for it go back to empty, and
// inp_release_readers decides about the records. Children stay active but lose their parent, so
// inp_renew_reader no longer keeps them.
void release_reader(int index) {
  ReaderContext& r = g_readers[index];
  leave_parent(index);
  for (int s = 0; s < kInputSources; ++s) {
    uint16_t at = r.heads[s];
    int guard = kPressRecordPool + 1;
    while ((at & kChainEnd) != kChainEnd && guard-- > 0) {
      PressEntry& e = g_press[at & kChainEnd].entries[s];
      at = e.link;
      reset_entry(e);
    }
    r.heads[s] = kChainEnd;
  }
  for (int i = 0; i < r.child_count; ++i) g_readers[r.children[i]].parent = kNoReader;
  r.child_count = 0;
  r.active = 0;
  r.renewed = 0;
  ++r.generation;
}

struct Candidate {
  int16_t value;
  uint8_t is_child;
  uint16_t order;  // source number, or the child's place
  int16_t press;   // the winning record of a claim
};

// Hands out sources within one reader's subtree. Its own claims and its children compete by value:
// with claims at 0 and children at priorities 1 and 0, the first child's subtree picks first, then
// the claims, then the second child. The available array is shared by the whole walk, so a source
// taken once is gone for later readers.
void resolve(int index, uint8_t* available, int depth) {
  if (depth > kReaderPool) return;
  ReaderContext& r = g_readers[index];
  Candidate candidates[kInputSources + kReaderPool];
  int count = 0;
  for (int s = 0; s < kInputSources; ++s) {
    uint16_t at = r.heads[s];
    if ((at & kChainEnd) == kChainEnd) continue;
    int best = -1;
    int best_value = -1000;
    int guard = kPressRecordPool + 1;
    while ((at & kChainEnd) != kChainEnd && guard-- > 0) {
      PressEntry& e = g_press[at & kChainEnd].entries[s];
      e.link &= static_cast<uint16_t>(~kGranted);
      // A strict compare lets the first record in the chain win a tie, which is the one linked
      // last.
      if (e.value > best_value) {
        best_value = e.value;
        best = at & kChainEnd;
      }
      at = e.link;
    }
    if (best >= 0 && available[s])
      candidates[count++] = Candidate{static_cast<int16_t>(best_value), 0, static_cast<uint16_t>(s),
                                      static_cast<int16_t>(best)};
  }
  for (int c = 0; c < r.child_count; ++c)
    candidates[count++] =
        Candidate{g_readers[r.children[c]].priority, 1, static_cast<uint16_t>(c), static_cast<int16_t>(r.children[c])};
  std::stable_sort(candidates, candidates + count, [](const Candidate& first, const Candidate& second) {
    if (first.value != second.value) return first.value > second.value;
    // At equal value a claim goes before a child. The stable sort leaves equal claims by source
    // number and equal children by age.
    return first.is_child < second.is_child;
  });
  for (int c = 0; c < count; ++c) {
    const Candidate& k = candidates[c];
    if (k.is_child) {
      resolve(k.press, available, depth + 1);
    } else if (available[k.order]) {
      // Availability was tested again just before this, because a child sorted earlier may have
      // taken the source since the candidates were gathered.
      g_press[k.press].entries[k.order].link |= kGranted;
      available[k.order] = 0;
    }
  }
}

// Readers after their descendants, siblings by priority, highest first.
void list_readers(int index, int* out, int* count, int depth) {
  if (depth > kReaderPool) return;
  const ReaderContext& r = g_readers[index];
  uint8_t order[kReaderPool];
  std::memcpy(order, r.children, r.child_count);
  std::stable_sort(order, order + r.child_count,
                   [](uint8_t first, uint8_t second) { return g_readers[first].priority > g_readers[second].priority; });
  for (int i = 0; i < r.child_count; ++i) list_readers(order[i], out, count, depth + 1);
  if (*count < kReaderPool) out[(*count)++] = index;
}

uint32_t listener_order(const InputListener& listener) { return (listener.word >> 16) & 0x7fff; }

}  // namespace

bool inp_reader_alive(uint32_t handle) { return reader_index(handle) >= 0; }

uint32_t inp_renew_reader(uint32_t old_handle, uint32_t parent_handle, int8_t priority) {
  const int parent = reader_index(parent_handle);
  if (parent < 0) return 0;
  const int old = reader_index(old_handle);
  if (old >= 0 && g_readers[old].parent == parent) {
    g_readers[old].renewed = 1;
    g_readers[old].priority = priority;
    return old_handle;
  }
  const int made = make_reader(parent, priority);
  return made < 0 ? 0 : reader_handle(made);
}

uint32_t inp_renew_root_reader() {
  const int old = reader_index(g_root_reader);
  if (old >= 0 && g_readers[old].parent == kNoReader) {
    g_readers[old].renewed = 1;
  } else {
    const int made = make_reader(-1, 0);
    g_root_reader = made < 0 ? 0 : reader_handle(made);
  }
  return g_root_reader;
}

void inp_resolve_claims() {
  const int root = reader_index(g_root_reader);
  if (root < 0) return;
  uint8_t available[kInputSources];
  std::memset(available, 1, sizeof(available));
  resolve(root, available, 0);
}

// Adds or refreshes the caller's claim. press_handle is the caller's storage between polls; one
// record can hold claims on several sources, each in its own chain. A changed claim_value counts
// from the next inp_resolve_claims on.
const InputCopy* inp_claim_source(uint32_t reader, int source, uint32_t* press_handle, int8_t claim_value) {
  const int r = reader_index(reader);
  if (r < 0) {
    // A dead reader also drops the press handle, so a later poll starts with a new record.
    if (press_handle) *press_handle = 0;
    return nullptr;
  }
  if (source <= 0 || source >= kInputSources || !press_handle) return nullptr;
  int p = press_index(*press_handle);
  if (p >= 0) {
    PressEntry& e = g_press[p].entries[source];
    e.value = claim_value;
    if (e.reader == r) {
      e.link |= kPolled;
      return (e.link & kGranted) ? &g_input_copy : nullptr;
    }
    unlink_entry(p, source);
    // Follows the unlink, which still needs the old successor, and clears a grant won under the
    // former reader.
    e.link = kChainEnd;
    link_entry(p, source, r);
    e.link |= kPolled;
    return nullptr;
  }
  for (p = 0; p < kPressRecordPool; ++p) {
    if (!g_press[p].active) break;
  }
  if (p == kPressRecordPool) return nullptr;
  init_press(g_press[p]);
  g_press[p].active = 1;
  PressEntry& e = g_press[p].entries[source];
  e.value = claim_value;
  link_entry(p, source, r);
  e.link |= kPolled;
  *press_handle = static_cast<uint32_t>(p + 1) << 16 | g_press[p].generation;
  return nullptr;
}

// Readers go first: releasing one empties its claims, and a record left with none is then freed in
// the same call. A record survives as long as one of its sources was polled.
void inp_release_readers() {
  for (int i = 0; i < kReaderPool; ++i) {
    ReaderContext& r = g_readers[i];
    if (!r.active) continue;
    if (r.renewed) {
      r.renewed = 0;
    } else {
      release_reader(i);
    }
  }
  for (int p = 0; p < kPressRecordPool; ++p) {
    PressRecord& rec = g_press[p];
    if (!rec.active) continue;
    bool any = false;
    for (int s = 0; s < kInputSources; ++s) {
      PressEntry& e = rec.entries[s];
      if (e.link & kPolled) {
        e.link &= static_cast<uint16_t>(~kPolled);
        any = true;
      } else if (e.reader != kNoReader) {
        unlink_entry(p, s);
        reset_entry(e);
      }
    }
    if (!any) {
      rec.active = 0;
      ++rec.generation;
    }
  }
}

void inp_reset_reader_lists() {
  for (ReaderContext& r : g_readers) r.child_count = 0;
}

void inp_reset_reader_pools() {
  for (ReaderContext& r : g_readers) {
    const uint16_t gen = static_cast<uint16_t>(r.generation + 1);
    init_reader(r);
    r.generation = gen;
  }
  for (PressRecord& p : g_press) {
    init_press(p);
    ++p.generation;
  }
  g_root_reader = g_menu_reader = g_play_reader = 0;
}

// ---- Listeners ----------------------------------------------------------------------

bool inp_add_listener(uint32_t word, uint32_t reader, InputListenerOps* ops) {
  if (g_input_listener_count >= kListenerTable || !ops) return false;
  ops->index = g_input_listener_count;
  // Enters inactive: no key or poll reaches it until inp_sort_listeners finds its reader in the
  // tree. The table keeps the ops pointer, so ops must outlive the entry.
  g_input_listeners[g_input_listener_count++] = InputListener{word | (kListenerInactive << 16), reader, ops};
  return true;
}

void inp_remove_listener(InputListenerOps* ops) {
  int at = -1;
  for (int i = 0; i < g_input_listener_count; ++i) {
    if (g_input_listeners[i].ops == ops) at = i;
  }
  if (at < 0) return;
  const int last = g_input_listener_count - 1;
  // With the dispatch flag set, the later entries shift down to keep their order. If entry 1
  // removes itself, the current place drops to 0 and the loop's increment lands on 1 again, now
  // the former entry 2.
  if (g_inp_listener_dispatch_flag) {
    for (int i = at; i < last; ++i) g_input_listeners[i] = g_input_listeners[i + 1];
    if (g_dispatch_current >= at) --g_dispatch_current;
  } else {
    g_input_listeners[at] = g_input_listeners[last];
  }
  g_input_listener_count = last;
  for (int i = 0; i < g_input_listener_count; ++i) g_input_listeners[i].ops->index = i;
}

void inp_remove_all_listeners() { g_input_listener_count = 0; }

// Gives every listener the place of its reader in the tree walk, so descendants hear keys before
// ancestors. Listeners whose reader is dead or not under the root get 0x7fff and sort to the end,
// past the active ones.
void inp_sort_listeners() {
  int order[kReaderPool];
  int count = 0;
  const int root = reader_index(g_root_reader);
  if (root >= 0) list_readers(root, order, &count, 0);
  for (int i = 0; i < g_input_listener_count; ++i) {
    InputListener& l = g_input_listeners[i];
    uint32_t position = kListenerInactive;
    const int r = reader_index(l.reader);
    for (int k = 0; k < count && r >= 0; ++k) {
      if (order[k] == r) position = static_cast<uint32_t>(k);
    }
    // Replaces only the position bits: 0x80000001 at position 2 becomes 0x80020001.
    l.word = (l.word & 0x8000ffffu) | position << 16;
  }
  std::stable_sort(g_input_listeners, g_input_listeners + g_input_listener_count,
                   [](const InputListener& first, const InputListener& second) { return listener_order(first) < listener_order(second); });
  for (int i = 0; i < g_input_listener_count; ++i) g_input_listeners[i].ops->index = i;
}

namespace {
// Offers the key down the table until a handler returns true. The place is kept in a global rather
// than a local so that inp_remove_listener can correct it during a handler.
bool dispatch(bool down, uint32_t character, uint32_t key, uint32_t modifiers) {
  for (g_dispatch_current = 0; g_dispatch_current < g_input_listener_count; ++g_dispatch_current) {
    const InputListener& l = g_input_listeners[g_dispatch_current];
    if (listener_order(l) == kListenerInactive) continue;
    auto op = down ? l.ops->key_down : l.ops->key_up;
    if (op && op(character, key, modifiers)) {
      g_dispatch_current = -1;
      return true;
    }
  }
  g_dispatch_current = -1;
  return false;
}
}  // namespace

bool inp_dispatch_key_down(uint32_t character, uint32_t key, uint32_t modifiers) {
  inp_keyboard_hook(key, true);
  return dispatch(true, character, key, modifiers);
}

bool inp_dispatch_key_up(uint32_t character, uint32_t key, uint32_t modifiers) {
  inp_keyboard_hook(key, false);
  return dispatch(false, character, key, modifiers);
}

void inp_poll_listeners() {
  for (int i = 0; i < g_input_listener_count; ++i) {
    const InputListener& l = g_input_listeners[i];
    if (listener_order(l) != kListenerInactive && l.ops->poll) l.ops->poll(&g_input_copy);
  }
}
