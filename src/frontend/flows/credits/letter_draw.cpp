// The credits' letter models with their hit shapes and burst items, found
// once the schema is bound; the letters' burst batches; the drawing of the
// letters and their bursts in the playfield.
#include <cstring>

#include "core/anim/model_instances.h"
#include "core/math/shape_check.h"
#include "core/memory/arena.h"
#include "core/memory/handle_pool.h"
#include "data/database/asset_database.h"
#include "data/database/asset_key.h"
#include "data/loading/loader.h"
#include "generated/content_ids.h"
#include "data_tables/render/model_row.h"
#include "frontend/flows/credits/letters.h"
#include "fx/preset_names.h"
#include "render/device/state_shadow.h"
#include "render/draw/layer_passes.h"
#include "render/draw/model_submit.h"
#include "render/draw/records.h"
#include "render/lighting/level_lights.h"
#include "render/view/cameras.h"

CreditLetterModels g_fe_credit_models = {};

namespace {

constexpr uint32_t kLetterNamespace = 0x35c54a4a;
constexpr uint32_t kLetterNameSeed = 0xb62b3c1du;

// The letters' own light (the slot their material word names, one no level
// or stage light takes): the lit-mesh kind draws its parts in the slot's colour, so
// this is the letters' gold whatever the level lights.
constexpr uint32_t kLetterLightSlot = 15;
constexpr LightDesc kLetterLight = {0, {0, 0, 0}, {1.0f, 0.85f, 0.38f, 1.0f}, {1.0f, 0.85f, 0.38f, 1.0f}, 0.0f, 1.0f,
                                    {1.0f, 0.85f, 0.38f, 1.0f}, {1.0f, 0.85f, 0.38f, 1.0f}, 1.0f};

// The letter in the world: its playfield frame through the track.
Mat34 letter_matrix(const float position[3], float scale) { return cam_track_to_world(fe_credits_letter_frame(position, scale)); }

// A burst's carrier: the letter's frame as it was hit, moved up to the
// middle of its face, where its shards are thrown from.
constexpr float kBurstCentreHeight = 0.9f;  // model units up from the baseline
Mat34 burst_matrix(const CreditLetter& l) {
  Mat34 m = fe_credits_letter_frame(l.position, fe_credits_letter_scale(l));
  m.r[0].w += m.r[0].y * kBurstCentreHeight;
  m.r[1].w += m.r[1].y * kBurstCentreHeight;
  m.r[2].w += m.r[2].y * kBurstCentreHeight;
  return cam_track_to_camera(m);
}

// The burst batches and their storage, one per character code (the codes
// without a model keep theirs empty).
struct CreditBursts {
  ParticleBatch batches[kCreditCodes];
  BatchSlot slots[kCreditCodes][kCreditBurstSlots];
  HandleSlot entries[kCreditCodes][kCreditBurstSlots];
  bool open;
};
CreditBursts g_credit_bursts = {};

int32_t model_index(uint8_t code) {
  const uint8_t c = fe_credits_model_code(code);
  return c >= kCreditFirstCode && c <= kCreditLastCode ? int32_t(c - kCreditFirstCode) : -1;
}

}  // namespace

uint32_t fe_credits_letter_name_hash(uint8_t code) {
  char name[32];
  const char* stem = code == '(' ? "Parentheses_Left" : code == ')' ? "Parentheses_Right" : code == '~' ? "Tilde" : nullptr;
  uint32_t n = 0;
  if (stem) {
    n = uint32_t(std::strlen(stem));
    std::memcpy(name, stem, n);
  } else {
    name[n++] = char(code);
  }
  std::memcpy(name + n, ".ma", 3);
  n += 3;
  uint32_t h = kLetterNameSeed;
  for (uint32_t i = 0; i < n; ++i) h = h * 33u + uint8_t(name[i]);
  return h & 0x7fffffffu;
}

