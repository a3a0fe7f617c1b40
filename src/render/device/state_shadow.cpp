/*
 * Sends render state, samplers, textures and shaders to the device while keeping a shadow of what
 * was sent, so that many repeated writes can be skipped. A stack of contexts holds the base state:
 * a push copies the top, the caller edits and applies the copy, and a pop writes back what
 * differs. Draws lay a state word over the current context and later revert it. The shadow must
 * match the device, so gfx_init_state_context has to fill context 0 before
 * gfx_apply_default_states writes everything out, and the latter must run again after a device
 * reset.
 */
#include "render/device/state_shadow.h"

#include <cstring>

#include "render/shaders/pack.h"

StateShadow g_gfx_state;
PassState g_gfx_pass_state;
uint8_t g_gfx_mirrored_view;

static_assert(offsetof(PassState, force_separate_alpha) == 29, "pass-state byte 29");
static_assert(offsetof(PassState, light_colour_map) >= kPassStateBytes, "addressable bytes first");

namespace {


// Render and sampler states take 32-bit integers, so a float state travels as its bit pattern:
// 1.0f is sent as 0x3F800000.
uint32_t fbits(float factor) {
  uint32_t u;
  std::memcpy(&u, &factor, 4);
  return u;
}


// Blend indices of a RenderStateWord to device numbers; 2 and 3 (and the
// unused top indices) are not valid factors and read as ZERO.
const uint32_t kBlendFactors[16] = {
    GPU_BLEND_ZERO,     GPU_BLEND_ONE,         GPU_BLEND_ZERO,        GPU_BLEND_ZERO,
    GPU_BLEND_SRCCOLOR, GPU_BLEND_INVSRCCOLOR, GPU_BLEND_DESTCOLOR,   GPU_BLEND_INVDESTCOLOR,
    GPU_BLEND_SRCALPHA, GPU_BLEND_INVSRCALPHA, GPU_BLEND_DESTALPHA,   GPU_BLEND_INVDESTALPHA,
    GPU_BLEND_ZERO,     GPU_BLEND_ZERO,        GPU_BLEND_ZERO,        GPU_BLEND_ZERO,
};
const uint32_t kBlendOps[4] = {GPU_BLENDOP_ADD, GPU_BLENDOP_MIN, GPU_BLENDOP_SUBTRACT, GPU_BLENDOP_REVSUBTRACT};

StateContext& current() { return g_gfx_state.contexts[g_gfx_state.current]; }

// Whether a pass keeps destination alpha for a draw that is not exempt.
bool keeps_alpha(bool exempt) {
  // The pass's force flag overrides a draw's exemption; alpha_mode 1 respects it.
  return g_gfx_pass_state.force_separate_alpha || (!exempt && g_gfx_pass_state.alpha_mode == 1);
}

// The blend word a RenderStateWord asks for in the current pass.
uint32_t wanted_blend(RenderStateWord word) {
  uint32_t s = kBlendFactors[word.src_blend_index()];
  uint32_t d = kBlendFactors[word.dst_blend_index()];
  uint32_t o = kBlendOps[word.blend_op_index()];
  // The source alpha gets factor ZERO while the destination factor and the operation follow the
  // colour. With ONE, ADD, ONE the target's alpha therefore stays as it was.
  if (keeps_alpha(word.alpha_keep_exempt())) return gfx_blend_word(s, o, d, GPU_BLEND_ZERO, o, d);
  return gfx_blend_word(s, o, d, s, o, d);
}

void set_blend_word(uint32_t blend) {
  // Each half of the word holds the source factor in 6 bits, the operation in 4 and the
  // destination factor in 6; colour is the low half and alpha the high one. Equal halves need no
  // separate alpha blending.
  uint32_t s = blend & 0x3f, o = blend >> 6 & 0xf, d = blend >> 10 & 0x3f;
  uint32_t as = blend >> 16 & 0x3f, ao = blend >> 22 & 0xf, ad = blend >> 26 & 0x3f;
  if (as == s && ao == o && ad == d) gfx_set_blend_plain(s, o, d);
  else gfx_set_blend(s, o, d, as, ao, ad);
}

uint32_t wanted_cull(RenderStateWord word) {
  if (!word.cull_on()) return GPU_CULL_NONE;
  // A mirrored view reverses the winding of triangles on screen, so the side to cull is swapped: a
  // counter-clockwise word then culls clockwise.
  bool ccw = word.cull_ccw() != (g_gfx_mirrored_view != 0);
  return ccw ? GPU_CULL_CCW : GPU_CULL_CW;
}

bool stencil_is(const StateContext& context, uint32_t function, uint32_t reference, uint32_t mask) {
  // The comparison is with the context, not with what the device was last sent.
  return context.stencil_func() == function && context.stencil_ref == reference && context.stencil_mask == mask;
}

bool blend_enabled(uint32_t size, uint32_t other, uint32_t delta, bool separate) {
  // The arguments are source factor, operation and destination factor. ONE, ADD, ZERO writes the
  // source unchanged, so blending can be off, unless alpha has an equation of its own.
  return separate || !(size == GPU_BLEND_ONE && other == GPU_BLENDOP_ADD && delta == GPU_BLEND_ZERO);
}

void set_separate_alpha(bool on) {
  // Trusts the shadow, so code that can't trust it has to write the state directly, as
  // gfx_apply_default_states does.
  if (g_gfx_state.separate_alpha == on) return;
  gfx_device_state(GPU_RS_SEPARATEALPHABLENDENABLE, on);
  g_gfx_state.separate_alpha = on;
}

// Writes the three depth states and takes them as the shadow.
void write_depth_all(uint32_t function, bool write) {
  // Depth writes need the depth unit on even when the test always passes, so it is off only for
  // ALWAYS without writes.
  bool enable = write || function != GPU_CMP_ALWAYS;
  gfx_device_state(GPU_RS_ZENABLE, enable);
  gfx_device_state(GPU_RS_ZWRITEENABLE, write);
  gfx_device_state(GPU_RS_ZFUNC, function);
  g_gfx_state.depth_enable = enable;
  g_gfx_state.depth_write = write;
  g_gfx_state.depth_func = function;
}

void set_texture(uint32_t stage, GpuTexture tex) {
  // A texture equal to the shadowed one is not sent again, which is why a texture has to be
  // unbound before it is released.
  if (g_gfx_state.textures[stage] == tex) return;
  gpu_set_texture(gfx_dev(), stage, tex);
  g_gfx_state.textures[stage] = tex;
}

}  // namespace

