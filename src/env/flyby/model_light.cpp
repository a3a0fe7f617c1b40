/*
 * Sets the strength of both tint sets, then the colours and the light frame in matrix slot 3 that
 * the models are drawn in.
 */
#include "env/flyby/model_light.h"

#include "core/math/mat34.h"
#include "data/loading/loader.h"
#include "render/lighting/light_sets.h"
#include "render/lighting/tint_sets.h"
#include "render/textures/builtin.h"

namespace {

const Vec4 kDeepSpaceFill{0.16f, 0.2f, 0.3f, 0.0f};
const Vec4 kDeepSpaceKey{1.0f, 0.88f, 0.72f, 0.4f};
// The key light's way: down, away from the camera's left shoulder.
const Vec4 kDeepSpaceKeyWay{0.5503f, -0.6003f, -0.5803f, 0.0f};

}  // namespace

void env_flyby_mark_model_textures(LoadMaskArrays* masks, int32_t level) {
  if (level < 0) return;
  for (const uint16_t id : kFlybyModelTextures) tex_mark_builtin_texture(id, masks, load_mask_level(uint32_t(level)));
}

void env_flyby_light_models(float visibility) {
  gfx_set_tint_set_a_intensity(visibility);
  gfx_set_tint_set_b_intensity(visibility);
  // Negated so that a NaN visibility also stops here; below 2^-16 just the two strengths change,
  // and the colours and matrix keep what they held.
  if (!(visibility >= 1.0f / 65536.0f)) return;
  gfx_set_tint_set_a(kDeepSpaceFill, kDeepSpaceFill, kDeepSpaceFill);
  gfx_set_tint_set_b(kDeepSpaceKey, kDeepSpaceKey);
  Mat34 key;
  mat34_from_direction(kDeepSpaceKeyWay, &key);
  gfx_set_light_matrix(3, key);
}