uint8_t fe_credits_model_code(uint8_t code) {
  if (code >= 'a' && code <= 'z') return uint8_t(code - 'a' + 'A');
  return code == '0' ? uint8_t('O') : code;
}

namespace {

// The resolved name's burst items row of a letter (none: sparks only).
AssetRowHandle letter_burst_row(uint32_t name) {
  const AssetKey resolved = adb_resolve_alias(AssetKey{kLetterNamespace, name}, &g_global_db);
  return adb_find_typed(&g_global_db, AssetKey{kParticleBatchNamespace, resolved.name}, kRecordParticleBatch);
}

}  // namespace

void fe_credits_mark_letter_models(LoadMaskArrays* masks) {
  if (!masks || !g_global_db.block_count) return;
  const ArenaMark mark = arena_mark();
  // Each letter's model, shapes and burst, and the models its burst throws.
  constexpr uint32_t kRowsPerLetter = 3 + kMaxBatchItems;
  AssetRowHandle* rows =
      static_cast<AssetRowHandle*>(arena_alloc(sizeof(AssetRowHandle) * kRowsPerLetter * kCreditCodes, 4));
  uint32_t count = 0;
  for (uint32_t code = kCreditFirstCode; code <= kCreditLastCode; ++code) {
    if (fe_credits_model_code(uint8_t(code)) != code) continue;
    const uint32_t name = fe_credits_letter_name_hash(uint8_t(code));
    const AssetRowHandle model = adb_find_linked_model(kLetterNamespace, name);
    if (!model) continue;
    rows[count++] = model;
    if (const AssetRowHandle shapes = adb_find_linked_shapes(kLetterNamespace, name)) rows[count++] = shapes;
    const AssetRowHandle burst = letter_burst_row(name);
    if (!burst) continue;
    rows[count++] = burst;
    // The batch names its items' models by link, which the gathering does
    // not follow to the model: the shards are added as the letters are.
    const AdbSpan items = adb_row_column_span(burst, 0, &g_global_db);
    BatchItemSet set;
    if (!items || !fx_read_item_set(items.data, items.size, &set)) continue;
    for (uint32_t i = 0; i < set.count; ++i)
      if (const AssetRowHandle shard = adb_find_linked_model(kModelLinkNamespace, set.model_keys[i])) rows[count++] = shard;
  }
  uint32_t all_count = 0;
  AssetRowHandle* all = count ? adb_gather_dependencies(count, rows, &all_count) : nullptr;
  if (all) adb_mark_refs(all_count, all, load_mask_level(kCreditsLevel), masks->table_masks);
  arena_restore(mark);
}

void fe_credits_bind_letter_models() {
  // No database mounted: nothing to look up, what is bound stays.
  if (!g_global_db.block_count) return;
  CreditLetterModels& m = g_fe_credit_models;
  m = CreditLetterModels{};
  for (uint32_t code = kCreditFirstCode; code <= kCreditLastCode; ++code) {
    if (fe_credits_model_code(uint8_t(code)) != code) continue;
    const uint32_t name = fe_credits_letter_name_hash(uint8_t(code));
    const AssetRowHandle row = adb_find_linked_model(kLetterNamespace, name);
    if (!row) continue;
    const AdbSpan span = adb_row_column_span(row, 0, &g_global_db);
    ModelView view;
    if (!view.open(span.data, span.size)) continue;
    const uint32_t k = code - kCreditFirstCode;
    m.models[k] = span.data;
    ++m.count;
    // The hit shapes through the shape link (a block that fails its layout
    // check is not found); the burst's items under the resolved name.
    if (const AssetRowHandle shapes = adb_find_linked_shapes(kLetterNamespace, name)) {
      const AdbSpan block = adb_row_column_span(shapes, 0, &g_global_db);
      if (block && core_check_shape_block(block.data, block.size, &m.shapes[k]) != kShapeBlockOk) m.shapes[k] = {};
    }
    const AssetRowHandle burst = letter_burst_row(name);
    const AdbSpan items = burst ? adb_row_column_span(burst, 0, &g_global_db) : AdbSpan{};
    m.has_items[k] = items && fx_read_item_set(items.data, items.size, &m.items[k]);
  }
}