// ---- Contexts ---------------------------------------------------------------

void gfx_set_pass_layer_routes(uint8_t first, uint8_t second) {
  g_gfx_pass_state.other[0] = first;
  g_gfx_pass_state.other[1] = second;
}

void gfx_init_state_context() {
  // Only the shadow is filled here; nothing reaches the device until gfx_apply_default_context
  // writes context 0.
  StateContext& k = g_gfx_state.contexts[0];
  k = {};
  k.set_fill_mode(GPU_FILL_SOLID);
  k.modes |= 2u << 18;  // the further fill field
  k.set_cull_mode(GPU_CULL_CW);
  k.set_shade_mode(GPU_SHADE_GOURAUD);
  k.set_alpha_func(GPU_CMP_GREATER);
  k.set_stencil_func(GPU_CMP_ALWAYS);
  k.set_ccw_stencil_func(GPU_CMP_ALWAYS);
  k.set_depth(GPU_CMP_ALWAYS, false);
  k.blend = kOpaqueBlendWord;
  // Each target has four bits, lowest first, so this writes all channels of target 0 and none of
  // targets 1 to 3.
  k.color_write = 0x000f;
  k.stencil_fail = k.stencil_zfail = GPU_STENCILOP_ZERO;
  k.stencil_pass = GPU_STENCILOP_REPLACE;
  k.ccw_stencil_fail = k.ccw_stencil_zfail = GPU_STENCILOP_ZERO;
  k.ccw_stencil_pass = GPU_STENCILOP_REPLACE;
  k.fog_table_mode = GPU_FOG_LINEAR;
  k.blend_factor = 0xffffffff;
  k.fog_start = 0.0f;
  k.fog_end = 1.0f;
  k.fog_density = 1.0f;
  k.reserved[0] = 0.0f;
  k.reserved[1] = 1.0f;
  g_gfx_state.current = 0;
  g_gfx_state.depth_enable = 0;
  g_gfx_state.depth_write = 0;
  g_gfx_state.depth_func = GPU_CMP_ALWAYS;
}

StateContext* gfx_current_state_context() { return &current(); }

StateContext* gfx_push_state_context() {
  uint32_t k = g_gfx_state.current;
  if (k + 1 >= kStateContextCount) return &current();  // every push has its pop; the stack is never this deep
  // The copy starts out equal to its parent, so a push alone sends nothing. The caller edits the
  // returned context and then calls gfx_apply_pushed_context, which writes the differences.
  g_gfx_state.contexts[k + 1] = g_gfx_state.contexts[k];
  g_gfx_state.current = k + 1;
  return &current();
}

void gfx_apply_pushed_context() {
  uint32_t k = g_gfx_state.current;
  if (k > 0) gfx_apply_context(&g_gfx_state.contexts[k], &g_gfx_state.contexts[k - 1]);
}

