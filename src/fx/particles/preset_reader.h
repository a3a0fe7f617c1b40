// The effect preset text (content/fx/presets.txt) read at run time: its
// preset and composite blocks, checked, and the records they describe. The
// catalogue compiler (tools/fx_presets) writes the same blocks as code; the
// preview tool fills records from them directly. Not on the frame path.
//
//   preset ship_emitter_1            (or: preset a = b, one routine filling both)
//     emit_rate 50
//     life.max 0.25
//   end
//
//   composite shell_burst core       ("core": one of the engine core's two)
//     life 0.8 1.6                   (the composite's own fields)
//     carrier 0 0 2 spark_preset     (slot, start, end, preset)
//     point_trail 1 0 trail_preset   (slot, start, preset)
//     item_emitter 0 0 0.5 smoke     (slot, start, end, preset)
//     item_emitter_last 0.5 smoke    (start, preset)
//   end
//
//   lane_effect_set lane_effect_set_base   (a lane hit set's emitters)
//     burst_a 0 preset               (burst_a and burst_b: slots 0, 1;
//     follow 3 preset                 follow: slots 0 to 3; all ten named)
//   end
//   lane_item_pair lane_item_pair_base     (a lane item pair's emitters)
//     first preset
//     second preset
//   end
//
// A preset line is a field of the emitter descriptor and its values; ranges
// take their parts by name (life.min, size.scale_end), colours, vectors and
// spawn boxes all their values at once. A composite's emitters copy a named
// preset's fields. "#" starts a comment. Refused: unknown fields, names or
// presets, repeated names and fields, a preset whose values would give the
// compile infinities (a zero time scale, lifetime bound or sprite sheet, a
// timed emission without a positive rate, max_particles outside 1..2^24),
// and a composite that would give its batch no defined values (a fade-out
// start of 1 or more, trails with a history interval under 1/240 s, a trail
// chance outside 0..1, negative lifetimes).
#pragma once
#include <cstddef>
#include <string>
#include <vector>

struct EmitterDesc;
struct CompositeEffect;
struct LaneEffectSet;
struct LaneItemEmitterPair;

enum class FxFieldKind { F32, U8, I8, I16, U32 };

struct FxTextField {
  std::string name;  // in the text
  std::string expr;  // the lvalue of its first element, after "d->" or "c->"
  size_t offset;     // in the record
  FxFieldKind kind;
  int count;  // values on the line
};

struct FxTextStore {
  const FxTextField* field;
  std::vector<double> values;
};

// An emitter of a composite: which one, its times and its preset block.
struct FxTextEmitter {
  enum Role { kCarrier, kPointTrail, kItem, kItemLast, kBurstA, kBurstB, kFollow, kPairFirst, kPairSecond } role;
  int slot;
  double start, end;
  size_t preset;  // index of a preset block
};

struct FxTextBlock {
  bool composite = false;
  bool core = false;  // composites: one of the engine core's two
  enum LaneForm { kNoLaneForm, kLaneEffectSet, kLaneItemPair } lane_form = kNoLaneForm;
  std::vector<std::string> names;
  std::vector<FxTextStore> stores;
  std::vector<FxTextEmitter> emitters;
  int line = 0;
};

// A preset block (not a composite nor a lane form): an emitter record.
inline bool fx_text_block_is_preset(const FxTextBlock& block) {
  return !block.composite && block.lane_form == FxTextBlock::kNoLaneForm;
}

// The fields of presets and of composites (their own values).
const std::vector<FxTextField>& fx_preset_text_fields();
const std::vector<FxTextField>& fx_composite_text_fields();

// Reads and checks the whole text. False with "line N: message".
bool fx_read_preset_text(const std::string& text, std::vector<FxTextBlock>* blocks, std::string* error);
// The block with this name, or -1.
int fx_find_text_block(const std::vector<FxTextBlock>& blocks, const std::string& name);

// The record of a preset block: reset, then the block's values (not
// compiled).
void fx_fill_preset_record(const FxTextBlock& block, EmitterDesc* out);
// The authoring data of a composite block (not compiled): zero, max_time 10,
// its values, its emitters from their presets.
void fx_fill_composite_record(const std::vector<FxTextBlock>& blocks, const FxTextBlock& block, CompositeEffect* out);

// The emitters a lane form block names, filled from their presets (not
// compiled); the set's or pair's other values are left as they are.
void fx_fill_lane_set_emitters(const std::vector<FxTextBlock>& blocks, const FxTextBlock& block, LaneEffectSet* out);
void fx_fill_lane_pair_emitters(const std::vector<FxTextBlock>& blocks, const FxTextBlock& block,
                                LaneItemEmitterPair* out);
// The record an emitter line of a lane form fills.
EmitterDesc* fx_lane_form_target(const FxTextEmitter& emitter, LaneEffectSet* set, LaneItemEmitterPair* pair);

// Why a preset record or composite would be refused; empty when fine.
std::string fx_preset_refusal(const EmitterDesc& record);
std::string fx_composite_refusal(const CompositeEffect& record);