const uint8_t* fe_credits_letter_model(uint8_t code) {
  const int32_t k = model_index(code);
  return k >= 0 ? g_fe_credit_models.models[k] : nullptr;
}

const CollisionShapeList* fe_credits_letter_shapes(uint8_t code) {
  const int32_t k = model_index(code);
  return k >= 0 && g_fe_credit_models.models[k] && g_fe_credit_models.shapes[k].base ? &g_fe_credit_models.shapes[k]
                                                                                      : nullptr;
}

void fe_credits_open_bursts(uint32_t seed) {
  CreditBursts& b = g_credit_bursts;
  const CreditLetterModels& m = g_fe_credit_models;
  for (uint32_t k = 0; k < kCreditCodes; ++k) {
    seed = seed * 1664525u + 1013904223u;
    fx_init_batch_in(m.has_items[k] ? &m.items[k] : nullptr, m.models[k] ? kCreditBurstSlots : 0, b.slots[k],
                     b.entries[k], &b.batches[k], &credits_letter_composite, seed);
  }
  b.open = true;
}

const ParticleBatch* fe_credits_burst_batch(uint8_t code) {
  const int32_t k = model_index(code);
  return g_credit_bursts.open && k >= 0 && g_fe_credit_models.models[k] ? &g_credit_bursts.batches[k] : nullptr;
}

void fe_credits_empty_bursts() {
  if (!g_credit_bursts.open) return;
  for (ParticleBatch& batch : g_credit_bursts.batches) fx_empty_batch(&batch);
}

void fe_credits_update_bursts(CreditLetters* letters, float step) {
  CreditBursts& b = g_credit_bursts;
  if (!b.open) return;
  for (uint32_t i = 0; i < letters->count; ++i) {
    CreditLetter& l = letters->letters[i];
    const int32_t k = model_index(l.code);
    if (l.burst_age < 0.0f || k < 0) {
      l.burst_handle = 0;
      continue;
    }
    ParticleBatch& batch = b.batches[k];
    uint16_t index;
    const GenHandle handle{l.burst_handle};
    if (l.burst_handle && core_handle_resolve(batch.ids, handle, &index)) {
      fx_refresh_batch_slot(&batch, handle, l.burst_age, l.burst_age - step);
    } else {
      // The same seed each time, so a burst thrown again (time run back
      // through it) flies as it did.
      l.burst_handle = fx_emit_batch_burst(&batch, burst_matrix(l), l.burst_age, l.burst_age - step, 0x5eed0000u ^ i).value;
    }
  }
  for (ParticleBatch& batch : b.batches) fx_age_batch(&batch);
}

void fe_credits_draw_letters(const CreditLetters& letters, float time) {
  (void)time;
  if (!g_gfx_layers) return;
  const GfxLayerRoutes routes = gfx_set_layer_routes({2, 6});
  gfx_set_light_slot(kLetterLightSlot, kIdentityMat34, kLetterLight, Vec4{1, 1, 1, 1}, Vec4{1, 1, 1, 1});
  if (g_credit_bursts.open)
    for (ParticleBatch& batch : g_credit_bursts.batches) fx_update_batch(&batch, g_gfx_layers);
  for (uint32_t i = 0; i < letters.count; ++i) {
    const CreditLetter& l = letters.letters[i];
    if (!fe_credits_letter_shown(l)) continue;
    const uint8_t* model = fe_credits_letter_model(l.code);
    if (!model) continue;
    ModelInstanceRecord instance = {};
    instance.world = letter_matrix(l.position, fe_credits_letter_scale(l));
    instance.previous_world = instance.world;
    gfx_submit_model_instances(0, g_gfx_layers, model, &instance, 1, 0);
  }
  gfx_set_layer_routes(routes);
}
