/*
 * Each startup stores a fresh token, and the library counts as started until shutdown is given
 * that same token; older tokens change nothing.
 */
#include <atomic>

#include "platform/img/img.h"

namespace {
std::atomic<uintptr_t> g_token{0};
std::atomic<uintptr_t> g_next{1};
}  // namespace

uintptr_t img_startup() {
  uintptr_t t = g_next.fetch_add(1);
  g_token.store(t);
  return t;
}

void img_shutdown(uintptr_t token) {
  uintptr_t expected = token;
  g_token.compare_exchange_strong(expected, 0);
}

bool img_is_started() { return g_token.load() != 0; }