void gfx_pop_state_context() {
  uint32_t k = g_gfx_state.current;
  if (k == 0) return;
  // Only fields that differ between the two contexts are written, so a state changed on the device
  // but not in the pushed context is not restored by the pop.
  gfx_apply_context(&g_gfx_state.contexts[k - 1], &g_gfx_state.contexts[k]);
  g_gfx_state.current = k - 1;
}

// Only the index moves. The states of the contexts left behind stay on the device until something
// else writes them.
void gfx_reset_state_contexts() { g_gfx_state.current = 0; }

// ---- State words ------------------------------------------------------------

void gfx_apply_state_word(RenderStateWord word) {
  // The device is taken to stand at the current context, and only what differs from it is sent.
  // The context itself is not changed, so each word must be reverted before the next one is
  // applied; otherwise its leftovers stay wherever the next word agrees with the context.
  const StateContext& k = current();
  uint32_t blend = wanted_blend(word);
  if (blend != k.blend) set_blend_word(blend);
  if (word.alpha_test() != bool(k.flags & GFX_CTX_ALPHA_TEST)) gfx_device_state(GPU_RS_ALPHATESTENABLE, word.alpha_test());
  // A draw without a depth test still goes through gfx_set_depth, as it may write depth.
  uint32_t f = word.depth_test() ? GPU_CMP_LESSEQUAL : GPU_CMP_ALWAYS;
  if (word.depth_write() != k.depth_write() || f != k.depth_function()) gfx_set_depth(f, word.depth_write());
  uint32_t cull = wanted_cull(word);
  if (cull != k.cull_mode()) gfx_device_state(GPU_RS_CULLMODE, cull);
  if (uint32_t tag = g_gfx_pass_state.stencil_tag) {
    // In a pass with a tag, untagged draws use reference 0. Under the default context's REPLACE
    // operation the reference is the value stored, so they overwrite an earlier tag.
    uint32_t ref = word.stencil_tag() ? tag : 0;
    if (!stencil_is(k, GPU_CMP_ALWAYS, ref, 255)) gfx_set_stencil_test(GPU_CMP_ALWAYS, ref, 255);
  }
}

void gfx_revert_state_word(RenderStateWord word) {
  // The wanted states are worked out again to find which ones the apply changed. The word, the
  // pass state and the mirrored flag must therefore be the same as at the apply, or a changed
  // state is missed.
  const StateContext& k = current();
  if (wanted_blend(word) != k.blend) set_blend_word(k.blend);
  if (word.alpha_test() != bool(k.flags & GFX_CTX_ALPHA_TEST)) gfx_device_state(GPU_RS_ALPHATESTENABLE, k.flags & GFX_CTX_ALPHA_TEST);
  uint32_t f = word.depth_test() ? GPU_CMP_LESSEQUAL : GPU_CMP_ALWAYS;
  if (word.depth_write() != k.depth_write() || f != k.depth_function()) gfx_set_depth(k.depth_function(), k.depth_write());
  if (wanted_cull(word) != k.cull_mode()) gfx_device_state(GPU_RS_CULLMODE, k.cull_mode());
  if (uint32_t tag = g_gfx_pass_state.stencil_tag) {
    uint32_t ref = word.stencil_tag() ? tag : 0;
    if (!stencil_is(k, GPU_CMP_ALWAYS, ref, 255)) gfx_set_stencil_test(k.stencil_func(), k.stencil_ref, k.stencil_mask);
  }
}

void gfx_apply_state_mask(RenderStateWord word, uint32_t mask) {
  // The mask picks the fields to write and no context is consulted, so the fields left out must
  // already be right on the device. Bits 4-13 hold the blend fields: four for the source, four for
  // the destination, two for the operation. The stencil tag is not handled here.
  if (mask & (GFX_RSW_BLEND_FIELDS | GFX_RSW_ALPHA_EXEMPT))
    gfx_apply_blend_fields(word.alpha_keep_exempt(), word.bits >> 4 & 0x3ff, mask >> 4 & 0x3ff, mask & GFX_RSW_ALPHA_EXEMPT);
  if (mask & GFX_RSW_ALPHA_TEST) gfx_device_state(GPU_RS_ALPHATESTENABLE, word.alpha_test());
  if (mask & GFX_RSW_DEPTH) gfx_set_depth(word.depth_test() ? GPU_CMP_LESSEQUAL : GPU_CMP_ALWAYS, word.depth_write());
  if (mask & GFX_RSW_CULL) gfx_device_state(GPU_RS_CULLMODE, wanted_cull(word));
}

