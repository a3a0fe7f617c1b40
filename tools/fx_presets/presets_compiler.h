// The effect preset catalogue compiler of tools/fx_presets.
//
// The catalogue is text, one block per record:
//
//   preset ship_emitter_1            (or: preset a = b, one routine filling both)
//     emit_rate 50
//     life.max 0.25
//     gravity 0 0 200
//   end
//
// A field line is a field of the emitter descriptor and its values; only
// fields that differ from the reset defaults are written. Ranges take their
// parts by name (life.min, size.scale_end, speed.osc_max); colours, vectors
// and spawn boxes (spawn_boxes.0: start x y z, end x y z) take all their
// values at once. "#" starts a comment. A block whose values would give the
// compile infinities (a zero time scale, lifetime bound or sprite sheet, a
// timed emission without a positive rate, max_particles outside 1..2^24) is
// refused, as are unknown fields, repeated names and repeated fields.
//
// out.cpp holds one EmitterDesc per name, a build routine per block (reset,
// the block's stores in order, compile), one list node per name and
// fx_link_catalogue_presets(), which links the nodes in file order. out.h
// declares the records and a name table.
#pragma once
#include <string>

// Checks the catalogue text and makes the two generated files. False with
// "line N: message" when a block is refused.
bool fx_presets_compile(const std::string& text, std::string* cpp_out, std::string* h_out, std::string* error);
