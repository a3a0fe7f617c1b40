/*
 * Turns scene descriptions held in memory into the byte rows of a background scene. The functions
 * share no state and return new buffers, so the order of calls matters only where one result feeds
 * another. Channel records, path curves and the linear curve set are made first and placed in a
 * SceneAnimationSource; scene_animation_bytes then joins them and fills in the offsets, counts and
 * length. Simple rows are either copied from their struct's memory or written field by field with
 * explicit padding. Counts are narrowed to 16 bits without a check, so callers must keep them in
 * range.
 */
#include "tools/adb_writer/scene_row_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Copies the leading bytes of the object as it lies in memory, so the struct's own layout is the
// row's layout. The byte count must not exceed sizeof(T); a smaller one cuts the row short.
template <typename T>
Bytes scene_struct_bytes(const T& value, size_t bytes = sizeof(T)) {
  Bytes b(bytes);
  std::memcpy(b.data(), &value, bytes);
  return b;
}

}  // namespace

Bytes scene_node_table_bytes(const SceneNodeSource& source) {
  Bytes b;
  put_u16(&b, uint16_t(source.values.size()));
  for (uint16_t v : source.values) put_u16(&b, v);
  // A stated count of zero or more replaces the real one, but the parents are still written in
  // full. With three parents and a stated count of 5, the row says 5 and holds three.
  put_u16(&b, uint16_t(source.stated_count >= 0 ? source.stated_count : int32_t(source.parents.size())));
  for (uint16_t p : source.parents) put_u16(&b, p);
  put_align(&b, 4);
  // One zero word per value and per parent. For two values and three parents the part before is 2
  // + 4 + 2 + 6 = 14 bytes, padded to 16; five words bring it to 36, and the matrices start at 48.
  for (size_t i = 0; i < source.values.size() + source.parents.size(); ++i) put_u32(&b, 0);
  put_align(&b, 16);
  for (const auto& m : source.locals)
    for (float f : m) put_f32(&b, f);
  return b;
}

Bytes scene_animation_bytes(const SceneAnimationSource& source) {
  // The head and the motion path table are reserved as zeros, since the offsets they hold are
  // known only after the later parts are appended. Value records follow the table directly.
  Bytes b(kSceneAnimationHeadBytes + kSceneMotionPathBytes * source.motion_paths.size(), 0);
  for (const auto& v : source.values) {
    const size_t start = b.size();
    put_u16(&b, v.node);
    put_u16(&b, uint16_t(v.indices.size()));
    for (uint16_t i : v.indices) put_u16(&b, i);
    put_align(&b, 4);
    for (uint32_t h : v.hashes) put_u32(&b, h);
    // Brings the record to the exact size env_scene_value_record_bytes gives for its index count,
    // measured from its own start, so the next record begins where that size says.
    b.resize(start + env_scene_value_record_bytes(uint16_t(v.indices.size())), 0);
  }
  const uint32_t channel_at = uint32_t(b.size());
  for (const auto& c : source.channels) {
    put_u32(&b, c.mask);
    put_u8(&b, c.flags);
    put_u8(&b, c.rotation_order);
    put_u16(&b, c.node);
    b.insert(b.end(), c.values.begin(), c.values.end());
  }
  put_align(&b, 4);
  for (size_t i = 0; i < source.motion_paths.size(); ++i) {
    const auto& m = source.motion_paths[i];
    // Curve offsets count from the row's start. The alignment before the loop and after each curve
    // keeps them multiples of 4.
    const uint32_t curve_at = uint32_t(b.size());
    b.insert(b.end(), m.curve.begin(), m.curve.end());
    put_align(&b, 4);
    // The entry's address is taken only after the curve is appended, because growing the buffer
    // may move it and leave an earlier pointer dangling.
    uint8_t* entry = b.data() + kSceneAnimationHeadBytes + kSceneMotionPathBytes * i;
    std::memcpy(entry, &m.node, 2);
    std::memcpy(entry + 2, &m.path_node, 2);
    entry[4] = m.flags;
    std::memcpy(entry + 8, &curve_at, 4);
  }
  const uint32_t set_at = uint32_t(b.size());
  Bytes set = source.curves.empty() ? Bytes(16, 0) : source.curves;
  // The length is patched into the copy, so source.curves is unchanged. A set shorter than 8 bytes
  // has no room for it and goes in as it is.
  if (set.size() >= 8) std::memcpy(set.data() + 4, &source.length, 4);
  b.insert(b.end(), set.begin(), set.end());
  std::memcpy(b.data(), &set_at, 4);
  // The three counts land at offsets 4, 6 and 8, in the order motion paths, values, channels;
  // bytes 10 and 11 stay zero before the channel offset at 12.
  const uint16_t counts[3] = {uint16_t(source.motion_paths.size()), uint16_t(source.values.size()),
                              uint16_t(source.channels.size())};
  std::memcpy(b.data() + 4, counts, sizeof counts);
  std::memcpy(b.data() + 12, &channel_at, 4);
  return b;
}

