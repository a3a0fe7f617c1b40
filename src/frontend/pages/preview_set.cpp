#include "frontend/pages/preview_set.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/memory/arena.h"
#include "data/archive/resident_files.h"
#include "render/device/lifecycle.h"
#include "render/draw/records.h"
#include "render/textures/stream.h"
#include "render/textures/table.h"
#include "ui/draw/calls.h"
#include "ui/draw/items.h"
#include "ui/panels/panel.h"
#include "frontend/pages/gallery_pack.h"
#include "frontend/pages/utils.h"
#include "render/textures/ref.h"

const FePreviewSetDesc fe_song_preview_set = {3686400, 32, 3};
const uint16_t kFeSongPreviewIds[10] = {359, 358, 357, 356, 355, 354, 353, 352, 351, 350};
const uint16_t kFeModePictureIds[10] = {360, 363, 361, 362, 364, 365, 367, 366, 368, 369};

namespace {

constexpr uint8_t kNoPool = 255;
constexpr uint32_t kPathBytes = 64;  // one source path per entry, kept while the set is open
static_assert(sizeof FePreviewSource{}.path == kPathBytes);
constexpr uint32_t kBlockAlign = 128;
// The picture's draw words: alpha blending; the textured pair of the UI.
constexpr uint32_t kFittedStateA = 2436;
constexpr uint32_t kFittedStateB = 0x4942000;
constexpr float kAspectSlack = 1.0f / 65536.0f;

// A picture built into the program: its id is bound to a reference that
// holds a texture. An archive row's reference is bound before its data row
// is in; until then it samples nothing and the picture is not there yet.
bool built_in(uint16_t id) {
  const TextureRef* ref = id ? tex_get(id) : nullptr;
  return ref && ref->object && ref->object->texture;
}

bool game_source(uint16_t id, FePreviewSource* out) {
  // A picture bound to its id comes from the archive's rows, not a stream.
  if (tex_get(id)) return false;
  if (fe_gallery_picture_source(id, out->path, sizeof out->path, &out->file_offset, &out->size, &out->width,
                                &out->height))
    return true;
  std::snprintf(out->path, sizeof out->path, "/rfr/previews/%u.png", unsigned(id));
  out->width = 1280;
  out->height = 720;
  return true;
}
FePreviewSourceFn g_source = game_source;

// The picture's source with its path ended and a size: false without one.
bool source_of(uint16_t id, FePreviewSource* out) {
  if (!g_source(id, out)) return false;
  out->path[sizeof out->path - 1] = 0;
  return out->width && out->height;
}

// A resident file of the archive named by a "/rfr/dir/name.ext" path: its
// bytes and, from its PNG header, its picture's size. False for another
// path, an absent file or one that is not a PNG picture.
bool resident_picture(const char* path, AdbSpan* bytes, uint16_t* width, uint16_t* height) {
  constexpr char kPrefix[] = "/rfr/";
  if (std::strncmp(path, kPrefix, sizeof kPrefix - 1) != 0) return false;
  const char* rest = path + sizeof kPrefix - 1;
  const char* slash = std::strrchr(rest, '/');
  const char* name = slash ? slash + 1 : rest;
  const char* dot = std::strrchr(name, '.');
  char dir[48], stem[32];
  const size_t dir_length = slash ? size_t(slash - rest) : 0;
  const size_t stem_length = dot ? size_t(dot - name) : std::strlen(name);
  if (dir_length >= sizeof dir || stem_length >= sizeof stem) return false;
  std::memcpy(dir, rest, dir_length);
  dir[dir_length] = 0;
  std::memcpy(stem, name, stem_length);
  stem[stem_length] = 0;
  const int32_t number = adb_find_archive_file(dir, stem, dot ? dot : "");
  const AdbSpan span = number >= 0 ? adb_resident_file_bytes(number) : AdbSpan{};
  // The signature, the header chunk's length and name, then its width and height.
  static const uint8_t kPng[16] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  if (!span || span.size < 24 || std::memcmp(span.data, kPng, sizeof kPng) != 0) return false;
  const auto be32 = [&](uint32_t at) {
    return uint32_t(span.data[at]) << 24 | uint32_t(span.data[at + 1]) << 16 | uint32_t(span.data[at + 2]) << 8 |
           span.data[at + 3];
  };
  const uint32_t w = be32(16), h = be32(20);
  if (w == 0 || h == 0 || w > 4096 || h > 4096) return false;
  *bytes = span;
  *width = uint16_t(w);
  *height = uint16_t(h);
  return true;
}

uint32_t round_up(uint32_t value, uint32_t to) { return (value + to - 1) / to * to; }

// The bytes the set keeps: the streamer's queue and rings, the pool's
// records and the entries' source paths.
uint32_t block_bytes(const FePreviewSetDesc& desc) {
  const uint32_t holders = std::min<uint32_t>(desc.slots, kTexStreamMaxHolders);
  return round_up(16 + kTexStreamStartBytes + 16 + tex_stream_pool_bytes(desc.entries, holders) +
                      uint32_t(desc.entries) * kPathBytes,
                  kBlockAlign);
}

void give_back(FePreviewSet* set) {
  if (g_tex_stream.open_pools == 0) gfx_remove_device_listener(nullptr, tex_stream_on_device_event);
  arena_scratch_restore(reinterpret_cast<uint8_t*>(set->base + set->size));
  *set = FePreviewSet{kNoPool, kFePreviewClosed, 0, 0};
}

}  // namespace

