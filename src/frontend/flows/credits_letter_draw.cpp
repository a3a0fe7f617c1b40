// The credits' letter models, found once the schema is bound, and the
// drawing of the letters and their bursts in the playfield.
#include <cstring>

#include "core/anim/model_instances.h"
#include "data/database/asset_database.h"
#include "data_tables/render/model_row.h"
#include "frontend/flows/credits_letters.h"
#include "fx/lanes/effects.h"
#include "fx/particles/emitter_instance.h"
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

// A letter stands on the deck facing the camera, which looks ahead along
// the track: its width runs across the lanes (toward the screen's right),
// its height up from the deck and its face toward the ship. A line's
// letters queue down their lane, each centred on it.
Mat34 letter_matrix(const float position[3], float scale) {
  Mat34 m = {};
  m.r[0] = Vec4{0.0f, 0.0f, -scale, position[0]};
  m.r[1] = Vec4{0.0f, scale, 0.0f, position[1]};
  m.r[2] = Vec4{scale, 0.0f, 0.0f, position[2]};
  return cam_track_to_world(m);
}

// A burst at the hit point raised by half the letter's scale.
Mat34 burst_matrix(const float hit[3], float scale) {
  Mat34 m = {};
  m.r[0] = Vec4{1.0f, 0.0f, 0.0f, hit[0]};
  m.r[1] = Vec4{0.0f, 1.0f, 0.0f, hit[1] + scale / 2.0f};
  m.r[2] = Vec4{0.0f, 0.0f, 1.0f, hit[2]};
  return cam_track_to_world(m);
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

void fe_credits_bind_letter_models() {
  CreditLetterModels& m = g_fe_credit_models;
  m = CreditLetterModels{};
  for (uint32_t code = kCreditFirstCode; code <= kCreditLastCode; ++code) {
    if (fe_credits_model_code(uint8_t(code)) != code) continue;
    const AssetRowHandle row = adb_find_linked_model(kLetterNamespace, fe_credits_letter_name_hash(uint8_t(code)));
    if (!row) continue;
    const AdbSpan span = adb_row_column_span(row, 0, &g_global_db);
    ModelView view;
    if (!view.open(span.data, span.size)) continue;
    m.models[code - kCreditFirstCode] = span.data;
    ++m.count;
  }
}

const uint8_t* fe_credits_letter_model(uint8_t code) {
  const uint8_t c = fe_credits_model_code(code);
  return c >= kCreditFirstCode && c <= kCreditLastCode ? g_fe_credit_models.models[c - kCreditFirstCode] : nullptr;
}

void fe_credits_draw_letters(const CreditLetters& letters, float time) {
  (void)time;
  if (!g_gfx_layers) return;
  const GfxLayerRoutes routes = gfx_set_layer_routes({2, 6});
  gfx_set_light_slot(kLetterLightSlot, kIdentityMat34, kLetterLight, Vec4{1, 1, 1, 1}, Vec4{1, 1, 1, 1});
  for (uint32_t i = 0; i < letters.count; ++i) {
    const CreditLetter& l = letters.letters[i];
    if (l.burst_age >= 0.0f) {
      if (EmitterInstance* e = fx_spawn_emitter(burst_matrix(l.hit_point, fe_credits_letter_scale(l)), &credits_letter_burst, 0x5eed0000u ^ i,
                                                double(l.burst_age)))
        fx_submit_emitter(e, kLaneEmitterLayer);
      continue;
    }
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