// Sums the span lengths, then samples the path evenly by length to note which span each sample
// falls in. Points at x = 0, 1 and 3 with four entries give lengths 0, 1, 3, a scale of 1 and the
// look-up 0, 1, 1, 1.
Bytes scene_path_curve_bytes(const std::vector<std::array<float, 3>>& points, uint16_t lookup_entries) {
  const int n = int(points.size());
  // One point makes no span, and a look-up needs an entry, so either case yields an empty result.
  if (n < 2 || lookup_entries == 0) return Bytes{};
  std::vector<float> lengths{0.0f};
  for (int i = 1; i < n; ++i) {
    float d2 = 0.0f;
    for (int j = 0; j < 3; ++j) d2 += (points[i][j] - points[i - 1][j]) * (points[i][j] - points[i - 1][j]);
    lengths.push_back(lengths.back() + std::sqrt(d2));
  }
  const float total = lengths.back();
  // The scale turns a length into a look-up index. It is 0 when the points coincide or there is a
  // single entry; the loop below then skips its division and leaves span 0.
  const float scale = total > 0.0f ? float(lookup_entries - 1) / total : 0.0f;
  Bytes b;
  put_u8(&b, 3);  // three floats a point
  put_u8(&b, 1);  // straight spans
  put_u16(&b, uint16_t(n));
  put_u16(&b, 0);
  put_u16(&b, lookup_entries);
  put_f32(&b, scale);
  for (const auto& p : points)
    for (float v : p) put_f32(&b, v);
  for (float l : lengths) put_f32(&b, l);
  for (uint32_t j = 0; j < lookup_entries; ++j) {
    // The last span boundary at or below the entry's length.
    uint16_t s = 0;
    while (s + 1 < n - 1 && scale > 0.0f && lengths[s + 1] <= float(j) / scale) ++s;
    put_u16(&b, s);
  }
  put_align(&b, 4);
  return b;
}

Bytes scene_camera_aim_bytes(const CameraAim& aim) { return scene_struct_bytes(aim); }
Bytes scene_light_bytes(const SceneLightRow& light) { return scene_struct_bytes(light); }
Bytes scene_box_bytes(const SceneBoxRow& box) { return scene_struct_bytes(box); }
Bytes scene_box_range_bytes(const SceneBoxRangeRow& range) { return scene_struct_bytes(range, kSceneBoxRangeBytes); }
Bytes scene_marker_bytes(const SceneMarkerRow& marker) { return scene_struct_bytes(marker); }

Bytes scene_keyed_bytes(AssetKey key, std::initializer_list<uint8_t> tail) {
  Bytes b = key_bytes(key);
  for (uint8_t t : tail) put_u8(&b, t);
  return b;
}

Bytes scene_linear_curve_set(const std::vector<SceneCurveKeys>& channels) {
  constexpr uint32_t kGroupChannels = 128;
  constexpr uint16_t kLinearKind = 1;
  Bytes b(14, 0);
  // Rounds up, so 129 channels make (129 + 127) / 128 = 2 groups, the second holding one channel.
  const uint16_t groups = uint16_t((channels.size() + kGroupChannels - 1) / kGroupChannels);
  const uint16_t outputs = uint16_t(channels.size());
  std::memcpy(b.data() + 10, &groups, 2);
  std::memcpy(b.data() + 12, &outputs, 2);
  for (size_t first = 0; first < channels.size(); first += kGroupChannels) {
    const size_t n = std::min<size_t>(kGroupChannels, channels.size() - first);
    put_align(&b, 2);
    // The kind sits from bit 13 up and the channel count less one below it: a full group of 128
    // gives 0x207F.
    put_u16(&b, uint16_t((kLinearKind << 13) | (n - 1)));
    // The key count less one is stored from bit 4 up, so three keys give 0x20. A channel needs at
    // least one key, and at most 4096 fit. These heads precede the keys of the whole group.
    for (size_t c = 0; c < n; ++c) put_u16(&b, uint16_t((channels[first + c].size() - 1) << 4));
    put_align(&b, 4);
    for (size_t c = 0; c < n; ++c)
      for (const auto& [t, v] : channels[first + c]) {
        put_f32(&b, t);
        put_f32(&b, v);
      }
  }
  return b;
}

