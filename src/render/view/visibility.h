// The frame's visibility lists: point lights and volume boxes that level
// objects offer while they update, kept when they pass a conservative test
// against the main camera's clipping planes; the priority and colour
// volumes built from them; and the box-and-sphere plane test that culling
// and the shadow fitting share. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/vec4.h"
#include "render/view/records.h"

// A light offered for the frame (32 bytes).
struct PointLightEntry {
  Vec4 sphere;  // centre and radius
  float colour[3];
  uint8_t light_class;  // kept for the frame when it shares a bit with 3
  uint8_t pad;
  uint16_t tag;  // 0xffff for effect lights
};
static_assert(sizeof(PointLightEntry) == 32, "32-byte light entries");

// Volume flags.
enum : uint8_t {
  GFX_VOLUME_CONTAIN = 0x01,      // containment test, else overlap test
  GFX_VOLUME_BOX_ONLY = 0x02,     // with containment, the sphere alone does not qualify
  GFX_VOLUME_ID_RULE = 0x04,      // priority volumes: numbered; colour volumes: id 0
  GFX_VOLUME_COLOURED = 0x08,     // colour volumes: carries a colour
  GFX_VOLUME_ALPHA_ZERO = 0x10,   // colour volumes: the colour's alpha lane stays 0
};

struct alignas(16) ColourVolumeEntry {
  uint8_t flags;
  int8_t priority;
  int16_t minus_one;
  uint32_t payload[3];
  uint32_t colour;  // bytes R, G, B, A
  float gradient_scale;
  Mat34 box;  // maps [-1, 1]^3 to the world
};
static_assert(sizeof(ColourVolumeEntry) == 80, "80-byte colour-volume entries");

struct alignas(16) VolumeEntry {
  uint8_t flags;
  int8_t priority;
  uint8_t pad[14];
  Mat34 box;
};
static_assert(sizeof(VolumeEntry) == 64, "64-byte volume entries");

constexpr uint16_t kPointLightEntries = 512;
constexpr uint8_t kColourVolumeEntries = 16;
constexpr uint8_t kVolumeEntries = 8;
constexpr uint32_t kVisibilityListBytes = 0x4700;

struct VisibilityLists {
  uint16_t node_count;
  uint8_t colour_entry_count;
  uint8_t volume_entry_count;
  PointLightEntry* nodes;
  ColourVolumeEntry* colour_entries;
  VolumeEntry* volume_entries;
  uint16_t node_capacity;
  uint8_t colour_entry_capacity;
  uint8_t volume_entry_capacity;
  float min_luminance;  // 1/128
  float max_value;      // 128
  Vec4 depth_row;       // the main view's clip w row
  ViewPlanes planes;    // the main view's plane block
};

struct alignas(16) PriorityVolume {
  uint8_t id;  // 0 = none
  uint8_t flags;
  int8_t priority;
  float zero;
  float fade;
  Mat34 inverse;  // world to box space
  union {
    Vec4 scales;  // flag 1: lengths of the inverse's rows (x, y, z, z)
    Mat34 box;    // otherwise
  };
};

struct alignas(16) ColourVolume {
  uint8_t id;
  uint8_t flags;
  int8_t priority;
  uint32_t payload[3];
  Vec4 colour;          // premultiplied, with flag 8
  Vec4 gradient_plane;  // 1 on the box's bottom face, 0 at the gradient height
  Mat34 inverse;
  union {
    Vec4 scales;
    Mat34 box;
  };
};

struct PriorityVolumeArray {
  uint16_t count;
  uint16_t capacity;
  PriorityVolume volumes[8];
};
struct ColourVolumeArray {
  uint16_t count;
  uint16_t capacity;
  ColourVolume volumes[16];
};

// Takes the three lists from the bump arena; counts 0, capacities 512, 16, 8.
void gfx_init_visibility_lists(VisibilityLists* lists);
// The box's bounding sphere: its centre and the length of its three half
// axes together.
Vec4 gfx_box_sphere(const Mat34& box);
// True when no group is given, or when for every plane of every group the
// sphere's centre lies nearer than its radius and some corner of the box
// lies on the inner side.
bool gfx_box_visible_in_planes(const PlaneGroup* groups, int group_count, const Vec4& sphere, const Mat34& box);
// Appends a colour-volume entry when the box passes the lists' eight planes
// and the list has room.
void gfx_collect_visible_node(const uint32_t node_words[3], VisibilityLists* lists, const Mat34& box,
                              uint32_t payload, float gradient_scale, uint8_t flags, int8_t priority);
// The same for a volume entry.
void gfx_collect_visible_node_b(VisibilityLists* lists, const Mat34& box, uint8_t flags, int8_t priority);
// Volumes for up to n entries, stopping at the array's capacity; the fade
// is clamp(|camera - centre| x scale + offset, 0, 1).
void gfx_build_priority_volumes(PriorityVolumeArray* array, const Vec4& camera, float fade_scale, float fade_offset,
                                const VolumeEntry* entries, uint32_t value);
void gfx_build_colour_volumes(ColourVolumeArray* array, const ColourVolumeEntry* entries, uint32_t value);
// The id of the first volume of the highest priority that touches (overlap
// volumes) or holds (containment volumes) the object; 0 when none does.
uint8_t gfx_find_priority_volume(const PriorityVolumeArray* array, const Vec4& sphere, const Mat34& object);
// The same over colour volumes; *coloured is 1 when the chosen volume has an
// id and a colour.
uint8_t gfx_find_priority_volume_ex(const ColourVolumeArray* array, const Vec4& sphere, const Mat34& object,
                                    uint8_t* coloured);