void fe_preview_set_source(FePreviewSourceFn source) { g_source = source ? source : game_source; }

void fe_preview_reset(FePreviewSet* set, FePreviewFade* fade) {
  if (set) *set = FePreviewSet{kNoPool, kFePreviewClosed, 0, 0};
  if (fade) *fade = FePreviewFade{kFePreviewHidden, 0, 1.0f};
}

bool fe_preview_open(FePreviewSet* set, const FePreviewSetDesc& desc, const uint16_t* ids, uint32_t stride,
                     uint32_t count) {
  if (set->state != kFePreviewClosed || !g_tex_stream.headers || desc.entries == 0) return false;
  const uint32_t bytes = block_bytes(desc);
  const uintptr_t top = reinterpret_cast<uintptr_t>(arena_scratch_mark());
  const uintptr_t base = (top - bytes) & ~uintptr_t(kBlockAlign - 1);
  // The block must not reach into the arena's used part.
  if (top < bytes || base < reinterpret_cast<uintptr_t>(g_arena_top)) return false;
  uint8_t* block = reinterpret_cast<uint8_t*>(base);
  uint32_t used = 0;
  if (g_tex_stream.open_pools == 0) used = tex_stream_start(block);
  used = round_up(used, 16);
  const TexturePoolConfig config{0, desc.entries, uint8_t(std::min<uint32_t>(desc.slots, kTexStreamMaxHolders))};
  const int32_t pool = tex_stream_create_pool(config, block + used);
  if (pool < 0) return false;
  arena_scratch_restore(block);
  *set = FePreviewSet{uint8_t(pool), kFePreviewOpen, base, uint32_t(top - base)};
  tex_stream_open_pool(uint32_t(pool));
  char* paths = reinterpret_cast<char*>(block + bytes - uint32_t(desc.entries) * kPathBytes);
  uint32_t added = 0;
  for (uint32_t i = 0; i < count && added < desc.entries; ++i) {
    const uint16_t id = ids[i * (stride ? stride : 1)];
    char* path = paths + added * kPathBytes;
    FePreviewSource source{};
    if (!source_of(id, &source)) continue;
    // A resident file is decoded where it lies, at its own size.
    AdbSpan resident;
    const bool in_memory = resident_picture(source.path, &resident, &source.width, &source.height);
    if (!in_memory && std::strncmp(source.path, "/rfr/", 5) == 0) continue;
    std::memcpy(path, source.path, kPathBytes);
    const StreamEntryDesc entry{1, 255, 4, 4, source.width, source.height, 0x2A, 0};
    if (StreamSlot* slot = tex_stream_add_entry(entry, id, uint32_t(pool), in_memory ? resident.size : source.size)) {
      slot->source_kind = in_memory ? TEX_SOURCE_MEMORY : TEX_SOURCE_FILE;
      slot->source = in_memory ? static_cast<const void*>(resident.data) : path;
      slot->source_size = in_memory ? resident.size : source.size;
      slot->file_offset = in_memory ? 0 : source.file_offset;
      ++added;
    }
  }
  return true;
}

bool fe_preview_has_picture(uint16_t texture_id) {
  if (built_in(texture_id)) return true;
  FePreviewSource source{};
  if (!source_of(texture_id, &source)) return false;
  AdbSpan resident;
  return std::strncmp(source.path, "/rfr/", 5) != 0 ||
         resident_picture(source.path, &resident, &source.width, &source.height);
}

void fe_preview_source_path(uint16_t texture_id, char* out, uint32_t capacity) {
  FePreviewSource source{};
  if (!capacity) return;
  out[0] = 0;
  if (source_of(texture_id, &source)) std::snprintf(out, capacity, "%s", source.path);
}

bool fe_preview_missing(const FePreviewSet* set, uint16_t texture_id) {
  if (set->state != kFePreviewOpen || built_in(texture_id)) return false;
  const TexturePool* pool = set->pool < kTexStreamPools && g_tex_stream.headers ? &g_tex_stream.headers[set->pool] : nullptr;
  const StreamIdMap* map = g_tex_stream.id_map && texture_id < kTexTableSize ? &g_tex_stream.id_map[texture_id] : nullptr;
  if (!pool || !map || map->pool != set->pool || map->entry >= pool->count) return true;
  const StreamSlot& slot = pool->entries[map->entry];
  return slot.failed && slot.state == TEX_SLOT_IDLE;
}