// Builds the mask and the entries together, with two mask bits per scalar field: 2 for a decoded
// index, 1 for a constant, 0 for the default. A decoded index of 5 for field 1 sets mask 8 and
// appends 5 to the indices; a constant given for the same field is then ignored.
SceneAnimationSource::Channel scene_channel_record(const SceneChannelFields& fields) {
  uint32_t mask = 0;
  Bytes indices, constants, vectors;
  for (uint32_t i = 0; i < 12; ++i) {
    if (fields.decoded[i] >= 0) {
      mask |= 2u << (2 * i);
      put_u16(&indices, uint16_t(fields.decoded[i]));
    } else if (fields.constants[i]) {
      mask |= 1u << (2 * i);
      put_f32(&constants, *fields.constants[i]);
    }
  }
  // The path index comes after the decoded indices and has no mask bit; flag bit 0 of the record
  // marks it instead.
  if (fields.path_index >= 0) put_u16(&indices, uint16_t(fields.path_index));
  for (uint32_t i = 0; i < 4; ++i) {
    if (!fields.vectors[i]) continue;
    // Vectors use bits 24, 26, 28 and 30, above the 24 bits of the scalar fields.
    mask |= 1u << (24 + 2 * i);
    for (float v : *fields.vectors[i]) put_f32(&vectors, v);
  }
  // Sets bit 31, next to the rotate pivot's own constant bit at 30.
  if (fields.rotate_pivot_from_scale) mask |= 2u << 30;
  // Entries are padded so that the floats start on 4 bytes after the head.
  while (indices.size() % 4 != 0) indices.push_back(0);
  // Indices, constants and vectors were gathered apart because the record keeps them as three
  // runs, not interleaved by field.
  Bytes values = indices;
  values.insert(values.end(), constants.begin(), constants.end());
  values.insert(values.end(), vectors.begin(), vectors.end());
  SceneAnimationSource::Channel c{mask, uint8_t(fields.path_index >= 0 ? 1 : 0), fields.node, values};
  c.rotation_order = fields.rotation_order;
  return c;
}

Bytes scene_fog_zone_bytes(const SceneFogZoneRow& zone) {
  Bytes b;
  put_f32(&b, zone.falloff_width);
  for (uint8_t c : zone.colour) put_u8(&b, c);
  put_f32(&b, zone.fog_far);
  put_f32(&b, zone.fog_near);
  // The signed priority keeps its bit pattern, so -1 becomes 0xFF. With the shape byte the row
  // reaches 18 bytes and is padded to 20.
  put_u8(&b, uint8_t(zone.priority));
  put_u8(&b, zone.shape);
  put_align(&b, 4);
  return b;
}

Bytes scene_tint_zone_bytes(const SceneTintZoneRow& zone) {
  Bytes b;
  put_f32(&b, zone.falloff_width);
  put_u8(&b, zone.white);
  put_u8(&b, uint8_t(zone.priority));
  put_u8(&b, zone.shape);
  // Four bytes of float and three single bytes make 7, padded to 8.
  put_align(&b, 4);
  return b;
}

Bytes scene_path_object_bytes(const ScenePathObjectRow& object) {
  Bytes b;
  // A negative frame keeps its bit pattern: -1 is stored as 0xFFFFFFFF.
  put_u32(&b, uint32_t(object.frame));
  put_f32(&b, object.size);
  put_u8(&b, object.planet_kind);
  put_align(&b, 4);
  return b;
}

Bytes scene_mesh_background_bytes(AssetKey overrides, uint32_t background_hash, AssetKey backdrop) {
  Bytes b;
  Bytes b0 = key_bytes(overrides);
  b.insert(b.end(), b0.begin(), b0.end());
  // A zero word stands between the overrides key and the background hash; dropping it would shift
  // the hash and the backdrop key.
  put_u32(&b, 0);
  put_u32(&b, background_hash);
  const Bytes key = key_bytes(backdrop);
  b.insert(b.end(), key.begin(), key.end());
  return b;
}
