/*
 * Reads a line-based text of blocks into a list of FxTextBlock and turns single blocks into binary
 * records. Each value line is looked up in a field table, checked against the field's kind and
 * kept as a store; filling a record resets it and then writes the stores at their byte offsets.
 * Emitter lines name presets by text, so they wait in a pending list and become block indices once
 * the whole text is read. The fill functions for composites and lane forms index the list with
 * those numbers, so they need the same list after a successful read. Presets are checked at their
 * "end", composites last.
 */
#include "fx/particles/preset_reader.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "fx/effects/composite.h"
#include "fx/particles/emitter_desc.h"
#include "fx/lanes/effects.h"

namespace {

// Each entry holds the text name, the path of the first member it covers, the byte offset, the
// kind and the number of values. store_values trusts these offsets and counts blindly, so an entry
// has to match the layout of EmitterDesc.
std::vector<FxTextField> make_preset_fields() {
  std::vector<FxTextField> f;
// The member name is also the word used in the text, so renaming a member of EmitterDesc changes
// which texts can be read.
#define SCALAR(n, k) f.push_back({#n, #n, offsetof(EmitterDesc, n), FxFieldKind::k, 1})
#define VECTOR(n, c) f.push_back({#n, #n, offsetof(EmitterDesc, n), FxFieldKind::F32, c})
  SCALAR(state_word, U32);
  SCALAR(texture_word, U32);
  SCALAR(flags, U8);
  SCALAR(instance_kind, U8);
  SCALAR(emission_kind, U8);
  SCALAR(instance_blocks, U8);
  SCALAR(alpha_ref, I16);
  SCALAR(atlas_columns, U8);
  SCALAR(atlas_rows, U8);
  SCALAR(atlas_column, I8);
  SCALAR(atlas_row, I8);
  SCALAR(atlas_frame_rate, F32);
  SCALAR(emit_rate, F32);
  SCALAR(emit_jitter, F32);
  SCALAR(emit_rate_end, F32);
  SCALAR(time_scale, F32);
  SCALAR(max_particles, U32);
  SCALAR(osc_mode, U8);
  SCALAR(osc_static_mask, U8);
  SCALAR(osc_absolute_mask, U8);
  SCALAR(osc_period, F32);
  SCALAR(osc_low, F32);
  SCALAR(osc_high, F32);
  for (const char* r : {"life", "speed", "radius"}) {
    const size_t base = std::string(r) == "life"    ? offsetof(EmitterDesc, life)
                        : std::string(r) == "speed" ? offsetof(EmitterDesc, speed)
                                                    : offsetof(EmitterDesc, radius);
    // The order here has to be the order of the floats in the struct, since part i is written 4 *
    // i bytes in: "life.factor" is index 2 and lands 8 bytes after the start of life.
    const char* parts[] = {"min", "max", "factor", "osc_min", "osc_max"};
    for (int i = 0; i < 5; ++i)
      f.push_back({std::string(r) + "." + parts[i], std::string(r) + "." + parts[i], base + 4 * i, FxFieldKind::F32, 1});
  }
  for (const char* r : {"size", "spin", "stretch"}) {
    const size_t base = std::string(r) == "size"   ? offsetof(EmitterDesc, size)
                        : std::string(r) == "spin" ? offsetof(EmitterDesc, spin)
                                                   : offsetof(EmitterDesc, stretch);
    // These ranges have two scale floats ahead of the factor, so "size.factor" is index 4 and
    // lands 16 bytes in, not 8 as in the shorter ranges above.
    const char* parts[] = {"min", "max", "scale_start", "scale_end", "factor", "osc_min", "osc_max"};
    for (int i = 0; i < 7; ++i)
      f.push_back({std::string(r) + "." + parts[i], std::string(r) + "." + parts[i], base + 4 * i, FxFieldKind::F32, 1});
  }
  SCALAR(rotation_min, F32);
  SCALAR(rotation_max, F32);
  // One line such as "spawn_boxes.1" takes six numbers and writes them as six consecutive floats
  // from the start of that box; the stride between boxes is sizeof(SpawnBox).
  for (int b = 0; b < 3; ++b)
    f.push_back({"spawn_boxes." + std::to_string(b), "spawn_boxes[" + std::to_string(b) + "].start[0]",
                 offsetof(EmitterDesc, spawn_boxes) + sizeof(SpawnBox) * b, FxFieldKind::F32, 6});
  SCALAR(cone_cos_min, F32);
  SCALAR(cone_cos_max, F32);
  SCALAR(azimuth_min, F32);
  SCALAR(azimuth_max, F32);
  SCALAR(cone_osc_min, F32);
  SCALAR(cone_osc_max, F32);
  // The four names follow the order of the Colour members at the start of colours; entry c is
  // written c whole Colours in, four floats from r on.
  const char* colours[] = {"colour_min", "colour_max", "colour_scale_start", "colour_scale_end"};
  for (int c = 0; c < 4; ++c)
    f.push_back({colours[c], std::string("colours.") + colours[c] + ".r",
                 offsetof(EmitterDesc, colours) + sizeof(Colour) * c, FxFieldKind::F32, 4});
  f.push_back({"colour_factor", "colours.colour_factor[0]", offsetof(EmitterDesc, colours.colour_factor), FxFieldKind::F32, 4});
  f.push_back({"osc_colour_min", "osc_colour_min.r", offsetof(EmitterDesc, osc_colour_min), FxFieldKind::F32, 4});
  f.push_back({"osc_colour_max", "osc_colour_max.r", offsetof(EmitterDesc, osc_colour_max), FxFieldKind::F32, 4});
  SCALAR(hue, F32);
  SCALAR(saturation, F32);
  VECTOR(channel_scale, 3);
  SCALAR(gamma, F32);
  VECTOR(gravity, 3);
  VECTOR(direction_scale, 3);
  VECTOR(velocity_add, 3);
  VECTOR(velocity_madd, 3);
  SCALAR(drag, F32);
  SCALAR(camera_bias, F32);
  VECTOR(bounds, 4);
#undef SCALAR
#undef VECTOR
  return f;
}

// Here the text name and the first member are given apart, because one name may cover several
// neighbouring floats: "life 2 5" puts 2 in life_min and 5 in the float right after it. Moving
// such members apart in CompositeEffect would send values to the wrong place.
std::vector<FxTextField> make_composite_fields() {
  std::vector<FxTextField> f;
#define CFIELD(n, first, member, c) f.push_back({n, first, offsetof(CompositeEffect, member), FxFieldKind::F32, c})
  CFIELD("max_time", "max_time", max_time, 1);
  CFIELD("time_offset", "time_offset", time_offset, 1);
  // start, length, peak position, colour r g b, peak radius, size fade low and high
  CFIELD("light", "light.light_start", light, 9);
  CFIELD("gravity", "gravity[0]", gravity, 3);
  CFIELD("life", "life_min", life_min, 2);
  CFIELD("fade_out_start", "fade_out_start", fade_out_start, 1);
  CFIELD("speed", "speed_min", speed_min, 2);
  CFIELD("spin", "spin_min", spin_min, 2);
  CFIELD("cone_angle", "cone_angle", cone_angle, 1);
  CFIELD("trail_time_offset", "trail_time_offset", trail_time_offset, 1);
  CFIELD("history_interval", "history_interval", history_interval, 1);
  CFIELD("item_emitter_scale", "item_emitter_scale", item_emitter_scale, 1);
  CFIELD("trail_chance", "trail_chance", trail_chance, 1);
#undef CFIELD
  return f;
}

// The result is false in every case, so a reader can report and leave in one return statement. A
// null error pointer drops the message only.
bool text_fail(std::string* error, int line, const std::string& message) {
  if (error) *error = "line " + std::to_string(line) + ": " + message;
  return false;
}

// Accepts "pi", "-pi", decimal numbers and hexadecimal integers. Text with "0x" in it goes through
// strtoll, so "0x10" gives 16, while a hexadecimal float such as "0x1p-3" stops at the "p" and is
// refused. The output may be written even when the result is false.
bool text_number(const std::string& text, double* out) {
  if (text == "pi" || text == "-pi") {
    *out = text[0] == '-' ? -3.14159265358979 : 3.14159265358979;
    return true;
  }
  char* end = nullptr;
  const bool hex = text.find("0x") != std::string::npos || text.find("0X") != std::string::npos;
  *out = hex ? static_cast<double>(std::strtoll(text.c_str(), &end, 16)) : std::strtod(text.c_str(), &end);
  // The whole word has to be used up, which refuses "1.5x"; the finite test refuses "inf", "nan"
  // and an overflow such as "1e999".
  return end && *end == 0 && !text.empty() && std::isfinite(*out);
}

// Makes the later casts in store_values well defined: a double outside the range of the target
// integer type has no defined conversion. For U8, 255 passes while 256, -1 and 1.5 do not.
bool kind_holds(FxFieldKind kind, double value) {
  switch (kind) {
    case FxFieldKind::U8: return value >= 0 && value <= 255 && value == std::floor(value);
    case FxFieldKind::I8: return value >= -128 && value <= 127 && value == std::floor(value);
    case FxFieldKind::I16: return value >= -32768 && value <= 32767 && value == std::floor(value);
    case FxFieldKind::U32: return value >= 0 && value <= 4294967295.0 && value == std::floor(value);
    case FxFieldKind::F32: return std::fabs(value) <= double(FLT_MAX);  // stays finite as a float
  }
  return false;
}

// Writes raw bytes at the field's offset and does no range check of its own; the values must have
// passed kind_holds. Only the F32 case steps by index, so the integer kinds rely on their table
// entries having a count of 1.
void store_values(void* record, const FxTextStore& store) {
  auto* base = static_cast<uint8_t*>(record) + store.field->offset;
  for (size_t i = 0; i < store.values.size(); ++i) {
    const double v = store.values[i];
    switch (store.field->kind) {
      case FxFieldKind::F32: {
        const float f = static_cast<float>(v);
        std::memcpy(base + 4 * i, &f, 4);
        break;
      }
      case FxFieldKind::U8: *base = static_cast<uint8_t>(v); break;
      // The cast goes through int8_t first because converting a negative double straight to an
      // unsigned type is undefined; -1 ends up as the byte 0xFF.
      case FxFieldKind::I8: *base = static_cast<uint8_t>(static_cast<int8_t>(v)); break;
      case FxFieldKind::I16: {
        const int16_t x = static_cast<int16_t>(v);
        std::memcpy(base, &x, 2);
        break;
      }
      case FxFieldKind::U32: {
        const uint32_t x = static_cast<uint32_t>(v);
        std::memcpy(base, &x, 4);
        break;
      }
    }
  }
}

// A letter or underscore first, then letters, digits or underscores. The casts to unsigned char
// matter, as the character tests are undefined for negative char values.
bool text_name(const std::string& text) {
  if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_')) return false;
  for (char c : text)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

// An emitter line of a composite; the preset is resolved after the whole
// text is read.
struct PendingEmitter {
  // An index and not a pointer, because the block list still grows while the text is read and may
  // move its elements.
  size_t block;
  FxTextEmitter emitter;
  std::string preset;
  int line;
};

bool read_emitter_line(const std::vector<std::string>& items, int count, std::set<std::string>* used, PendingEmitter* out,
                       std::string* error) {
  // The caller has already matched the first word against the four emitter words, so the last
  // branch below can only be "item_emitter_last". The expected word counts include that first
  // word: "carrier 2 0 1.5 smoke" has 5, a point trail has no end time and so 4, and the last item
  // emitter has neither slot nor end and so 3.
  FxTextEmitter& e = out->emitter;
  size_t want;
  int slots;
  if (items[0] == "carrier") e.role = FxTextEmitter::kCarrier, want = 5, slots = 5;
  else if (items[0] == "item_emitter") e.role = FxTextEmitter::kItem, want = 5, slots = 5;
  else if (items[0] == "point_trail") e.role = FxTextEmitter::kPointTrail, want = 4, slots = 2;
  else e.role = FxTextEmitter::kItemLast, want = 3, slots = 1;
  if (items.size() != want) return text_fail(error, count, "\"" + items[0] + "\" takes " + std::to_string(want - 1) + " values");
  size_t i = 1;
  double v;
  e.slot = 0;
  if (slots > 1) {
    if (!text_number(items[i], &v) || v < 0 || v >= slots || v != std::floor(v))
      return text_fail(error, count, "bad slot \"" + items[i] + "\"");
    e.slot = int(v);
    ++i;
  }
  // The key joins word and slot, such as "carrier.2". It shares the set with the plain field names
  // of the block, and no composite field name contains a dot, so the two cannot collide.
  if (!used->insert(items[0] + "." + std::to_string(e.slot)).second)
    return text_fail(error, count, "\"" + items[0] + "\" " + std::to_string(e.slot) + " set twice");
  if (!text_number(items[i], &e.start)) return text_fail(error, count, "bad start \"" + items[i] + "\"");
  ++i;
  // Roles without an end time keep end equal to start. For the timed roles an end equal to the
  // start is accepted and an earlier one refused.
  e.end = e.start;
  if (e.role == FxTextEmitter::kCarrier || e.role == FxTextEmitter::kItem) {
    if (!text_number(items[i], &e.end) || e.end < e.start) return text_fail(error, count, "bad end \"" + items[i] + "\"");
    ++i;
  }
  out->preset = items[i];
  return true;
}

// An emitter line of a lane form: "burst_a 0 preset", "first preset".
bool read_lane_line(const std::vector<std::string>& items, int count, FxTextBlock::LaneForm form, std::set<std::string>* used,
                    PendingEmitter* out, std::string* error) {
  FxTextEmitter& e = out->emitter;
  int slots = 0;
  if (form == FxTextBlock::kLaneEffectSet) {
    if (items[0] == "burst_a") e.role = FxTextEmitter::kBurstA, slots = 2;
    else if (items[0] == "burst_b") e.role = FxTextEmitter::kBurstB, slots = 2;
    else if (items[0] == "follow") e.role = FxTextEmitter::kFollow, slots = 4;
  } else {
    if (items[0] == "first") e.role = FxTextEmitter::kPairFirst, slots = 1;
    else if (items[0] == "second") e.role = FxTextEmitter::kPairSecond, slots = 1;
  }
  // Slots stays 0 when no word of this form matched, so a word of the other form, such as "first"
  // inside a lane_effect_set, is refused here too.
  if (!slots) return text_fail(error, count, "unknown field \"" + items[0] + "\"");
  // The slot word is present only where there is more than one slot: "follow 3 sparks" has three
  // words, "first sparks" has two. The size is checked before any later word is read.
  const size_t want = slots > 1 ? 3 : 2;
  if (items.size() != want) return text_fail(error, count, "\"" + items[0] + "\" takes " + std::to_string(want - 1) + " value(s)");
  e.slot = 0;
  e.start = e.end = 0;
  if (slots > 1) {
    double v;
    if (!text_number(items[1], &v) || v < 0 || v >= slots || v != std::floor(v))
      return text_fail(error, count, "bad slot \"" + items[1] + "\"");
    e.slot = int(v);
  }
  // Besides catching repeats, these keys are counted when the block ends to tell whether every
  // slot was given, so each accepted line has to add exactly one.
  if (!used->insert(items[0] + "." + std::to_string(e.slot)).second)
    return text_fail(error, count, "\"" + items[0] + "\" " + std::to_string(e.slot) + " set twice");
  out->preset = items[want - 1];
  return true;
}

}  // namespace

// The table is built on the first call and never changed afterwards. That keeps the field pointers
// held in FxTextStore valid, since they point into this vector.
const std::vector<FxTextField>& fx_preset_text_fields() {
  static const std::vector<FxTextField> fields = make_preset_fields();
  return fields;
}

const std::vector<FxTextField>& fx_composite_text_fields() {
  static const std::vector<FxTextField> fields = make_composite_fields();
  return fields;
}

// Compares against every name of a block, so joined names lead to the same index. The reader
// refuses a name used twice in one text, which leaves at most one match; -1 means none.
int fx_find_text_block(const std::vector<FxTextBlock>& blocks, const std::string& name) {
  for (size_t i = 0; i < blocks.size(); ++i)
    for (const std::string& n : blocks[i].names)
      if (n == name) return int(i);
  return -1;
}

// The reset comes first so that fields the block does not mention keep their reset values and
// nothing from an earlier use of the record remains.
void fx_fill_preset_record(const FxTextBlock& block, EmitterDesc* out) {
  fx_reset_emitter_desc(out);
  for (const FxTextStore& s : block.stores) store_values(out, s);
}

// Gives null when the role belongs to the other form or to a composite, or when the matching
// record pointer is null. The masks hold the slot within two or four entries; the reader has
// already limited it to the same ranges.
EmitterDesc* fx_lane_form_target(const FxTextEmitter& emitter, LaneEffectSet* set, LaneItemEmitterPair* pair) {
  switch (emitter.role) {
    case FxTextEmitter::kBurstA: return set ? &set->burst_a.emitters[emitter.slot & 1].desc : nullptr;
    case FxTextEmitter::kBurstB: return set ? &set->burst_b.emitters[emitter.slot & 1].desc : nullptr;
    case FxTextEmitter::kFollow: return set ? &set->follow[emitter.slot & 3] : nullptr;
    case FxTextEmitter::kPairFirst: return pair ? &pair->first : nullptr;
    case FxTextEmitter::kPairSecond: return pair ? &pair->second : nullptr;
    default: return nullptr;
  }
}

// Passing null for the pair makes pair roles yield no target, so they are skipped. Only emitter
// descriptions are written; the other members of the set stay as the caller left them.
void fx_fill_lane_set_emitters(const std::vector<FxTextBlock>& blocks, const FxTextBlock& block, LaneEffectSet* out) {
  for (const FxTextEmitter& e : block.emitters)
    if (EmitterDesc* d = fx_lane_form_target(e, out, nullptr)) fx_fill_preset_record(blocks[e.preset], d);
}

// Counterpart of the set version: with a null set, only the "first" and "second" roles find a
// target.
void fx_fill_lane_pair_emitters(const std::vector<FxTextBlock>& blocks, const FxTextBlock& block,
                                LaneItemEmitterPair* out) {
  for (const FxTextEmitter& e : block.emitters)
    if (EmitterDesc* d = fx_lane_form_target(e, nullptr, out)) fx_fill_preset_record(blocks[e.preset], d);
}

void fx_fill_composite_record(const std::vector<FxTextBlock>& blocks, const FxTextBlock& block, CompositeEffect* out) {
  // Clearing sets the start and end times of unnamed slots to zero, and the emitter descriptions
  // are then reset on top of it. The order matters: clearing later would wipe out the reset
  // values.
  std::memset(static_cast<void*>(out), 0, sizeof *out);
  // Stands in when the text gives no max_time; the stores are applied further down and override
  // it. Left at zero, such a composite would be refused by fx_composite_refusal.
  out->max_time = 10;
  for (TimedEmitter& t : out->carrier_emitters) fx_reset_emitter_desc(&t.desc);
  for (PointEmitter& p : out->point_trails) fx_reset_emitter_desc(&p.desc);
  for (TimedEmitter& t : out->item_emitters) fx_reset_emitter_desc(&t.desc);
  fx_reset_emitter_desc(&out->item_emitter_last.desc);
  for (const FxTextStore& s : block.stores) store_values(out, s);
  for (const FxTextEmitter& e : block.emitters) {
    const FxTextBlock& preset = blocks[e.preset];
    switch (e.role) {
      case FxTextEmitter::kCarrier:
      case FxTextEmitter::kItem: {
        TimedEmitter& t = e.role == FxTextEmitter::kCarrier ? out->carrier_emitters[e.slot] : out->item_emitters[e.slot];
        t.start = float(e.start), t.end = float(e.end);
        fx_fill_preset_record(preset, &t.desc);
        break;
      }
      case FxTextEmitter::kPointTrail:
      case FxTextEmitter::kItemLast: {
        PointEmitter& p = e.role == FxTextEmitter::kPointTrail ? out->point_trails[e.slot] : out->item_emitter_last;
        p.start = float(e.start);
        fx_fill_preset_record(preset, &p.desc);
        break;
      }
      default: break;  // the lane forms' roles
    }
  }
}

// Returns the first reason found, or an empty string when the record is accepted. Tests are mostly
// written as a negated condition so that NaN is refused as well. They run on the filled record,
// after rounding to float: a time_scale of 1e-50 passes the reader's number checks, is stored as 0
// and is refused here.
std::string fx_preset_refusal(const EmitterDesc& record) {
  if (!(record.time_scale > 0) || !std::isfinite(record.time_scale)) return "time_scale must be above 0";
  if (!(record.life.min > 0) || !(record.life.max > 0)) return "life.min and life.max must be above 0";
  if (record.atlas_columns == 0 || record.atlas_rows == 0) return "the sprite sheet needs at least one column and row";
  // The rate is required only for emission_kind 0; other kinds may leave it at zero.
  if (record.emission_kind == 0 && !(record.emit_rate > 0)) return "timed emission needs an emit_rate above 0";
  if (record.max_particles < 1 || record.max_particles > (1u << 24)) return "max_particles must be 1 to 16777216";
  if (record.instance_kind > 3) return "instance_kind must be 0 to 3";
  // Cosines of the emission cone; the emitter takes the sine from them.
  if (!(record.cone_cos_min >= -1 && record.cone_cos_min <= 1) || !(record.cone_cos_max >= -1 && record.cone_cos_max <= 1))
    return "cone_cos_min and cone_cos_max must be -1 to 1";
  return "";
}

// Follows the same convention as the preset check: empty means accepted. A life of zero passes
// here, unlike in a preset, where it must be above 0.
std::string fx_composite_refusal(const CompositeEffect& record) {
  if (!(record.fade_out_start < 1.0f)) return "fade_out_start must be below 1";
  if (!(record.trail_chance >= 0.0f && record.trail_chance <= 1.0f)) return "trail_chance must be 0 to 1";
  // The interval matters only when trails can occur, so a composite with trail_chance 0 may leave
  // history_interval at zero.
  if (record.trail_chance > 0.0f && !(record.history_interval >= kMinHistoryInterval))
    return "trails need a history_interval of at least 1/240 s";
  if (record.life_min < 0.0f || record.life_max < 0.0f) return "life must not be negative";
  if (!(record.max_time > 0.0f)) return "max_time must be above 0";
  return "";
}

// Stops at the first error. The block list is cleared at the start and filled as lines are read,
// so after a false result it may hold a partial list whose emitters are not resolved; use it only
// when the result is true.
bool fx_read_preset_text(const std::string& text, std::vector<FxTextBlock>* blocks, std::string* error) {
  std::map<std::string, const FxTextField*> preset_fields, composite_fields;
  for (const FxTextField& f : fx_preset_text_fields()) preset_fields[f.name] = &f;
  for (const FxTextField& f : fx_composite_text_fields()) composite_fields[f.name] = &f;
  // Names are collected over the whole text, so blocks of all kinds share one set of names, while
  // the fields are cleared whenever a new block opens.
  std::set<std::string> seen, open_fields;
  std::vector<PendingEmitter> pending;
  std::istringstream in(text);
  std::string line;
  int n = 0;
  bool open = false;
  blocks->clear();
  while (std::getline(in, line)) {
    // Counted before comments and blank lines are dropped, so reported numbers match the text,
    // starting at 1.
    ++n;
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (w.empty()) continue;
    if (w[0] == "preset" || w[0] == "composite" || w[0] == "lane_effect_set" || w[0] == "lane_item_pair") {
      if (open) return text_fail(error, n, "a block inside a block");
      blocks->push_back(FxTextBlock{});
      FxTextBlock& b = blocks->back();
      open = true;
      b.line = n;
      b.composite = w[0] == "composite";
      open_fields.clear();
      if (w[0] == "lane_effect_set" || w[0] == "lane_item_pair") {
        b.lane_form = w[0] == "lane_effect_set" ? FxTextBlock::kLaneEffectSet : FxTextBlock::kLaneItemPair;
        if (w.size() != 2) return text_fail(error, n, w[0] + " needs a name");
        if (!text_name(w[1])) return text_fail(error, n, "\"" + w[1] + "\" is not a name");
        if (!seen.insert(w[1]).second) return text_fail(error, n, "\"" + w[1] + "\" is named twice");
        b.names.push_back(w[1]);
        continue;
      }
      if (b.composite) {
        if (w.size() == 3 && w[2] == "core") b.core = true;
        else if (w.size() != 2) return text_fail(error, n, "composite needs a name (and may say \"core\")");
        if (!text_name(w[1])) return text_fail(error, n, "\"" + w[1] + "\" is not a name");
        if (!seen.insert(w[1]).second) return text_fail(error, n, "\"" + w[1] + "\" is named twice");
        b.names.push_back(w[1]);
        continue;
      }
      // Odd positions hold names and even ones hold "=": "preset a = b" has four words and gives
      // two names to one block.
      for (size_t i = 1; i < w.size(); ++i) {
        if (i % 2 == 0) {
          if (w[i] != "=") return text_fail(error, n, "names of one block are joined by \"=\"");
          continue;
        }
        if (!text_name(w[i])) return text_fail(error, n, "\"" + w[i] + "\" is not a name");
        if (!seen.insert(w[i]).second) return text_fail(error, n, "\"" + w[i] + "\" is named twice");
        b.names.push_back(w[i]);
      }
      // A well-formed line has an even number of words, so this catches a trailing "=", as in
      // "preset a =" with three words, as well as a line with no name.
      if (b.names.empty() || w.size() % 2 != 0) return text_fail(error, n, "preset needs a name");
      continue;
    }
    if (!open) return text_fail(error, n, "a field outside a block");
    FxTextBlock& b = blocks->back();
    if (w[0] == "end") {
      open = false;
      if (b.lane_form != FxTextBlock::kNoLaneForm) {
        // Every accepted line added a distinct key, so the count alone proves completeness: 2
        // burst_a, 2 burst_b and 4 follow make 8, and a pair has 2.
        const size_t want = b.lane_form == FxTextBlock::kLaneEffectSet ? 8 : 2;
        if (open_fields.size() != want)
          return text_fail(error, b.line, b.names[0] + ": names " + std::to_string(want) + " emitters");
        continue;
      }
      if (b.composite) continue;  // checked once its emitters are resolved
      // A trial record is filled just to check the values together, including the reset values of
      // fields not given. A preset depends on no other block, so this can happen at once; the
      // error names the block's opening line.
      EmitterDesc d;
      fx_fill_preset_record(b, &d);
      if (const std::string why = fx_preset_refusal(d); !why.empty())
        return text_fail(error, b.line, b.names[0] + ": " + why);
      continue;
    }
    if (b.lane_form != FxTextBlock::kNoLaneForm) {
      PendingEmitter p{blocks->size() - 1, {}, {}, n};
      if (!read_lane_line(w, n, b.lane_form, &open_fields, &p, error)) return false;
      pending.push_back(p);
      continue;
    }
    // Emitter words are taken before the field lookup because they are not in the composite table
    // and would be refused there as unknown.
    if (b.composite && (w[0] == "carrier" || w[0] == "point_trail" || w[0] == "item_emitter" ||
                        w[0] == "item_emitter_last")) {
      PendingEmitter p{blocks->size() - 1, {}, {}, n};
      if (!read_emitter_line(w, n, &open_fields, &p, error)) return false;
      pending.push_back(p);
      continue;
    }
    const auto& table = b.composite ? composite_fields : preset_fields;
    const auto it = table.find(w[0]);
    if (it == table.end()) return text_fail(error, n, "unknown field \"" + w[0] + "\"");
    if (!open_fields.insert(w[0]).second) return text_fail(error, n, "field \"" + w[0] + "\" set twice");
    FxTextStore s{it->second, {}};
    // The first word is the field name, so a field with a count of 3 needs four words on its line.
    if (static_cast<int>(w.size()) - 1 != s.field->count)
      return text_fail(error, n, "\"" + w[0] + "\" takes " + std::to_string(s.field->count) + " value(s)");
    for (size_t i = 1; i < w.size(); ++i) {
      double v;
      if (!text_number(w[i], &v) || !kind_holds(s.field->kind, v)) return text_fail(error, n, "bad value \"" + w[i] + "\"");
      s.values.push_back(v);
    }
    b.stores.push_back(s);
  }
  if (open) return text_fail(error, n, "the last block has no \"end\"");
  // Resolving after the last line lets an emitter name a preset that is defined further down. The
  // list is in text order, so each block's emitters keep the order of their lines.
  for (const PendingEmitter& p : pending) {
    const int preset = fx_find_text_block(*blocks, p.preset);
    if (preset < 0 || !fx_text_block_is_preset((*blocks)[preset]))
      return text_fail(error, p.line, "\"" + p.preset + "\" is not a preset");
    FxTextEmitter e = p.emitter;
    e.preset = size_t(preset);
    (*blocks)[p.block].emitters.push_back(e);
  }
  // Composites have to wait until here, because filling one reads the preset blocks through the
  // indices set just above. The trial record is only checked and then dropped.
  for (const FxTextBlock& b : *blocks) {
    if (!b.composite) continue;
    const auto c = std::make_unique<CompositeEffect>();
    fx_fill_composite_record(*blocks, b, c.get());
    if (const std::string why = fx_composite_refusal(*c); !why.empty())
      return text_fail(error, b.line, b.names[0] + ": " + why);
  }
  return true;
}
