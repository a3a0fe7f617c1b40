// The joke credits the ending rolls: a heading with the studio's name, then
// made-up roles in yellow with invented names below, as one markup text.
// The roles are the title variables {Fake_...} of the game's strings.
#pragma once
#include <cstdint>

extern const char kEndingRollText[];
extern const uint32_t kEndingRollTextLength;
