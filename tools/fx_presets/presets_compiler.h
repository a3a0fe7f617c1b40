// The effect preset catalogue compiler of tools/fx_presets.
//
// The catalogue's text form is read by src/fx/particles/preset_reader.h, which
// describes it.
//
// out.cpp holds one EmitterDesc per preset name, a fill routine (reset, the
// block's stores in order) and a build routine (fill, compile) per preset
// block, one list node per name, one CompositeEffect per composite with a
// fill routine for its authoring data, the table of the engine core's two
// composites, and fx_link_catalogue_presets(), which fills the composites
// and links the nodes in file order (the core composites' nodes are the
// engine's own). out.h declares the records and the name tables.
#pragma once
#include <string>

// Checks the catalogue text and makes the two generated files. False with
// "line N: message" when a block is refused.
bool fx_presets_compile(const std::string& text, std::string* cpp_out, std::string* h_out, std::string* error);
