// The joke credits the ending rolls: a heading with the studio's name, then
// made-up roles in yellow with invented names below, as one markup text.
#pragma once
#include <cstdint>

extern const char kEndingRollText[];
extern const uint32_t kEndingRollTextLength;