void gfx_apply_blend_fields(bool exempt, uint32_t fields, uint32_t mask, bool exempt_mask) {
  uint32_t s = kBlendFactors[fields & 0xf];
  uint32_t d = kBlendFactors[fields >> 4 & 0xf];
  uint32_t o = kBlendOps[fields >> 8 & 3];
  // With a ZERO source factor the colour equation already leaves the source alpha out, so no
  // separate equation is needed.
  bool separate = keeps_alpha(exempt) && s != GPU_BLEND_ZERO;
  if (separate) {
    // While separate alpha was off its three states were not kept up, so turning it on writes all
    // of them, whatever the mask says.
    bool all = !g_gfx_state.separate_alpha;
    set_separate_alpha(true);
    if (all || (mask & 0xf) || exempt_mask) gfx_device_state(GPU_RS_SRCBLENDALPHA, GPU_BLEND_ZERO);
    if (all || (mask & 0xf0)) gfx_device_state(GPU_RS_DESTBLENDALPHA, d);
    if (all || (mask & 0x300)) gfx_device_state(GPU_RS_BLENDOPALPHA, o);
  } else {
    set_separate_alpha(false);
  }
  if (mask & 0xf) gfx_device_state(GPU_RS_SRCBLEND, s);
  if (mask & 0xf0) gfx_device_state(GPU_RS_DESTBLEND, d);
  if (mask & 0x300) gfx_device_state(GPU_RS_BLENDOP, o);
  bool enable = blend_enabled(s, o, d, separate);
  // The enable flag depends on all the fields together, so it is checked on every call and sent
  // only when it changes.
  if (enable != bool(g_gfx_state.blend_enabled)) {
    gfx_device_state(GPU_RS_ALPHABLENDENABLE, enable);
    g_gfx_state.blend_enabled = enable;
  }
}

void gfx_set_blend(uint32_t src, uint32_t op, uint32_t dst, uint32_t asrc, uint32_t aop, uint32_t adst) {
  bool separate = asrc != src || aop != op || adst != dst;
  if (separate) {
    set_separate_alpha(true);
    gfx_device_state(GPU_RS_SRCBLENDALPHA, asrc);
    gfx_device_state(GPU_RS_DESTBLENDALPHA, adst);
    gfx_device_state(GPU_RS_BLENDOPALPHA, aop);
  } else {
    set_separate_alpha(false);
  }
  bool enable = blend_enabled(src, op, dst, separate);
  // The factors are sent even when blending ends up off, because gfx_apply_blend_fields later
  // writes only masked fields and relies on the rest.
  gfx_device_state(GPU_RS_SRCBLEND, src);
  gfx_device_state(GPU_RS_DESTBLEND, dst);
  gfx_device_state(GPU_RS_BLENDOP, op);
  gfx_device_state(GPU_RS_ALPHABLENDENABLE, enable);
  g_gfx_state.blend_enabled = enable;
}

void gfx_set_blend_plain(uint32_t src, uint32_t op, uint32_t dst) { gfx_set_blend(src, op, dst, src, op, dst); }

void gfx_set_depth(uint32_t function, bool write) {
  // Turning depth off sends only ZENABLE and leaves the write flag and function, on the device and
  // in the shadow, as they were. Going from LESSEQUAL with writes to off and back therefore costs
  // just two calls.
  if (write || function != GPU_CMP_ALWAYS) {
    if (!g_gfx_state.depth_enable) {
      gfx_device_state(GPU_RS_ZENABLE, 1);
      g_gfx_state.depth_enable = 1;
    }
    if (write != bool(g_gfx_state.depth_write)) {
      gfx_device_state(GPU_RS_ZWRITEENABLE, write);
      g_gfx_state.depth_write = write;
    }
    if (function != g_gfx_state.depth_func) {
      gfx_device_state(GPU_RS_ZFUNC, function);
      g_gfx_state.depth_func = function;
    }
  } else if (g_gfx_state.depth_enable) {
    gfx_device_state(GPU_RS_ZENABLE, 0);
    g_gfx_state.depth_enable = 0;
  }
}

void gfx_set_depth_defaults() { write_depth_all(GPU_CMP_ALWAYS, false); }

void gfx_set_stencil_test(uint32_t function, uint32_t reference, uint32_t mask) {
  // Stencil states have no device shadow: every call sends all three, and callers compare with the
  // context first.
  gfx_device_state(GPU_RS_STENCILFUNC, function);
  gfx_device_state(GPU_RS_STENCILREF, reference);
  gfx_device_state(GPU_RS_STENCILMASK, mask);
}

