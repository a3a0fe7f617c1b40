// A level's sub-assets: assets that a level's environment needs beside its
// own rows (a colour-grading volume, a look-up table), named by their
// built-in texture ids and loaded with the level's package. Main thread only.
#pragma once
#include <cstdint>

struct LoadMaskArrays;

// Marks the sub-asset `index` (a built-in texture id) and the rows it needs
// with the load bit of `level` (1 << (level + 1)); `out` is the mask words
// being marked. Nothing for a negative level, a level whose bit would pass
// the word, or an index that names no built-in texture. Returns the rows
// marked.
uint32_t play_request_level_subasset(uint32_t index, LoadMaskArrays* out, int32_t level);
