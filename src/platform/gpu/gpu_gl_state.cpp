// The gl backend's states and draws: Direct3D's render and sampler states
// kept as set and sent to GL in groups before a draw, targets, clears, and
// the draws themselves.
//
// Rows of every texture and target are stored top row first and drawn with
// y turned over in the vertex shader, so a window position in GL is the
// same number as Direct3D's screen position. Hence Direct3D's clockwise
// front faces are GL's counter-clockwise ones (GL_CCW, the default front).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/gpu/gpu_gl_internal.h"

namespace {

// Serves the depth and the stencil test alike; a value outside the list compares as always.
GLenum gl_compare(uint32_t factor) {
  switch (factor) {
    case GPU_CMP_NEVER:
      return GL_NEVER;
    case GPU_CMP_LESS:
      return GL_LESS;
    case GPU_CMP_EQUAL:
      return GL_EQUAL;
    case GPU_CMP_LESSEQUAL:
      return GL_LEQUAL;
    case GPU_CMP_GREATER:
      return GL_GREATER;
    case GPU_CMP_NOTEQUAL:
      return GL_NOTEQUAL;
    case GPU_CMP_GREATEREQUAL:
      return GL_GEQUAL;
    default:
      return GL_ALWAYS;
  }
}

// The side matters in two cases. The saturated source alpha is a source factor only, and as a
// destination it becomes one. Unknown values become one for the source and zero for the
// destination, which leaves the source colour unchanged.
GLenum gl_blend(uint32_t blend, bool source) {
  switch (blend) {
    case GPU_BLEND_ZERO:
      return GL_ZERO;
    case GPU_BLEND_ONE:
      return GL_ONE;
    case GPU_BLEND_SRCCOLOR:
      return GL_SRC_COLOR;
    case GPU_BLEND_INVSRCCOLOR:
      return GL_ONE_MINUS_SRC_COLOR;
    case GPU_BLEND_SRCALPHA:
      return GL_SRC_ALPHA;
    case GPU_BLEND_INVSRCALPHA:
      return GL_ONE_MINUS_SRC_ALPHA;
    case GPU_BLEND_DESTALPHA:
      return GL_DST_ALPHA;
    case GPU_BLEND_INVDESTALPHA:
      return GL_ONE_MINUS_DST_ALPHA;
    case GPU_BLEND_DESTCOLOR:
      return GL_DST_COLOR;
    case GPU_BLEND_INVDESTCOLOR:
      return GL_ONE_MINUS_DST_COLOR;
    case GPU_BLEND_SRCALPHASAT:
      return source ? GL_SRC_ALPHA_SATURATE : GL_ONE;
    case GPU_BLEND_BLENDFACTOR:
      return GL_CONSTANT_COLOR;
    case GPU_BLEND_INVBLENDFACTOR:
      return GL_ONE_MINUS_CONSTANT_COLOR;
    default:
      return source ? GL_ONE : GL_ZERO;
  }
}

// Direct3D's two blend values that set both factors at once.
constexpr uint32_t kBlendBothSrcAlpha = 12;
// Either of these as the source blend fixes both factors, whatever the destination state holds.
constexpr uint32_t kBlendBothInvSrcAlpha = 13;

// Turns a pair of Direct3D blend states into GL's two factors; apply_blend uses it for colour and
// again for separate alpha.
void blend_pair(uint32_t src, uint32_t dst, GLenum* gs, GLenum* gd) {
  if (src == kBlendBothSrcAlpha) {
    *gs = GL_SRC_ALPHA;
    *gd = GL_ONE_MINUS_SRC_ALPHA;
  } else if (src == kBlendBothInvSrcAlpha) {
    *gs = GL_ONE_MINUS_SRC_ALPHA;
    *gd = GL_SRC_ALPHA;
  } else {
    *gs = gl_blend(src, true);
    *gd = gl_blend(dst, false);
  }
}

GLenum gl_blend_op(uint32_t op) {
  switch (op) {
    case GPU_BLENDOP_SUBTRACT:
      return GL_FUNC_SUBTRACT;
    case GPU_BLENDOP_REVSUBTRACT:
      return GL_FUNC_REVERSE_SUBTRACT;
    case GPU_BLENDOP_MIN:
      return GL_MIN;
    case GPU_BLENDOP_MAX:
      return GL_MAX;
    default:
      return GL_FUNC_ADD;
  }
}

// The SAT operations stop at the ends and the plain ones wrap: at 255 in an 8-bit buffer, INCRSAT
// stays at 255 and INCR goes to 0. GL's names are the other way about, with GL_INCR as the one
// that stops.
GLenum gl_stencil_op(uint32_t op) {
  switch (op) {
    case GPU_STENCILOP_ZERO:
      return GL_ZERO;
    case GPU_STENCILOP_REPLACE:
      return GL_REPLACE;
    case GPU_STENCILOP_INCRSAT:
      return GL_INCR;
    case GPU_STENCILOP_DECRSAT:
      return GL_DECR;
    case GPU_STENCILOP_INVERT:
      return GL_INVERT;
    case GPU_STENCILOP_INCR:
      return GL_INCR_WRAP;
    case GPU_STENCILOP_DECR:
      return GL_DECR_WRAP;
    default:
      return GL_KEEP;
  }
}

// Reorders the word's alpha, red, green and blue bytes into GL's r, g, b, a order. 0x80FF0000
// gives (1, 0, 0, 0.502).
void argb_floats(uint32_t argb, float out[4]) {
  out[0] = float((argb >> 16) & 255) / 255.0f;
  out[1] = float((argb >> 8) & 255) / 255.0f;
  out[2] = float(argb & 255) / 255.0f;
  out[3] = float(argb >> 24) / 255.0f;
}

void enable(GLenum cap, bool on) {
  if (on) g_gl.Enable(cap);
  else g_gl.Disable(cap);
}

// ---- Groups of states ---------------------------------------------------------

void apply_depth(GlDevice* device) {
  // In GL, turning the depth test off also stops depth writes, whatever the write mask says.
  enable(GL_DEPTH_TEST, device->rs[GPU_RS_ZENABLE] != 0);
  g_gl.DepthFunc(gl_compare(device->rs[GPU_RS_ZFUNC]));
  g_gl.DepthMask(device->rs[GPU_RS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
}

void apply_blend(GlDevice* device) {
  const uint32_t* rs = device->rs;
  enable(GL_BLEND, rs[GPU_RS_ALPHABLENDENABLE] != 0);
  GLenum src, dst, src_a, dst_a;
  blend_pair(rs[GPU_RS_SRCBLEND], rs[GPU_RS_DESTBLEND], &src, &dst);
  GLenum op = gl_blend_op(rs[GPU_RS_BLENDOP]), op_a = op;
  // Without separate alpha blending the alpha channel takes the colour's factors and operation, so
  // the separate GL calls below serve both modes.
  if (rs[GPU_RS_SEPARATEALPHABLENDENABLE]) {
    blend_pair(rs[GPU_RS_SRCBLENDALPHA], rs[GPU_RS_DESTBLENDALPHA], &src_a, &dst_a);
    op_a = gl_blend_op(rs[GPU_RS_BLENDOPALPHA]);
  } else {
    src_a = src;
    dst_a = dst;
  }
  g_gl.BlendFuncSeparate(src, dst, src_a, dst_a);
  g_gl.BlendEquationSeparate(op, op_a);
  float c[4];
  argb_floats(rs[GPU_RS_BLENDFACTOR], c);
  g_gl.BlendColor(c[0], c[1], c[2], c[3]);
}

void apply_stencil(GlDevice* device) {
  const uint32_t* rs = device->rs;
  enable(GL_STENCIL_TEST, rs[GPU_RS_STENCILENABLE] != 0);
  // The reference is cut to 8 bits, the range of the stencil values that gl_dev_clear also writes.
  GLint ref = GLint(rs[GPU_RS_STENCILREF] & 0xff);
  GLuint mask = rs[GPU_RS_STENCILMASK];
  // Clockwise faces (GL's front) take the main stencil states;
  // counter-clockwise ones take their own in two-sided mode.
  bool two = rs[GPU_RS_TWOSIDEDSTENCILMODE] != 0;
  g_gl.StencilFuncSeparate(GL_FRONT, gl_compare(rs[GPU_RS_STENCILFUNC]), ref, mask);
  g_gl.StencilOpSeparate(GL_FRONT, gl_stencil_op(rs[GPU_RS_STENCILFAIL]), gl_stencil_op(rs[GPU_RS_STENCILZFAIL]),
                       gl_stencil_op(rs[GPU_RS_STENCILPASS]));
  // In one-sided mode the back faces are given the front's settings, because GL always keeps two
  // sets and the old back set would otherwise still apply to counter-clockwise faces.
  uint32_t func = two ? rs[GPU_RS_CCW_STENCILFUNC] : rs[GPU_RS_STENCILFUNC];
  uint32_t fail = two ? rs[GPU_RS_CCW_STENCILFAIL] : rs[GPU_RS_STENCILFAIL];
  uint32_t zfail = two ? rs[GPU_RS_CCW_STENCILZFAIL] : rs[GPU_RS_STENCILZFAIL];
  uint32_t pass = two ? rs[GPU_RS_CCW_STENCILPASS] : rs[GPU_RS_STENCILPASS];
  g_gl.StencilFuncSeparate(GL_BACK, gl_compare(func), ref, mask);
  g_gl.StencilOpSeparate(GL_BACK, gl_stencil_op(fail), gl_stencil_op(zfail), gl_stencil_op(pass));
  g_gl.StencilMaskSeparate(GL_FRONT_AND_BACK, rs[GPU_RS_STENCILWRITEMASK]);
}

// Gives the scale for the depth bias; without a depth surface 24 bits are assumed.
uint32_t depth_bits_of_target(GlDevice* device) {
  const GlObject* z = gl_find(device, device->depth_stencil);
  return z ? z->format.depth_bits : 24;
}

void apply_raster(GlDevice* device) {
  const uint32_t* rs = device->rs;
  // The culling state names the winding to drop. Clockwise faces are GL's front here, so culling
  // CW drops GL_FRONT and culling CCW drops GL_BACK.
  switch (rs[GPU_RS_CULLMODE]) {
    case GPU_CULL_CW:
      g_gl.Enable(GL_CULL_FACE);
      g_gl.CullFace(GL_FRONT);
      break;
    case GPU_CULL_CCW:
      g_gl.Enable(GL_CULL_FACE);
      g_gl.CullFace(GL_BACK);
      break;
    default:
      g_gl.Disable(GL_CULL_FACE);
      break;
  }
  GLenum fill = rs[GPU_RS_FILLMODE] == GPU_FILL_POINT ? GL_POINT
                : rs[GPU_RS_FILLMODE] == GPU_FILL_WIREFRAME ? GL_LINE
                                                             : GL_FILL;
  g_gl.PolygonMode(GL_FRONT_AND_BACK, fill);
  // Direct3D adds its bias in depth units; GL counts the smallest step of
  // the depth buffer.
  float bias = bits_float(rs[GPU_RS_DEPTHBIAS]);
  float slope = bits_float(rs[GPU_RS_SLOPESCALEDEPTHBIAS]);
  // GL has a separate offset switch for each polygon mode, so all three follow the same condition
  // and the bias also holds for wireframe and point fill.
  bool offset = bias != 0.0f || slope != 0.0f;
  enable(GL_POLYGON_OFFSET_FILL, offset);
  enable(GL_POLYGON_OFFSET_LINE, offset);
  enable(GL_POLYGON_OFFSET_POINT, offset);
  // The bias is multiplied by two to the number of depth bits. A bias of 0.0001 on a 24-bit buffer
  // becomes 0.0001 * 16777216, about 1678 steps. The result depends on the depth surface, which is
  // why gl_dev_set_depth_stencil marks this group too.
  if (offset) g_gl.PolygonOffset(slope, bias * std::ldexp(1.0f, int(depth_bits_of_target(device))));
}

void apply_color_mask(GlDevice* device) {
  static const GpuRenderState masks[4] = {GPU_RS_COLORWRITEENABLE, GPU_RS_COLORWRITEENABLE1, GPU_RS_COLORWRITEENABLE2,
                                          GPU_RS_COLORWRITEENABLE3};
  for (GLuint i = 0; i < 4; i++) {
    uint32_t m = device->rs[masks[i]];
    // Bits 1, 2, 4 and 8 stand for red, green, blue and alpha, so a mask of 7 writes the colour
    // and keeps the target's alpha.
    g_gl.ColorMaski(i, (m & 1) != 0, (m & 2) != 0, (m & 4) != 0, (m & 8) != 0);
  }
}

void apply_scissor(GlDevice* device) {
  enable(GL_SCISSOR_TEST, device->rs[GPU_RS_SCISSORTESTENABLE] != 0);
  const GpuRect& r = device->scissor;
  // A rectangle turned inside out becomes empty, since glScissor refuses negative sizes. No
  // turning over of y is needed because rows are stored top first.
  GLsizei w = r.right > r.left ? r.right - r.left : 0;
  GLsizei h = r.bottom > r.top ? r.bottom - r.top : 0;
  g_gl.Scissor(r.left, r.top, w, h);
}

void apply_viewport(GlDevice* device) {
  const GpuViewport& v = device->viewport;
  g_gl.Viewport(GLint(v.x), GLint(v.y), GLsizei(v.width), GLsizei(v.height));
  g_gl.DepthRange(v.min_z, v.max_z);
}

void apply_multisample(GlDevice* device) {
  enable(GL_MULTISAMPLE, device->rs[GPU_RS_MULTISAMPLEANTIALIAS] != 0);
  uint32_t mask = device->rs[GPU_RS_MULTISAMPLEMASK];
  // A mask of all ones lets every sample through, so the test is switched on only when some bit is
  // cleared.
  enable(GL_SAMPLE_MASK, mask != 0xffffffffu);
  g_gl.SampleMaski(0, mask);
}

void apply_clip(GlDevice* device) {
  // These switches follow the same state that makes gl_program_for pick the clip variant, the one
  // whose shader writes the distances.
  for (uint32_t i = 0; i < 6; i++) enable(GL_CLIP_DISTANCE0 + i, (device->rs[GPU_RS_CLIPPLANEENABLE] >> i) & 1);
}

// Brings the texture units in line with the slots, skipping units that already hold the right
// texture.
void apply_textures(GlDevice* device) {
  for (uint32_t u = 0; u < kGlTextureUnits; u++) {
    GlObject* t = gl_find(device, device->textures[u]);
    uint32_t name = t ? t->texture : 0;
    uint32_t target = t ? t->target : 0;
    // This comes before the comparison below, so a texture that stays bound but was drawn into
    // still gets its lower levels rebuilt.
    if (t && t->mips_stale) gl_generate_stale_mips(device, t);
    if (device->bound_texture[u] == name && device->bound_target[u] == target) continue;
    g_gl.ActiveTexture(GL_TEXTURE0 + u);
    // A unit keeps one binding for each target, so going from a 2D to a cube texture would leave
    // the old one bound beside the new one.
    if (device->bound_target[u] && device->bound_target[u] != target) g_gl.BindTexture(device->bound_target[u], 0);
    if (target) g_gl.BindTexture(target, name);
    device->bound_texture[u] = name;
    device->bound_target[u] = target;
  }
}

GLenum gl_mode(GpuPrimitive type) {
  switch (type) {
    case GPU_PT_POINTLIST:
      return GL_POINTS;
    case GPU_PT_LINELIST:
      return GL_LINES;
    case GPU_PT_LINESTRIP:
      return GL_LINE_STRIP;
    case GPU_PT_TRIANGLELIST:
      return GL_TRIANGLES;
    case GPU_PT_TRIANGLESTRIP:
      return GL_TRIANGLE_STRIP;
    default:
      return GL_TRIANGLE_FAN;
  }
}

// The levels of automatic mip chains drawn into are made again before use.
void mark_targets_drawn(GlDevice* device) {
  // Only level 0 counts, because the other levels are made from it. The texture flag is raised
  // even though no slot changed; without it, apply_textures would not run before the next draw and
  // the stale levels would be sampled.
  for (uint32_t i = 0; i < 4; i++) {
    const GlObject* s = gl_find(device, device->render_targets[i]);
    if (!s || s->kind != GPU_OBJ_TEXTURE_SURFACE || s->level != 0) continue;
    GlObject* t = gl_find(device, s->parent);
    if (t && (t->desc.usage & GPU_USAGE_AUTOGENMIPMAP) && t->desc.levels > 1) {
      t->mips_stale = true;
      device->dirty |= GL_DIRTY_TEXTURES;
    }
  }
}

// Marks the groups a render state belongs to.
void mark_state(GlDevice* device, GpuRenderState state) {
  switch (state) {
    case GPU_RS_ZENABLE:
    case GPU_RS_ZWRITEENABLE:
    case GPU_RS_ZFUNC:
      device->dirty |= GL_DIRTY_DEPTH;
      break;
    case GPU_RS_SRCBLEND:
    case GPU_RS_DESTBLEND:
    case GPU_RS_BLENDOP:
    case GPU_RS_ALPHABLENDENABLE:
    case GPU_RS_SEPARATEALPHABLENDENABLE:
    case GPU_RS_SRCBLENDALPHA:
    case GPU_RS_DESTBLENDALPHA:
    case GPU_RS_BLENDOPALPHA:
    case GPU_RS_BLENDFACTOR:
      device->dirty |= GL_DIRTY_BLEND;
      break;
    case GPU_RS_STENCILENABLE:
    case GPU_RS_STENCILFAIL:
    case GPU_RS_STENCILZFAIL:
    case GPU_RS_STENCILPASS:
    case GPU_RS_STENCILFUNC:
    case GPU_RS_STENCILREF:
    case GPU_RS_STENCILMASK:
    case GPU_RS_STENCILWRITEMASK:
    case GPU_RS_TWOSIDEDSTENCILMODE:
    case GPU_RS_CCW_STENCILFAIL:
    case GPU_RS_CCW_STENCILZFAIL:
    case GPU_RS_CCW_STENCILPASS:
    case GPU_RS_CCW_STENCILFUNC:
      device->dirty |= GL_DIRTY_STENCIL;
      break;
    case GPU_RS_CULLMODE:
    case GPU_RS_FILLMODE:
    case GPU_RS_DEPTHBIAS:
    case GPU_RS_SLOPESCALEDEPTHBIAS:
      device->dirty |= GL_DIRTY_RASTER;
      break;
    case GPU_RS_COLORWRITEENABLE:
    case GPU_RS_COLORWRITEENABLE1:
    case GPU_RS_COLORWRITEENABLE2:
    case GPU_RS_COLORWRITEENABLE3:
      device->dirty |= GL_DIRTY_COLOR_MASK;
      break;
    case GPU_RS_SCISSORTESTENABLE:
      device->dirty |= GL_DIRTY_SCISSOR;
      break;
    case GPU_RS_MULTISAMPLEANTIALIAS:
    case GPU_RS_MULTISAMPLEMASK:
      device->dirty |= GL_DIRTY_MULTISAMPLE;
      break;
    case GPU_RS_CLIPPLANEENABLE:
      // This state works in three places: the GL switches, the choice of the vertex shader
      // variant, and the plane values, which are sent as 0 for planes that are off.
      device->dirty |= GL_DIRTY_CLIP | GL_DIRTY_PROGRAM;
      device->fix_gen++;
      break;
    case GPU_RS_ALPHATESTENABLE:
      // The alpha test lives in the pixel shader, so switching it changes the program, while its
      // function and reference below change only uniforms.
      device->dirty |= GL_DIRTY_PROGRAM;
      device->fix_gen++;
      break;
    case GPU_RS_SRGBWRITEENABLE:
      device->dirty |= GL_DIRTY_SRGB;
      break;
    case GPU_RS_ALPHAREF:
    case GPU_RS_ALPHAFUNC:
    case GPU_RS_POINTSIZE:
    case GPU_RS_POINTSIZE_MIN:
    case GPU_RS_POINTSIZE_MAX:
    case GPU_RS_POINTSPRITEENABLE:
      // These need no dirty flag. Every program remembers the fix_gen it last saw, and
      // gl_upload_program_uniforms checks that at each draw.
      device->fix_gen++;
      break;
    default:
      break;  // fixed-function states: shaders do their work
  }
}

}  // namespace

// ---- Samplers -----------------------------------------------------------------

void gl_update_sampler(GlDevice* device, uint32_t unit) {
  // Sends all states of one sampler, not just the changed one, because several GL settings combine
  // two or more Direct3D states.
  const uint32_t* s = device->ss[unit];
  GLuint smp = device->samplers[unit];
  auto address = [device](uint32_t first) -> GLint {
    switch (first) {
      case GPU_TADDRESS_MIRROR:
        return GL_MIRRORED_REPEAT;
      case GPU_TADDRESS_CLAMP:
        return GL_CLAMP_TO_EDGE;
      case GPU_TADDRESS_BORDER:
        return GL_CLAMP_TO_BORDER;
      case GPU_TADDRESS_MIRRORONCE:
        // Without driver support the mirrored part is lost and the coordinate is clamped at the
        // edge instead.
        return device->rt->driver.mirror_clamp ? GL_MIRROR_CLAMP_TO_EDGE : GL_CLAMP_TO_EDGE;
      default:
        return GL_REPEAT;
    }
  };
  g_gl.SamplerParameteri(smp, GL_TEXTURE_WRAP_S, address(s[GPU_SAMP_ADDRESSU]));
  g_gl.SamplerParameteri(smp, GL_TEXTURE_WRAP_T, address(s[GPU_SAMP_ADDRESSV]));
  g_gl.SamplerParameteri(smp, GL_TEXTURE_WRAP_R, address(s[GPU_SAMP_ADDRESSW]));
  float border[4];
  argb_floats(s[GPU_SAMP_BORDERCOLOR], border);
  g_gl.SamplerParameterfv(smp, GL_TEXTURE_BORDER_COLOR, border);
  // Anisotropic filtering and whatever else ranks above linear count as linear here; the
  // anisotropy itself is set at the end.
  bool min_linear = s[GPU_SAMP_MINFILTER] >= GPU_TEXF_LINEAR;
  GLint min;
  // GL packs the filter within a level and the choice between levels into one value: a linear
  // minifying filter with point mip filter becomes GL_LINEAR_MIPMAP_NEAREST. With no mip filter,
  // only the base level is read.
  switch (s[GPU_SAMP_MIPFILTER]) {
    case GPU_TEXF_NONE:
      min = min_linear ? GL_LINEAR : GL_NEAREST;
      break;
    case GPU_TEXF_POINT:
      min = min_linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
      break;
    default:
      min = min_linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
      break;
  }
  g_gl.SamplerParameteri(smp, GL_TEXTURE_MIN_FILTER, min);
  g_gl.SamplerParameteri(smp, GL_TEXTURE_MAG_FILTER, s[GPU_SAMP_MAGFILTER] >= GPU_TEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
  g_gl.SamplerParameterf(smp, GL_TEXTURE_LOD_BIAS, bits_float(s[GPU_SAMP_MIPMAPLODBIAS]));
  // The most detailed level a sampler may use.
  g_gl.SamplerParameterf(smp, GL_TEXTURE_MIN_LOD, float(s[GPU_SAMP_MAXMIPLEVEL]));
  if (device->rt->driver.srgb_decode)
    g_gl.SamplerParameteri(smp, GL_TEXTURE_SRGB_DECODE_EXT, s[GPU_SAMP_SRGBTEXTURE] ? GL_DECODE_EXT : GL_SKIP_DECODE_EXT);
  if (device->rt->driver.anisotropic) {
    // A value of 1 turns anisotropy off, and it is sent as well, so a sampler that leaves
    // anisotropic filtering loses its old setting. Higher values are held to the driver's limit.
    float aniso = 1.0f;
    if (s[GPU_SAMP_MINFILTER] == GPU_TEXF_ANISOTROPIC && s[GPU_SAMP_MAXANISOTROPY] > 1) {
      aniso = float(s[GPU_SAMP_MAXANISOTROPY]);
      if (aniso > device->rt->driver.max_anisotropy) aniso = device->rt->driver.max_anisotropy;
    }
    g_gl.SamplerParameterf(smp, GL_TEXTURE_MAX_ANISOTROPY, aniso);
  }
}

void gl_dev_set_sampler_state(GpuDevice* dev, uint32_t slot, GpuSamplerState state, uint32_t value) {
  GlDevice* d = gl_dev(dev);
  if (d->ss[slot][state] == value) return;
  d->ss[slot][state] = value;
  // Sampler states go to GL at once, not at the next draw, so gl_use has to come before the GL
  // calls.
  gl_use(d);
  gl_update_sampler(d, slot);
}

void gl_dev_set_texture(GpuDevice* dev, uint32_t slot, uint32_t tex) {
  GlDevice* d = gl_dev(dev);
  d->textures[slot] = tex;
  d->dirty |= GL_DIRTY_TEXTURES;
}

// ---- Render states, viewport, targets -----------------------------------------

void gl_dev_set_render_state(GpuDevice* dev, GpuRenderState state, uint32_t value) {
  GlDevice* d = gl_dev(dev);
  // Setting a state to the value it already has marks nothing and so costs nothing at the next
  // draw.
  if (d->rs[state] == value) return;
  d->rs[state] = value;
  mark_state(d, state);
}

void gl_dev_set_viewport(GpuDevice* dev, const GpuViewport& vp) {
  GlDevice* d = gl_dev(dev);
  d->viewport = vp;
  d->dirty |= GL_DIRTY_VIEWPORT;
  // The half-pixel offset depends on the viewport's size, so the shader fix-ups have to follow
  // every change.
  d->fix_gen++;
}

void gl_dev_set_scissor_rect(GpuDevice* dev, const GpuRect& rect) {
  GlDevice* d = gl_dev(dev);
  d->scissor = rect;
  d->dirty |= GL_DIRTY_SCISSOR;
}

void gl_dev_set_clip_plane(GpuDevice* dev, uint32_t index, const float plane[4]) {
  GlDevice* d = gl_dev(dev);
  std::memcpy(d->clip_planes[index], plane, sizeof d->clip_planes[index]);
  d->fix_gen++;
}

void gl_dev_set_render_target(GpuDevice* dev, uint32_t index, uint32_t surface) {
  GlDevice* d = gl_dev(dev);
  d->render_targets[index] = surface;
  d->dirty |= GL_DIRTY_FRAMEBUFFER;
}

void gl_dev_set_depth_stencil(GpuDevice* dev, uint32_t surface) {
  GlDevice* d = gl_dev(dev);
  d->depth_stencil = surface;
  // The raster group is marked as well because the depth bias is scaled by the bits of the depth
  // surface.
  d->dirty |= GL_DIRTY_FRAMEBUFFER | GL_DIRTY_RASTER;
}

// Attaches the current targets to the device's framebuffer and reports whether GL accepts the set.
// The answer is kept and returned as it is until a target changes.
bool gl_apply_framebuffer(GlDevice* device) {
  if (!(device->dirty & GL_DIRTY_FRAMEBUFFER)) return device->framebuffer_complete;
  device->dirty &= ~GL_DIRTY_FRAMEBUFFER;
  g_gl.BindFramebuffer(GL_FRAMEBUFFER, device->target_fbo);
  GLenum buffers[4];
  for (uint32_t i = 0; i < 4; i++) {
    uint32_t id = device->render_targets[i];
    const GlObject* s = gl_find(device, id);
    if (!s) id = 0;
    // attached[] remembers what GL holds, 0 to 3 for the colours and 4 for depth, so only changed
    // attachments are sent.
    if (device->attached[i] != id) {
      gl_attach_surface(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, s);
      device->attached[i] = id;
    }
    buffers[i] = id ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
  }
  g_gl.DrawBuffers(4, buffers);
  g_gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
  const GlObject* z = gl_find(device, device->depth_stencil);
  uint32_t zid = z ? device->depth_stencil : 0;
  if (device->attached[4] != zid) {
    // Depth and stencil are both detached first. Otherwise, after a change from a surface with
    // stencil to one with depth only, the old stencil would stay attached.
    g_gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    if (z) gl_attach_surface(GL_FRAMEBUFFER, z->format.stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT, z);
    device->attached[4] = zid;
  }
  GLenum status = g_gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
  device->framebuffer_complete = status == GL_FRAMEBUFFER_COMPLETE;
  if (!device->framebuffer_complete)
    gl_fail(device, "the render targets and depth surface do not go together (framebuffer status %#x)", status);
  return device->framebuffer_complete;
}

// ---- Clears and draws ---------------------------------------------------------

GpuResult gl_dev_clear(GpuDevice* dev, uint32_t rect_count, const GpuRect* rects, uint32_t flags, uint32_t argb,
                       float z_value, uint32_t stencil) {
  GlDevice* d = gl_dev(dev);
  const GlObject* depth = gl_find(d, d->depth_stencil);
  gl_use(d);
  if (!gl_apply_framebuffer(d)) return GPU_INVALID_CALL;
  // The cleared area: the viewport, within the scissor rectangle when its
  // test is on, within each rectangle given.
  int32_t l = int32_t(d->viewport.x), t = int32_t(d->viewport.y);
  int32_t r = l + int32_t(d->viewport.width), b = t + int32_t(d->viewport.height);
  // glClear heeds the scissor but not the viewport, so the whole area is worked out here. A
  // viewport of 640 by 480 at the origin and a scissor of (100, 50, 900, 400) leave (100, 50, 640,
  // 400).
  if (d->rs[GPU_RS_SCISSORTESTENABLE]) {
    l = std::max(l, d->scissor.left);
    t = std::max(t, d->scissor.top);
    r = std::min(r, d->scissor.right);
    b = std::min(b, d->scissor.bottom);
  }
  GLbitfield bits = 0;
  if (flags & GPU_CLEAR_TARGET) {
    float c[4];
    argb_floats(argb, c);
    g_gl.ClearColor(c[0], c[1], c[2], c[3]);
    // GL's clears obey the write masks, while Direct3D's do not, so the masks are opened here and
    // for depth and stencil below. The flags raised at the end bring the set values back before
    // the next draw.
    for (GLuint i = 0; i < 4; i++) g_gl.ColorMaski(i, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    bits |= GL_COLOR_BUFFER_BIT;
  }
  if (flags & GPU_CLEAR_ZBUFFER) {
    g_gl.ClearDepth(z_value < 0.0f ? 0.0 : z_value > 1.0f ? 1.0 : double(z_value));
    g_gl.DepthMask(GL_TRUE);
    bits |= GL_DEPTH_BUFFER_BIT;
  }
  if (flags & GPU_CLEAR_STENCIL) {
    g_gl.ClearStencil(GLint(stencil & 0xff));
    g_gl.StencilMaskSeparate(GL_FRONT_AND_BACK, 0xff);
    bits |= GL_STENCIL_BUFFER_BIT;
  }
  // The clear colour is written as given, without sRGB encoding.
  g_gl.Disable(GL_FRAMEBUFFER_SRGB);
  // The surfaces the clear writes: a box that covers every one of them is
  // cleared without the scissor, which drivers clear fastest.
  const GlObject* cleared[5] = {};
  uint32_t cleared_count = 0;
  if (flags & GPU_CLEAR_TARGET)
    for (uint32_t i = 0; i < 4; i++)
      if (const GlObject* s = gl_find(d, d->render_targets[i])) cleared[cleared_count++] = s;
  if (flags & (GPU_CLEAR_ZBUFFER | GPU_CLEAR_STENCIL)) cleared[cleared_count++] = depth;
  // With no rectangles the loop runs once over the area found above.
  uint32_t n = rect_count ? rect_count : 1;
  for (uint32_t i = 0; i < n; i++) {
    int32_t cl = l, ct = t, cr = r, cb = b;
    if (rect_count) {
      cl = std::max(cl, rects[i].left);
      ct = std::max(ct, rects[i].top);
      cr = std::min(cr, rects[i].right);
      cb = std::min(cb, rects[i].bottom);
    }
    // An empty overlap is skipped, which also keeps negative sizes away from glScissor.
    if (cl >= cr || ct >= cb) continue;
    bool whole = cl <= 0 && ct <= 0;
    for (uint32_t k = 0; k < cleared_count; k++)
      whole = whole && cr >= int32_t(cleared[k]->desc.width) && cb >= int32_t(cleared[k]->desc.height);
    enable(GL_SCISSOR_TEST, !whole);
    // With the area above and a rectangle of (0, 0, 200, 200), the box is (100, 50, 200, 200),
    // sent as origin 100, 50 and size 100 by 150.
    g_gl.Scissor(cl, ct, cr - cl, cb - ct);
    g_gl.Clear(bits);
  }
  d->dirty |= GL_DIRTY_SCISSOR | GL_DIRTY_COLOR_MASK | GL_DIRTY_DEPTH | GL_DIRTY_STENCIL | GL_DIRTY_SRGB;
  if (flags & GPU_CLEAR_TARGET) mark_targets_drawn(d);
  return GPU_OK;
}

void gl_dev_set_stream_source(GpuDevice* dev, uint32_t stream, uint32_t vb, uint32_t offset, uint32_t stride) {
  GlDevice* d = gl_dev(dev);
  GlDevice::Stream& s = d->streams[stream];
  if (s.vb == vb && s.offset == offset && s.stride == stride) return;
  s = {vb, offset, stride};
  d->dirty |= GL_DIRTY_ATTRIBS;
}

// The buffer is bound only in gl_dev_draw_indexed, so no flag is raised.
void gl_dev_set_indices(GpuDevice* dev, uint32_t ib) { gl_dev(dev)->indices = ib; }

// Brings GL in line with the recorded state before a draw. The program comes first because
// uniforms and inputs depend on it. When it returns false nothing may be drawn, and the groups not
// yet sent stay marked for the next attempt.
bool gl_prepare_draw(GlDevice* device) {
  gl_use(device);
  GlProgram* p = device->program;
  if (!p || (device->dirty & GL_DIRTY_PROGRAM)) {
    p = gl_program_for(device);
    if (!p) return false;
    device->dirty &= ~GL_DIRTY_PROGRAM;
    if (p != device->program) {
      g_gl.UseProgram(p->program);
      device->program = p;
      // Input locations belong to a program, so a new one needs the streams assigned again.
      device->dirty |= GL_DIRTY_ATTRIBS;
    }
  }
  if (!gl_apply_framebuffer(device)) return false;
  // The copy is taken after the program and framebuffer steps, so the inputs flag raised just
  // above is seen in this same draw.
  uint32_t dirty = device->dirty;
  if (dirty & GL_DIRTY_DEPTH) apply_depth(device);
  if (dirty & GL_DIRTY_BLEND) apply_blend(device);
  if (dirty & GL_DIRTY_STENCIL) apply_stencil(device);
  if (dirty & GL_DIRTY_RASTER) apply_raster(device);
  if (dirty & GL_DIRTY_COLOR_MASK) apply_color_mask(device);
  if (dirty & GL_DIRTY_SCISSOR) apply_scissor(device);
  if (dirty & GL_DIRTY_VIEWPORT) apply_viewport(device);
  if (dirty & GL_DIRTY_MULTISAMPLE) apply_multisample(device);
  if (dirty & GL_DIRTY_CLIP) apply_clip(device);
  // Writes are encoded only into targets stored as sRGB.
  if (dirty & GL_DIRTY_SRGB) enable(GL_FRAMEBUFFER_SRGB, device->rs[GPU_RS_SRGBWRITEENABLE] != 0);
  gl_upload_program_uniforms(device, p);
  if (dirty & GL_DIRTY_ATTRIBS) gl_apply_attribs(device, p);
  if (dirty & GL_DIRTY_TEXTURES) apply_textures(device);
  // The groups sent are cleared together. The framebuffer and program bits are cleared where they
  // are handled, and are kept here in case they were raised meanwhile.
  device->dirty &= GL_DIRTY_FRAMEBUFFER | GL_DIRTY_PROGRAM;
  return true;
}

GpuResult gl_dev_draw(GpuDevice* dev, GpuPrimitive type, uint32_t start_vertex, uint32_t primitive_count) {
  GlDevice* d = gl_dev(dev);
  if (!gl_prepare_draw(d)) return GPU_INVALID_CALL;
  g_gl.DrawArrays(gl_mode(type), GLint(start_vertex), GLsizei(gpu_primitive_vertices(type, primitive_count)));
  mark_targets_drawn(d);
  return GPU_OK;
}

GpuResult gl_dev_draw_indexed(GpuDevice* dev, GpuPrimitive type, int32_t base_vertex, uint32_t min_index,
                              uint32_t vertex_count, uint32_t start_index, uint32_t primitive_count) {
  GlDevice* d = gl_dev(dev);
  if (!gl_prepare_draw(d)) return GPU_INVALID_CALL;
  const GlObject* ib = gl_find(d, d->indices);
  uint32_t index_bytes = ib->desc.format == GPU_FMT_INDEX32 ? 4 : 2;
  uint32_t count = gpu_primitive_vertices(type, primitive_count);
  // The index buffer binding is part of the vertex array object, and gl_prepare_draw may have
  // bound another one, so it is set after that call at every indexed draw.
  g_gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, ib->buffer);
  GLenum itype = index_bytes == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
  // The start counts indices and GL wants bytes: index 300 in a 16-bit buffer is at byte 600.
  const void* offset = reinterpret_cast<const void*>(uintptr_t(start_index) * index_bytes);
  // The range is a hint with both ends included, before base_vertex is added: a lowest index of 10
  // and 5 vertices give 10 to 14. With no vertices the end would fall below the start, so the
  // plain call is used.
  if (vertex_count)
    g_gl.DrawRangeElementsBaseVertex(gl_mode(type), min_index, min_index + vertex_count - 1, GLsizei(count), itype,
                                   offset, base_vertex);
  else
    g_gl.DrawElementsBaseVertex(gl_mode(type), GLsizei(count), itype, offset, base_vertex);
  mark_targets_drawn(d);
  return GPU_OK;
}