void gfx_set_color_write(uint16_t masks) {
  // Four bits per target, target 0 lowest: 0x00ff opens all channels of targets 0 and 1 and closes
  // 2 and 3.
  gfx_device_state(GPU_RS_COLORWRITEENABLE, masks & 0xf);
  gfx_device_state(GPU_RS_COLORWRITEENABLE1, masks >> 4 & 0xf);
  gfx_device_state(GPU_RS_COLORWRITEENABLE2, masks >> 8 & 0xf);
  gfx_device_state(GPU_RS_COLORWRITEENABLE3, masks >> 12 & 0xf);
}

namespace {

// Writes the groups of a context; with `all` every group, else only the
// groups in which target and current differ.
void write_context(const StateContext& context, const StateContext& state_context, bool all) {
  // The first context is the one wanted, the second the one the device is at. The XOR leaves a bit
  // set only where their flags differ.
  auto flag_differs = [&](uint8_t bit) { return all || ((context.flags ^ state_context.flags) & bit); };
  if (flag_differs(GFX_CTX_ALPHA_TEST)) gfx_device_state(GPU_RS_ALPHATESTENABLE, bool(context.flags & GFX_CTX_ALPHA_TEST));
  if (flag_differs(GFX_CTX_DITHER)) gfx_device_state(GPU_RS_DITHERENABLE, bool(context.flags & GFX_CTX_DITHER));
  if (flag_differs(GFX_CTX_AA_LINES)) gfx_device_state(GPU_RS_ANTIALIASEDLINEENABLE, bool(context.flags & GFX_CTX_AA_LINES));
  if (flag_differs(GFX_CTX_STENCIL)) gfx_device_state(GPU_RS_STENCILENABLE, bool(context.flags & GFX_CTX_STENCIL));
  if (flag_differs(GFX_CTX_TWO_SIDED_STENCIL)) gfx_device_state(GPU_RS_TWOSIDEDSTENCILMODE, bool(context.flags & GFX_CTX_TWO_SIDED_STENCIL));
  // This also brings the separate-alpha and blend-enable shadows into line, since set_blend_word
  // ends in gfx_set_blend.
  if (all || context.blend != state_context.blend) set_blend_word(context.blend);
  if (all || context.alpha_func() != state_context.alpha_func() || context.alpha_ref != state_context.alpha_ref) {
    gfx_device_state(GPU_RS_ALPHAFUNC, context.alpha_func());
    gfx_device_state(GPU_RS_ALPHAREF, context.alpha_ref);
  }
  if (all || context.blend_factor != state_context.blend_factor) gfx_device_state(GPU_RS_BLENDFACTOR, context.blend_factor);
  static const GpuRenderState kColorWrite[4] = {GPU_RS_COLORWRITEENABLE, GPU_RS_COLORWRITEENABLE1,
                                                GPU_RS_COLORWRITEENABLE2, GPU_RS_COLORWRITEENABLE3};
  for (int i = 0; i < 4; i++)
    if (all || ((context.color_write ^ state_context.color_write) >> (4 * i) & 0xf)) gfx_device_state(kColorWrite[i], context.color_write >> (4 * i) & 0xf);
  if (all || context.stencil_write_mask != state_context.stencil_write_mask) gfx_device_state(GPU_RS_STENCILWRITEMASK, context.stencil_write_mask);
  if (all || context.stencil_func() != state_context.stencil_func() || context.stencil_ref != state_context.stencil_ref || context.stencil_mask != state_context.stencil_mask)
    gfx_set_stencil_test(context.stencil_func(), context.stencil_ref, context.stencil_mask);
  if (all || context.ccw_stencil_func() != state_context.ccw_stencil_func()) gfx_device_state(GPU_RS_CCW_STENCILFUNC, context.ccw_stencil_func());
  if (all || context.stencil_fail != state_context.stencil_fail || context.stencil_zfail != state_context.stencil_zfail || context.stencil_pass != state_context.stencil_pass) {
    gfx_device_state(GPU_RS_STENCILFAIL, context.stencil_fail);
    gfx_device_state(GPU_RS_STENCILZFAIL, context.stencil_zfail);
    gfx_device_state(GPU_RS_STENCILPASS, context.stencil_pass);
  }
  if (all || context.ccw_stencil_fail != state_context.ccw_stencil_fail || context.ccw_stencil_zfail != state_context.ccw_stencil_zfail ||
      context.ccw_stencil_pass != state_context.ccw_stencil_pass) {
    gfx_device_state(GPU_RS_CCW_STENCILFAIL, context.ccw_stencil_fail);
    gfx_device_state(GPU_RS_CCW_STENCILZFAIL, context.ccw_stencil_zfail);
    gfx_device_state(GPU_RS_CCW_STENCILPASS, context.ccw_stencil_pass);
  }
  if (all || context.shade_mode() != state_context.shade_mode()) gfx_device_state(GPU_RS_SHADEMODE, context.shade_mode());
  if (all || context.fog_table_mode != state_context.fog_table_mode) gfx_device_state(GPU_RS_FOGTABLEMODE, context.fog_table_mode);
  if (all || context.fog_start != state_context.fog_start || context.fog_end != state_context.fog_end) {
    gfx_device_state(GPU_RS_FOGSTART, fbits(context.fog_start));
    gfx_device_state(GPU_RS_FOGEND, fbits(context.fog_end));
  }
  if (all || context.fog_density != state_context.fog_density) gfx_device_state(GPU_RS_FOGDENSITY, fbits(context.fog_density));
  // A full write can't go through gfx_set_depth, which would skip whatever the shadow claims is
  // already set.
  if (all) write_depth_all(context.depth_function(), context.depth_write());
  else if (context.depth_function() != state_context.depth_function() || context.depth_write() != state_context.depth_write())
    gfx_set_depth(context.depth_function(), context.depth_write());
  if (all || context.slope_scale_depth_bias != state_context.slope_scale_depth_bias || context.depth_bias != state_context.depth_bias) {
    gfx_device_state(GPU_RS_SLOPESCALEDEPTHBIAS, fbits(context.slope_scale_depth_bias));
    gfx_device_state(GPU_RS_DEPTHBIAS, fbits(context.depth_bias));
  }
  if (all || context.fill_mode() != state_context.fill_mode()) gfx_device_state(GPU_RS_FILLMODE, context.fill_mode());
  if (all || context.cull_mode() != state_context.cull_mode()) gfx_device_state(GPU_RS_CULLMODE, context.cull_mode());
}

}  // namespace

