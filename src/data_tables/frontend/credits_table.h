// The credits: the project's roles and the free software it is built with,
// one row per line in the order they are shown. Texts are printable ASCII
// and not terminated. tools/credits_table generates the table from
// content/credits/credits.txt.
#pragma once
#include <cstdint>

enum CreditKind : uint32_t {
  kCreditHeading = 0,
  kCreditTitle = 1,
  kCreditName = 2,
  kCreditGroupEnd = 3,
  kCreditPageMark = 4,
};

struct CreditEntry {
  uint32_t kind;  // CreditKind
  const char* text;
  uint32_t length;
};

constexpr uint32_t kCreditRows = 107;
extern const CreditEntry kCreditTable[kCreditRows];
