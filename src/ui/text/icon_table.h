// The text engine's two registries of inline pictures: the icon table
// (pictures with their own sizing and placement, addressed by index or name:
// button and key glyphs in help texts, the renderer's built-in textures) and
// the text material table (the routines that draw pictures). Main thread
// only.
#pragma once
#include <cstdint>

// How a picture is sized and placed: the measure keyword, the advance,
// ascent, descent and line-pad factors, the quad's scale and offset, the
// texture rectangle (left, top, right, bottom) and the rotation in radians.
struct TextImageBlock {
  uint8_t measure;
  uint8_t pad[3];
  float factors[4];
  float scale[2];
  float offset[2];
  float uv[4];
  float rotate;
};
static_assert(sizeof(TextImageBlock) == 56, "56-byte image block");
// Factors 1, 1, 0, 0; scale 1; no offset; the whole texture; no rotation.
TextImageBlock text_default_image_block();

struct TextIconData {
  int32_t texture;  // texture-table id
  TextImageBlock block;
};

struct TextIconLink {
  TextIconLink* next;
  TextIconLink* prev;
};

struct TextIconRecord {
  TextIconLink link;  // bucket chain while keyed; the free list while pooled and free
  uint32_t key;       // 0: empty
  TextIconData data;
};

constexpr uint32_t kTextIconIndexed = 201;  // index 0 is never used
constexpr uint32_t kTextIconPooled = 128;
constexpr uint32_t kTextIconRecords = kTextIconIndexed + kTextIconPooled;
constexpr uint32_t kTextIconBuckets = 1024;
constexpr uint32_t kTextBuiltinIcons = 18;  // records 1-18: the renderer's built-in textures

uint32_t text_icon_bucket(uint32_t key);
// Empties the table: no keys, empty buckets, the pooled records free.
void text_init_icon_table();
void text_reset_icon_table();
// Record n's data, or null when n is 0, n is 329 or more, or the record is empty.
const TextIconData* text_entry_by_index(uint32_t count);
// By number through text_entry_by_index, by name through the buckets.
const TextIconData* text_find_icon(uint32_t key_or_number, bool by_number);
// Enters an icon at index 1-200 (replacing what it held), or, with index 0,
// in a pooled record. False for key 0, an index past the indexed records or
// a full pool.
bool text_set_icon(uint32_t index, uint32_t key, const TextIconData& data);

struct ImageAspectRecord;
// Enters a built-in texture's image record as icon `index` (1-18): its key,
// texture and block (the record's template, or the default block when the
// template is empty), the advance, ascent and descent factors from its
// sizes.
void text_set_builtin_icon(uint32_t index, const ImageAspectRecord& record);

// ---- Text materials -----------------------------------------------------------

struct TextMaterialState;
// Draws a picture of `texture` (or none: -1) with its image block at the pen
// x and baseline y (virtual units of the centred frame, y down).
using TextMaterialFn = void (*)(const TextMaterialState& state, const TextImageBlock& block, uint16_t blend,
                                int32_t texture, float x_value, float y_value);

struct TextMaterialTableConfig {
  uint16_t indexed, pooled, buckets;
};
// The renderer's sizes: three indexed records, 16 pooled, 32 buckets.
constexpr TextMaterialTableConfig kTextMaterialConfig = {3, 16, 32};
constexpr uint32_t kTextMaterialDefaultKey = 0x04C5B725;
constexpr uint32_t kTextMaterialInvisibleKey = 0x07186C06;

// Sizes are capped at the table's storage (8 indexed, 32 pooled, 64 buckets).
void text_init_material_table(const TextMaterialTableConfig& config);
void text_reset_material_table();
// Enters the default routine (record 1) and the invisible one (record 2).
void text_add_builtin_images();
// By number: record n below the table's size with a key; by name through
// the buckets. False (out untouched) when none.
bool text_find_material(uint32_t key_or_number, TextMaterialFn* out, bool by_number);