void gfx_apply_context(const StateContext* target, const StateContext* cur) { write_context(*target, *cur, false); }

void gfx_apply_default_context() {
  const StateContext& k = g_gfx_state.contexts[0];
  // With the last argument true nothing is compared, so the same context can stand for both sides.
  write_context(k, k, true);
}

void gfx_apply_default_states() {
  // Written directly because set_separate_alpha would send nothing if the shadow already said off,
  // and after a reset the shadow proves nothing.
  gfx_device_state(GPU_RS_SEPARATEALPHABLENDENABLE, 0);
  g_gfx_state.separate_alpha = 0;
  SamplerRecord def = {kDefaultSamplerWord, 0, {0, 0}};
  for (uint32_t s = 0; s < kSamplerStages; s++) gfx_set_sampler_all(s, def);
  gfx_device_state(GPU_RS_POINTSIZE_MIN, fbits(0.0f));
  gfx_device_state(GPU_RS_POINTSIZE_MAX, fbits(g_gfx_device.caps.max_point_size));
  gfx_set_depth_defaults();
  gfx_apply_default_context();
  // A reset leaves no shader, declaration or texture bound.
  g_gfx_state.vertex_shader = {};
  g_gfx_state.pixel_shader = {};
  g_gfx_state.decl = {};
  for (uint32_t s = 0; s < kSamplerStages; s++) {
    // The old owners are told they are no longer bound; otherwise they would still name a stage
    // that holds nothing.
    if (TextureObject* owner = g_gfx_state.owners[s]) owner->bound_stage = kNoStage;
    g_gfx_state.owners[s] = nullptr;
    g_gfx_state.samplers[s] = def;
    g_gfx_state.textures[s] = {};
  }
  // This needs a second loop after the shadows are emptied: with a stale entry, set_texture could
  // take the default texture for already bound and not send it.
  for (uint32_t s = 0; s < kSamplerStages; s++) {
    if (g_gfx_state.default_stage_texture) {
      gfx_bind_texture(g_gfx_state.default_stage_texture, s);
    } else {
      set_texture(s, {});
    }
    // The border colour is not part of the sampler word, so binding a texture later does not
    // change it.
    gpu_set_sampler_state(gfx_dev(), s, GPU_SAMP_BORDERCOLOR, g_gfx_state.default_border_colour);
  }
}

// ---- Samplers and textures --------------------------------------------------

