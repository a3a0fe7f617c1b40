#include "render/textures/records.h"

#include <cstring>

#include "data/database/block.h"
#include "data/database/record_types.h"
#include "data/database/refused_rows.h"
#include "platform/os/byte_order.h"
#include "render/textures/builtin.h"
#include "render/textures/ref.h"
#include "render/textures/resource.h"

namespace {

struct RowRef {
  uint64_t key;  // 0: free
  TextureRef ref;
};
RowRef g_row_refs[kTextureRowRefs];
uint32_t g_row_ref_count = 0;

uint64_t row_key(const AdbTableRef& table, uint32_t row) { return tex_key64(adb_table_key(*table.block, table.index, row)); }

// A texture row names no sampler filter of its own: its pictures are filtered
// smoothly across texels and between their mip levels, so a sprite drawn
// far larger than its picture keeps a soft edge instead of square texels.
// The per-id adjustments at the start of play lower or replace it.
constexpr uint32_t kLoadedTextureFilter =
    SamplerWord::make(0, 0, 0, GPU_TEXF_LINEAR, GPU_TEXF_LINEAR, GPU_TEXF_LINEAR, 0, 0, false);

TextureRef empty_ref() {
  TextureRef r{};
  r.spare = 0xFFFF;
  r.table_index = kTexNoIndex;
  r.depth = 1;
  r.sampler.word = kLoadedTextureFilter;
  return r;
}

// Type 8: the row's image becomes a texture under its key. The size the row
// gives must lie within its data; a row that claims more is left out.
void data_refresh(RecordTypeDescriptor*, const AdbTableRef& table, uint32_t first, uint32_t span, const uint32_t* skip) {
  for (uint32_t i = 0; i < span; ++i) {
    if (adb_row_skipped(skip, i)) continue;
    const uint32_t row = first + i;
    const AdbSpan image = adb_table_column(*table.block, table.index, 0, row);
    const AdbSpan word = adb_table_column(*table.block, table.index, 1, row);
    uint64_t size = image.size;
    if (image && word.size >= 4) size = uint64_t(os_le32(word.data) & kTextureDataSizeMask) + kTextureDataHeaderBytes;
    if (!image || image.size < kTextureDataHeaderBytes || size > image.size) {
      adb_note_refused_row(table, row);
      continue;
    }
    tex_acquire_by_key(row_key(table, row), image.data, uint32_t(size));
  }
}

void data_detach(RecordTypeDescriptor*, const AdbTableRef& table, uint32_t first, uint32_t span, const uint32_t* skip) {
  for (uint32_t i = 0; i < span; ++i) {
    if (!adb_row_skipped(skip, i)) tex_cache_release(row_key(table, first + i));
  }
}

// Type 9: the reference takes the texture of the data row its key names, or none.
void ref_create(RecordTypeDescriptor*, AssetDatabase*, const AdbTableRef& table, uint32_t first, uint32_t span,
                const uint32_t* skip) {
  for (uint32_t i = 0; i < span; ++i) {
    if (adb_row_skipped(skip, i)) continue;
    const uint32_t row = first + i;
    TextureRef* ref = tex_ref_for_row_key(row_key(table, row));
    if (!ref) continue;
    const AdbSpan value = adb_table_column(*table.block, table.index, 0, row);
    TextureResource* texture = nullptr;
    if (value.size >= sizeof(AssetKey)) {
      AssetKey data_key;
      std::memcpy(&data_key, value.data, sizeof data_key);
      texture = tex_cache_find(tex_key64(data_key));
    }
    ref->object = texture ? &texture->object : nullptr;
    uint32_t w = 0, h = 0;
    if (texture && tex_query_size(texture, &w, &h)) {
      ref->width = uint16_t(w);
      ref->height = uint16_t(h);
      ref->format = tex_query_format(texture);
      ref->sampler.word = (ref->sampler.word & kTexRefSamplerFields) | tex_ref_word_extras(texture->kind, 0);
    } else {
      ref->width = ref->height = 0;
      ref->format = GPU_FMT_UNKNOWN;
    }
  }
}

const RecordTypeHooks kTextureDataOwner{.refresh = data_refresh, .detach = data_detach};

// A reference is made once its data row (the key the row begins with) is ready.
const RecordTypeHooks kTextureRefOwner{
    .create = ref_create, .count_refs_b = adb_count_row_key_refs, .gather_refs_b = adb_gather_row_key_refs};

}  // namespace

const RecordTypeOwner kTextureRecordOwners[2] = {
    {kRecordTextureData, &kTextureDataOwner},
    {kRecordTextureRef, &kTextureRefOwner},
};

TextureRef* tex_ref_for_row_key(uint64_t key) {
  if (key == 0) return nullptr;
  for (uint32_t i = 0; i < g_row_ref_count; ++i) {
    if (g_row_refs[i].key == key) return &g_row_refs[i].ref;
  }
  if (g_row_ref_count >= kTextureRowRefs) return nullptr;
  RowRef& r = g_row_refs[g_row_ref_count++];
  r.key = key;
  r.ref = empty_ref();
  return &r.ref;
}

void tex_reset_row_refs() {
  std::memset(g_row_refs, 0, sizeof g_row_refs);
  g_row_ref_count = 0;
}
