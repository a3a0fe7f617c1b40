#include "tools/adb_writer/scene_row_writer.h"

#include <cstring>

namespace {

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
  put_u16(&b, uint16_t(source.stated_count >= 0 ? source.stated_count : int32_t(source.parents.size())));
  for (uint16_t p : source.parents) put_u16(&b, p);
  put_align(&b, 4);
  for (size_t i = 0; i < source.values.size() + source.parents.size(); ++i) put_u32(&b, 0);
  put_align(&b, 16);
  for (const auto& m : source.locals)
    for (float f : m) put_f32(&b, f);
  return b;
}

Bytes scene_animation_bytes(const SceneAnimationSource& source) {
  Bytes b(kSceneAnimationHeadBytes, 0);
  for (const auto& v : source.values) {
    const size_t start = b.size();
    put_u16(&b, v.node);
    put_u16(&b, uint16_t(v.indices.size()));
    for (uint16_t i : v.indices) put_u16(&b, i);
    put_align(&b, 4);
    for (uint32_t h : v.hashes) put_u32(&b, h);
    b.resize(start + env_scene_value_record_bytes(uint16_t(v.indices.size())), 0);
  }
  const uint32_t channel_at = uint32_t(b.size());
  for (const auto& c : source.channels) {
    put_u32(&b, c.mask);
    put_u8(&b, c.flags);
    put_u8(&b, 0);
    put_u16(&b, c.node);
    b.insert(b.end(), c.values.begin(), c.values.end());
  }
  put_align(&b, 4);
  const uint32_t set_at = uint32_t(b.size());
  Bytes set = source.curves.empty() ? Bytes(16, 0) : source.curves;
  if (set.size() >= 8) std::memcpy(set.data() + 4, &source.length, 4);
  b.insert(b.end(), set.begin(), set.end());
  std::memcpy(b.data(), &set_at, 4);
  const uint16_t counts[3] = {0, uint16_t(source.values.size()), uint16_t(source.channels.size())};
  std::memcpy(b.data() + 4, counts, sizeof counts);
  std::memcpy(b.data() + 12, &channel_at, 4);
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