void gfx_apply_sampler_word(uint32_t stage, const SamplerRecord& record) {
  if (stage >= kSamplerStages) return;
  SamplerRecord& shadow = g_gfx_state.samplers[stage];
  SamplerWord n{record.word}, o{shadow.word};
  GpuDevice* d = gfx_dev();
  if (n.address_u() != o.address_u()) gpu_set_sampler_state(d, stage, GPU_SAMP_ADDRESSU, n.address_u());
  if (n.address_v() != o.address_v()) gpu_set_sampler_state(d, stage, GPU_SAMP_ADDRESSV, n.address_v());
  // A W mode of 0 means the record doesn't set one, and the device keeps its own. The shadow still
  // takes the 0, so the next nonzero W mode differs from it and is sent.
  if (n.address_w() && n.address_w() != o.address_w()) gpu_set_sampler_state(d, stage, GPU_SAMP_ADDRESSW, n.address_w());
  if (n.min_filter() != o.min_filter()) gpu_set_sampler_state(d, stage, GPU_SAMP_MINFILTER, n.min_filter());
  if (n.mag_filter() != o.mag_filter()) gpu_set_sampler_state(d, stage, GPU_SAMP_MAGFILTER, n.mag_filter());
  if (n.mip_filter() != o.mip_filter()) gpu_set_sampler_state(d, stage, GPU_SAMP_MIPFILTER, n.mip_filter());
  if (n.max_mip_level() != o.max_mip_level()) gpu_set_sampler_state(d, stage, GPU_SAMP_MAXMIPLEVEL, n.max_mip_level());
  // The bias is stored in 1/2048 of a mip level: -1024 is sent as -0.5.
  if (record.lod_bias != shadow.lod_bias)
    gpu_set_sampler_state(d, stage, GPU_SAMP_MIPMAPLODBIAS, fbits(float(record.lod_bias) * (1.0f / 2048.0f)));
  if (n.max_anisotropy() != o.max_anisotropy())
    gpu_set_sampler_state(d, stage, GPU_SAMP_MAXANISOTROPY, n.max_anisotropy());
  if (n.srgb() != o.srgb()) gpu_set_sampler_state(d, stage, GPU_SAMP_SRGBTEXTURE, n.srgb());
  shadow = record;
}

// Sends the states without comparing, for when the shadow can't be relied on, then takes the
// record as the shadow. A W mode of 0 is left out here too.
void gfx_set_sampler_all(uint32_t stage, const SamplerRecord& record) {
  if (stage >= kSamplerStages) return;
  SamplerWord n{record.word};
  GpuDevice* d = gfx_dev();
  gpu_set_sampler_state(d, stage, GPU_SAMP_ADDRESSU, n.address_u());
  gpu_set_sampler_state(d, stage, GPU_SAMP_ADDRESSV, n.address_v());
  if (n.address_w()) gpu_set_sampler_state(d, stage, GPU_SAMP_ADDRESSW, n.address_w());
  gpu_set_sampler_state(d, stage, GPU_SAMP_MINFILTER, n.min_filter());
  gpu_set_sampler_state(d, stage, GPU_SAMP_MAGFILTER, n.mag_filter());
  gpu_set_sampler_state(d, stage, GPU_SAMP_MIPFILTER, n.mip_filter());
  gpu_set_sampler_state(d, stage, GPU_SAMP_MAXMIPLEVEL, n.max_mip_level());
  gpu_set_sampler_state(d, stage, GPU_SAMP_MIPMAPLODBIAS, fbits(float(record.lod_bias) * (1.0f / 2048.0f)));
  gpu_set_sampler_state(d, stage, GPU_SAMP_MAXANISOTROPY, n.max_anisotropy());
  gpu_set_sampler_state(d, stage, GPU_SAMP_SRGBTEXTURE, n.srgb());
  g_gfx_state.samplers[stage] = record;
}

void gfx_bind_texture(TextureObject* object, uint32_t stage) {
  if (stage >= kSamplerStages || !object) return;
  // The previous owner is cleared before the new one is marked, so binding an object again to its
  // own stage leaves it marked as bound.
  if (TextureObject* previous = g_gfx_state.owners[stage]) previous->bound_stage = kNoStage;
  g_gfx_state.owners[stage] = object;
  object->bound_stage = uint8_t(stage);
  set_texture(stage, object->texture);
  gfx_apply_sampler_word(stage, object->sampler);
}

void gfx_unbind_texture(uint32_t stage) {
  if (stage >= kSamplerStages) return;
  if (TextureObject* owner = g_gfx_state.owners[stage]) owner->bound_stage = kNoStage;
  g_gfx_state.owners[stage] = nullptr;
  // The sampler states stay as they are, and their shadow still describes them.
  set_texture(stage, {});
}

void gfx_unbind_texture_object(TextureObject* object) {
  // The stage's owner is checked too, so an object with an outdated stage number can't unbind a
  // texture that has since taken its place.
  if (object && object->bound_stage < kSamplerStages && g_gfx_state.owners[object->bound_stage] == object)
    gfx_unbind_texture(object->bound_stage);
  else if (object)
    object->bound_stage = kNoStage;
}