bool fe_preview_resident(FePreviewSet* set, uint16_t texture_id) {
  if (set->state == kFePreviewOpen && tex_stream_request(texture_id, set->pool, true)) return true;
  return built_in(texture_id);
}

void fe_preview_request_set(FePreviewSet* set, const uint16_t* ids, uint32_t count) {
  if (set->state == kFePreviewOpen) tex_stream_request_set(set->pool, ids, count);
}

bool fe_preview_wait(FePreviewSet* set, const uint16_t* ids, uint32_t count) {
  return set->state == kFePreviewOpen && tex_stream_request_wait(count, set->pool, ids);
}

void fe_preview_request(FePreviewSet* set, FePreviewFade* fade, uint16_t texture_id) {
  bool resident = false;
  if (set->state == kFePreviewOpen && tex_stream_request(texture_id, set->pool, true)) resident = true;
  // A picture built into the program is always there.
  if (!resident && built_in(texture_id)) resident = true;
  if (!resident) {
    fade->texture = 0;
    fade->frames = kFePreviewHidden;
    fade->alpha = 0.0f;
    return;
  }
  if (fade->texture != texture_id) fade->frames = kFePreviewHidden;
  fade->texture = texture_id;
  fade->alpha = 1.0f - float(fade->frames) / float(kFePreviewHidden + 1);
  if (fade->frames) --fade->frames;
}

void fe_preview_close(FePreviewSet* set, bool force) {
  if (set->state == kFePreviewOpen) {
    if (!force) return;
    tex_stream_suspend_pool(set->pool, true);
    if (tex_stream_pool_busy(set->pool)) return;
    tex_stream_drop_pool(set->pool);
    set->state = kFePreviewDropping;
  }
  if (set->state != kFePreviewDropping) return;
  // The worker reads the rings in the block until it has stopped.
  if (g_tex_stream.open_pools == 0 && g_tex_stream.state != TEX_STREAM_OFF) return;
  if (tex_stream_pool_busy(set->pool)) return;
  tex_stream_clear_pool(set->pool);
  give_back(set);
}

void fe_preview_close_now(FePreviewSet* set) {
  if (set->state == kFePreviewClosed) return;
  if (set->state == kFePreviewOpen) {
    tex_stream_close_pool(set->pool);
  } else {
    // A dropped pool: wait for its loads and the worker, then clear it.
    tex_stream_close_pool(set->pool);
  }
  give_back(set);
}

void fe_preview_step(FePreviewSet* set, FePreviewFade* fade, float page_alpha, uint32_t index) {
  if (page_alpha >= kUiMinAlpha && set->state != kFePreviewDropping) {
    if (set->state == kFePreviewClosed)
      fe_preview_open(set, fe_song_preview_set, kFeModePictureIds, 1, sizeof kFeModePictureIds / sizeof kFeModePictureIds[0]);
    fe_preview_request(set, fade, kFeModePictureIds[index < 10 ? index : 9]);
    return;
  }
  fe_preview_close(set, true);
  fade->frames = kFePreviewHidden;
  fade->texture = 0;
}

void fe_draw_image_fitted(const AnchoredRect& rect, int32_t ui_layer, uint16_t texture_id, float alpha) {
  AnchoredRect r;
  fe_convert_rect(rect, &r, 0, 0);
  const float w = r.right - r.left, h = r.bottom - r.top;
  uint32_t width = 0, height = 0;
  if (alpha < kUiMinAlpha || w < 0.5f || h < 0.5f || !tex_get_size(&width, &height, tex_get(texture_id)) || !height ||
      !width)
    return;
  const float f = w / h, g = float(width) / float(height);
  float s0 = 0.0f, s1 = 1.0f, t0 = 0.0f, t1 = 1.0f;
  if (f > g + kAspectSlack) {
    t0 = 0.5f - 0.5f * g / f;
    t1 = 0.5f + 0.5f * g / f;
  } else if (f < g - kAspectSlack) {
    s0 = 0.5f - 0.5f * f / g;
    s1 = 0.5f + 0.5f * f / g;
  }
  uint32_t mesh_layer = 0, item_layer = 0;
  uint8_t overlay = 0;
  const int32_t n = ui_resolve_draw_layer(ui_layer, &mesh_layer, &item_layer, &overlay);
  if (!g_gfx_layers) return;
  const uint32_t colour = uint32_t(std::clamp(alpha, 0.0f, 1.0f) * 255.9f) << 24 | 0xFFFFFFu;
  float x0, y0, x1, y1;
  ui_resolve_rect_edges(r, &x0, &y0, &x1, &y1);
  // Sorted as a box of the panel's layer: over the panel's face.
  fe_push_colour_rect(colour, &g_gfx_layers[item_layer], ui_sort_box(n), kFittedStateA, kFittedStateB | texture_id, x0,
                      y0, x1 - x0, y1 - y0, s0, t0, s1, t1);
}