void gfx_unbind_all_textures() {
  for (uint32_t s = 0; s < kSamplerStages; s++)
    if (g_gfx_state.owners[s]) gfx_unbind_texture(s);
}

void gfx_set_default_stage_texture(TextureObject* object, uint32_t border_colour) {
  // Only stored here: the texture and colour reach the stages the next time
  // gfx_apply_default_states runs. The pointer is kept, so the object must live as long as it is
  // set.
  g_gfx_state.default_stage_texture = object;
  g_gfx_state.default_border_colour = border_colour;
}

// ---- Shaders, declarations and constants ------------------------------------

void gfx_bind_shader_pair(const ShaderPair* pair) {
  if (!pair) return;
  // The two shaders are compared one by one, so pairs that share a vertex shader switch only the
  // pixel shader.
  if (pair->vertex_shader != g_gfx_state.vertex_shader) {
    gpu_set_vertex_shader(gfx_dev(), pair->vertex_shader);
    g_gfx_state.vertex_shader = pair->vertex_shader;
  }
  if (pair->pixel_shader != g_gfx_state.pixel_shader) {
    gpu_set_pixel_shader(gfx_dev(), pair->pixel_shader);
    g_gfx_state.pixel_shader = pair->pixel_shader;
  }
}

void gfx_set_vertex_decl(GpuVertexDecl decl) {
  if (decl == g_gfx_state.decl) return;
  gpu_set_vertex_decl(gfx_dev(), decl);
  g_gfx_state.decl = decl;
}

void gfx_set_vs_constant(uint32_t reg, const float value[4]) { gpu_set_vs_constants(gfx_dev(), reg, value, 1); }

void gfx_set_inv_far_dist(float x_value) {
  // A constant register is written as four floats, so the value goes in x of register 224 and the
  // other three become zero.
  const float v[4] = {x_value, 0.0f, 0.0f, 0.0f};
  gpu_set_vs_constants(gfx_dev(), 224, v, 1);
}

void gfx_set_ps_scalar8(float x_value) {
  const float v[4] = {x_value, 0.0f, 0.0f, 0.0f};
  gpu_set_ps_constants(gfx_dev(), 8, v, 1);
}

void gfx_clear_ps_constants(uint32_t reg, uint32_t count) {
  static const float zeros[kGpuPsConstantRegisters][4] = {};
  // The start is checked first so that the subtraction below can't wrap. A count past the end is
  // cut: starting 4 registers before the end, a count of 10 clears 4.
  if (reg >= kGpuPsConstantRegisters || count == 0) return;
  if (count > kGpuPsConstantRegisters - reg) count = kGpuPsConstantRegisters - reg;
  gpu_set_ps_constants(gfx_dev(), reg, zeros[0], count);
}

void gfx_smoothstep_coeffs(float out[4], float first, float second, float coeffs, float distance) {
  // Expands distance * (first * t + (1 - first) * (3t² - 2t³)), with t = second * x + coeffs, into
  // a cubic in x, highest power first. With first 0, second 1, coeffs 0 and distance 1 the result
  // is -2, 3, 0, 0, the plain smoothstep; first 1 gives a straight line. Nothing limits t to 0-1,
  // so whoever evaluates the cubic must keep x in range.
  float na = 1.0f - first;
  out[0] = -2.0f * na * second * second * second * distance;
  out[1] = na * second * second * distance * (3.0f - 6.0f * coeffs);
  out[2] = second * distance * (first + na * coeffs * (6.0f - 6.0f * coeffs));
  out[3] = distance * coeffs * (first + na * coeffs * (3.0f - 2.0f * coeffs));
}

void gfx_clear(uint32_t colour, uint32_t flags) {
  // Swaps the lowest byte with the third and keeps alpha and green: 0x80112233 becomes 0x80332211.
  // Depth is cleared to 1 and stencil to 0 where the flags ask for them.
  uint32_t argb = (colour & 0xff00ff00u) | (colour & 0xffu) << 16 | (colour >> 16 & 0xffu);
  gpu_clear(gfx_dev(), 0, nullptr, flags, argb, 1.0f, 0);
}

GfxLayerRoutes gfx_set_layer_routes(GfxLayerRoutes routes) {
  // The old routes are read before they are overwritten, so a caller can pass the result back in
  // to restore them.
  const GfxLayerRoutes previous{g_gfx_pass_state.other[0], g_gfx_pass_state.other[1]};
  g_gfx_pass_state.other[0] = routes.layer24;
  g_gfx_pass_state.other[1] = routes.layer25;
  return previous;
}
