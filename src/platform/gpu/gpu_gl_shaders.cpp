// The gl backend's shaders: payloads kept as source until first use, the
// wrapper that keeps Direct3D's conventions around each shader's own main,
// programs of vertex and pixel pairs, constants by register, and vertex
// declarations mapped to the programs' inputs.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/gpu/gpu_gl_internal.h"
#include "platform/gpu/gpu_shader_payload.h"

namespace {

// After the shader's own main: the point size limits, the half-pixel
// offset of Direct3D's pixel centres (x and y move by half a pixel of the
// viewport), rows turned over so that row 0 is the top, depth from 0..w to
// GL's -w..w where the driver cannot take 0..w itself, and in the clip
// variant the distances to the user clip planes.
//   kelvo_vs_fix[0] = (1 / viewport width, 1 / viewport height, point size, depth to GL's range)
//   kelvo_vs_fix[1] = (smallest point, largest point, 0, 0)
//   kelvo_vs_fix[2 + i] = user clip plane i
const char kVertexEpilogueStart[] =
    "\n#undef main\n"
    "uniform vec4 kelvo_vs_fix[8];\n"
    "void main() {\n"
    "  gl_PointSize = kelvo_vs_fix[0].z;\n"
    "  kelvo_user_main();\n"
    "  vec4 p = gl_Position;\n";
// The distances are taken from p as the shader wrote it, before the half-pixel shift, the turned
// rows and the depth change, so the planes are given in Direct3D's clip space. This text must
// stand between the start and end pieces, where p is declared but not yet altered.
const char kVertexClip[] =
    "  gl_ClipDistance[0] = dot(p, kelvo_vs_fix[2]);\n"
    "  gl_ClipDistance[1] = dot(p, kelvo_vs_fix[3]);\n"
    "  gl_ClipDistance[2] = dot(p, kelvo_vs_fix[4]);\n"
    "  gl_ClipDistance[3] = dot(p, kelvo_vs_fix[5]);\n"
    "  gl_ClipDistance[4] = dot(p, kelvo_vs_fix[6]);\n"
    "  gl_ClipDistance[5] = dot(p, kelvo_vs_fix[7]);\n";
// The shift is scaled by w so that it survives the perspective divide. At a width of 800, x moves
// by 1/800 in normalized coordinates, where a pixel is 2/800 wide, so the move is half a pixel.
// Depth 0 becomes -w and depth w stays w. The clamp covers both a size the shader wrote and the
// one preset before its main ran.
const char kVertexEpilogueEnd[] =
    "  gl_PointSize = clamp(gl_PointSize, kelvo_vs_fix[1].x, kelvo_vs_fix[1].y);\n"
    "  p.x += p.w * kelvo_vs_fix[0].x;\n"
    "  p.y = p.w * kelvo_vs_fix[0].y - p.y;\n"
    "  if (kelvo_vs_fix[0].w != 0.0) p.z = 2.0 * p.z - p.w;\n"
    "  gl_Position = p;\n"
    "}\n";

// After the shader's own main, in the alpha-test variant: Direct3D's alpha
// test on the 8-bit alpha.
//   kelvo_ps_fix = (compare function, reference, 0, 0)
const char kPixelEpilogue[] =
    "\n#undef main\n"
    "void main() { kelvo_user_main(); }\n";
// The colour is rounded to a whole number before the comparison, so an alpha of 0.5 becomes
// floor(127.5 + 0.5) = 128 and equality with the reference is exact. Function 1 matches none of
// the cases and ends at f == 8, which is false, so it discards every pixel; 8 passes every pixel.
const char kPixelAlphaTestEpilogue[] =
    "\n#undef main\n"
    "uniform vec4 kelvo_ps_fix;\n"
    "void main() {\n"
    "  kelvo_user_main();\n"
    "  int f = int(kelvo_ps_fix.x);\n"
    "  float a = floor(clamp(o_color0.a, 0.0, 1.0) * 255.0 + 0.5);\n"
    "  float r = kelvo_ps_fix.y;\n"
    "  bool pass = f == 2 ? a < r : f == 3 ? a == r : f == 4 ? a <= r : f == 5 ? a > r :\n"
    "              f == 6 ? a != r : f == 7 ? a >= r : f == 8;\n"
    "  if (!pass) discard;\n"
    "}\n";

// The shader's source with its main renamed and the backend's main after it;
// line numbers of messages stay those of the shader's own text.
std::string wrap_source(const std::string& source, uint32_t stage, bool variant) {
  // Blank space before the version line is skipped in the search but kept in the version text, so
  // the lines before it still count.
  size_t start = source.find_first_not_of(" \t\r\n");
  std::string version = "#version 330 core";
  std::string body = source;
  int first_line = 1;
  if (start != std::string::npos && source.compare(start, 8, "#version") == 0) {
    size_t end = source.find('\n', start);
    version = source.substr(0, end);
    body = end == std::string::npos ? std::string() : source.substr(end + 1);
    first_line = 2;
    // With two empty lines before the version line, start is 2 and the result is 2 + 2 = 4, which
    // is the line of the shader's text that the body begins on.
    for (size_t i = 0; i < start; i++) first_line += source[i] == '\n';
  }
  // GLSL wants the version ahead of everything but blanks and comments, so the renaming macro can
  // only follow it. The macro turns the shader's main into kelvo_user_main, and each epilogue
  // undefines it before declaring the real main.
  std::string out = version;
  out += "\n#define main kelvo_user_main\n#line ";
  out += std::to_string(first_line);
  out += "\n";
  out += body;
  if (stage == GPU_STAGE_VERTEX) {
    out += kVertexEpilogueStart;
    if (variant) out += kVertexClip;
    out += kVertexEpilogueEnd;
  } else {
    // The variant flag means clip planes for a vertex shader and the alpha test for a pixel
    // shader; a pixel shader without the test still needs the plain epilogue, because its own main
    // has been renamed.
    out += variant ? kPixelAlphaTestEpilogue : kPixelEpilogue;
  }
  return out;
}

const char* stage_name(uint32_t stage) { return stage == GPU_STAGE_VERTEX ? "vertex" : "pixel"; }

// Compiles a variant of a shader object on first use; false (and a
// message) when the compiler refuses it.
bool compile(GlDevice* device, GlObject* object, uint32_t id, uint32_t variant) {
  // Each object holds a GL shader for variant 0 and one for variant 1, built independently of each
  // other, so a shader that is never drawn with clip planes or alpha test never compiles that
  // form.
  if (object->shaders[variant]) return true;
  uint32_t stage = object->kind == GPU_OBJ_VERTEX_SHADER ? GPU_STAGE_VERTEX : GPU_STAGE_PIXEL;
  // A refused variant is not compiled again; its stored message is reported anew on each attempt.
  // It goes through "%s" because a compiler log may itself contain percent signs.
  if (object->compile_failed[variant]) return gl_fail(device, "%s", object->failure[variant].c_str()), false;
  // This is a plain text search made before any GL call. The alpha-test epilogue reads o_color0.a,
  // so the name has to exist in the shader; both variants are held to the same rule.
  if (stage == GPU_STAGE_PIXEL && object->source.find("o_color0") == std::string::npos) {
    gl_fail(device, "the pixel shader %#x does not compile: it must write its colour to o_color0", id);
  } else {
    std::string text = wrap_source(object->source, stage, variant != 0);
    GLuint sh = g_gl.CreateShader(stage == GPU_STAGE_VERTEX ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    const char* src = text.c_str();
    g_gl.ShaderSource(sh, 1, &src, nullptr);
    g_gl.CompileShader(sh);
    GLint ok = 0;
    g_gl.GetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (ok) {
      object->shaders[variant] = sh;
      return true;
    }
    char log[1024] = "";
    g_gl.GetShaderInfoLog(sh, sizeof log, nullptr, log);
    // The failed GL shader is dropped and the variant's slot stays 0, so only the failure flag and
    // text below remember the attempt.
    g_gl.DeleteShader(sh);
    gl_fail(device, "the %s shader %#x does not compile: %s", stage_name(stage), id, log);
  }
  object->compile_failed[variant] = true;
  // Both kinds of failure above arrive here after gl_fail, and the finished message is read back
  // from the front so that later attempts repeat the same words.
  object->failure[variant] = device->base.front->message;
  std::fprintf(stderr, "gpu: %s\n", device->base.front->message.c_str());
  return false;
}

// The declaration usage a vertex input's name stands for: a_<usage><index>.
bool parse_input_name(const char* name, uint8_t* usage, uint8_t* index) {
  // A name's position in this list is the usage number that set_attribs compares with the
  // declaration's elements, so the order must not change. "a_texcoord3" gives usage 5 and index 3,
  // and "a_normal" gives usage 3 and index 0.
  static const char* usages[] = {"position", "blendweight", "blendindices", "normal", "psize",
                                 "texcoord", "tangent",     "binormal",     "tessfactor", "positiont",
                                 "color",    "fog",         "depth",        "sample"};
  if (std::strncmp(name, "a_", 2) != 0) return false;
  name += 2;
  // Longest name first, so that "positiont" is not taken for "position".
  int best = -1;
  size_t best_len = 0;
  for (int u = 0; u < 14; u++) {
    size_t len = std::strlen(usages[u]);
    // A match must be longer than the best so far and leave nothing but at most two digits. For
    // "positiont", the entry "position" leaves a "t" and is passed over, and entry 9 then matches
    // with nothing left.
    if (len > best_len && std::strncmp(name, usages[u], len) == 0) {
      const char* rest = name + len;
      bool digits = true;
      for (const char* c = rest; *c; c++) digits &= *c >= '0' && *c <= '9';
      if (!digits || std::strlen(rest) > 2) continue;
      best = u;
      best_len = len;
    }
  }
  if (best < 0) return false;
  // A name without digits means index 0, so "a_color" and "a_color0" are the same element.
  int idx = name[best_len] ? std::atoi(name + best_len) : 0;
  // Two digits can reach 99, but indices end at 15, so "a_color16" is refused and link reports the
  // input.
  if (idx > 15) return false;
  *usage = uint8_t(best);
  *index = uint8_t(idx);
  return true;
}

// Tells which shader inputs are declared as integers. Those need glVertexAttribIPointer, since the
// ordinary pointer call hands the shader floats.
bool is_integer_type(GLenum type) {
  switch (type) {
    case GL_INT:
    case GL_INT_VEC2:
    case GL_INT_VEC3:
    case GL_INT_VEC4:
    case GL_UNSIGNED_INT:
    case GL_UNSIGNED_INT_VEC2:
    case GL_UNSIGNED_INT_VEC3:
    case GL_UNSIGNED_INT_VEC4:
      return true;
    default:
      return false;
  }
}

// The size of an active uniform array, 0 when the program lacks it.
void find_constants(GlProgram* gl_program, uint32_t slot, const char* name, uint32_t limit) {
  // Asking for an array by its bare name gives the location of its element 0, the base that
  // gl_upload_program_uniforms counts registers from.
  GLint loc = g_gl.GetUniformLocation(gl_program->program, name);
  gl_program->constants[slot] = loc;
  gl_program->constant_size[slot] = 0;
  // The linker removes uniforms that the shader does not use, so a missing array is normal; the
  // negative location makes the upload skip this slot.
  if (loc < 0) return;
  GLint count = 0;
  g_gl.GetProgramiv(gl_program->program, GL_ACTIVE_UNIFORMS, &count);
  char element0[32];
  std::snprintf(element0, sizeof element0, "%s[0]", name);
  for (GLint i = 0; i < count; i++) {
    char uname[64];
    GLint size = 0;
    GLenum type = 0;
    g_gl.GetActiveUniform(gl_program->program, GLuint(i), sizeof uname, nullptr, &size, &type, uname);
    // An active array may be listed with or without its "[0]", so both spellings are accepted.
    if (std::strcmp(uname, element0) == 0 || std::strcmp(uname, name) == 0) {
      // The size is capped at the register count because the upload reads this many registers from
      // the device's copy.
      gl_program->constant_size[slot] = uint32_t(size) < limit ? uint32_t(size) : limit;
      break;
    }
  }
  // Uniform locations need not follow one another. Element 1 is compared with element 0, and only
  // when it lies directly behind may the upload address register r as the base plus r; otherwise
  // it sends the whole array from the base.
  if (gl_program->constant_size[slot] > 1) {
    char element1[32];
    std::snprintf(element1, sizeof element1, "%s[1]", name);
    gl_program->constants_contiguous[slot] = g_gl.GetUniformLocation(gl_program->program, element1) == loc + 1;
  }
}

// Builds the program for the device's current pair, whose needed variants must already be
// compiled. It returns an object even on failure, marked failed and carrying the message, so that
// gl_program_for can cache the failure and not link the pair again at every draw.
GlProgram* link(GlDevice* device, GlObject* vs, GlObject* ps, uint32_t variant) {
  auto* p = new GlProgram();
  p->vs = device->vertex_shader;
  p->ps = device->pixel_shader;
  p->variant = variant;
  p->program = g_gl.CreateProgram();
  g_gl.AttachShader(p->program, vs->shaders[variant & GL_VARIANT_CLIP ? 1 : 0]);
  g_gl.AttachShader(p->program, ps->shaders[variant & GL_VARIANT_ALPHA_TEST ? 1 : 0]);
  // Output names are tied to colour numbers before linking, because a binding made afterwards has
  // no effect until the next link. o_color0 goes to draw buffer 0, o_color1 to draw buffer 1, and
  // so on.
  for (GLuint i = 0; i < 4; i++) {
    char name[16];
    std::snprintf(name, sizeof name, "o_color%u", i);
    g_gl.BindFragDataLocation(p->program, i, name);
  }
  g_gl.LinkProgram(p->program);
  GLint ok = 0;
  g_gl.GetProgramiv(p->program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[1024] = "";
    g_gl.GetProgramInfoLog(p->program, sizeof log, nullptr, log);
    gl_fail(device, "the shaders %#x and %#x do not link: %s", p->vs, p->ps, log);
    std::fprintf(stderr, "gpu: %s\n", device->base.front->message.c_str());
    p->failure = device->base.front->message;
    p->failed = true;
    return p;
  }
  GLint attribs = 0;
  g_gl.GetProgramiv(p->program, GL_ACTIVE_ATTRIBUTES, &attribs);
  for (GLint i = 0; i < attribs; i++) {
    char name[64];
    GLint size = 0;
    GLenum type = 0;
    g_gl.GetActiveAttrib(p->program, GLuint(i), sizeof name, nullptr, &size, &type, name);
    // Built-in inputs such as gl_VertexID can be listed as active attributes, but no vertex stream
    // feeds them.
    if (std::strncmp(name, "gl_", 3) == 0) continue;
    GlProgram::Input in = {};
    if (!parse_input_name(name, &in.usage, &in.index)) {
      gl_fail(device, "the vertex shader %#x has an input %s that names no vertex element (a_<usage><index>)", p->vs,
              name);
      std::fprintf(stderr, "gpu: %s\n", device->base.front->message.c_str());
      p->failure = device->base.front->message;
      p->failed = true;
      return p;
    }
    in.location = g_gl.GetAttribLocation(p->program, name);
    in.integer = is_integer_type(type);
    // The limit of 16 matches the sixteen location bits that set_attribs keeps in its masks.
    if (in.location < 0 || in.location >= 16 || p->input_count >= 16) continue;
    p->inputs[p->input_count++] = in;
  }
  // Slot 0 is the vertex stage and slot 1 the pixel stage, the same order as constant_gen and the
  // loop in gl_upload_program_uniforms.
  find_constants(p, 0, "vs_c", kGpuVsConstantRegisters);
  find_constants(p, 1, "ps_c", kGpuPsConstantRegisters);
  p->vs_fix = g_gl.GetUniformLocation(p->program, "kelvo_vs_fix");
  p->ps_fix = g_gl.GetUniformLocation(p->program, "kelvo_ps_fix");
  // glUniform1i writes to the program in use, so the new one has to be made current for the
  // sampler setup. The device's record is emptied because it no longer matches GL; gl_prepare_draw
  // then sees a difference and binds the program properly.
  g_gl.UseProgram(p->program);
  device->program = nullptr;
  for (uint32_t i = 0; i < kGpuPixelSamplers; i++) {
    char name[16];
    std::snprintf(name, sizeof name, "ps_s%u", i);
    GLint loc = g_gl.GetUniformLocation(p->program, name);
    if (loc >= 0) g_gl.Uniform1i(loc, GLint(i));
  }
  for (uint32_t i = 0; i < kGpuVertexSamplers; i++) {
    char name[16];
    std::snprintf(name, sizeof name, "vs_s%u", i);
    GLint loc = g_gl.GetUniformLocation(p->program, name);
    // Vertex samplers take the texture units after the pixel samplers, so vs_s0 reads unit
    // kGpuPixelSamplers. Sampler units are fixed here once and not touched at draws.
    if (loc >= 0) g_gl.Uniform1i(loc, GLint(kGpuPixelSamplers + i));
  }
  return p;
}

// What glVertexAttribPointer needs to read one declaration type. The size may be GL_BGRA instead
// of a count, and integer_capable marks the types that can also go unconverted to an integer
// input.
struct DeclType {
  GLint size;
  GLenum type;
  GLboolean normalized;
  bool integer_capable;
};

// Maps a declaration type to its GL reading. A normalized byte of 255 reads as 1.0, while UBYTE4
// gives 255. Types not named here are read as four half floats through the default case.
DeclType decl_type(uint8_t type) {
  switch (type) {
    case GPU_DECLTYPE_FLOAT1:
      return {1, GL_FLOAT, GL_FALSE, false};
    case GPU_DECLTYPE_FLOAT2:
      return {2, GL_FLOAT, GL_FALSE, false};
    case GPU_DECLTYPE_FLOAT3:
      return {3, GL_FLOAT, GL_FALSE, false};
    case GPU_DECLTYPE_FLOAT4:
      return {4, GL_FLOAT, GL_FALSE, false};
    case GPU_DECLTYPE_PACKED_COLOR:
      // The bytes B, G, R, A of an ARGB word, read as (r, g, b, a).
      return {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, false};
    case GPU_DECLTYPE_UBYTE4:
      return {4, GL_UNSIGNED_BYTE, GL_FALSE, true};
    case GPU_DECLTYPE_SHORT2:
      return {2, GL_SHORT, GL_FALSE, true};
    case GPU_DECLTYPE_SHORT4:
      return {4, GL_SHORT, GL_FALSE, true};
    case GPU_DECLTYPE_UBYTE4N:
      return {4, GL_UNSIGNED_BYTE, GL_TRUE, false};
    case GPU_DECLTYPE_SHORT2N:
      return {2, GL_SHORT, GL_TRUE, false};
    case GPU_DECLTYPE_SHORT4N:
      return {4, GL_SHORT, GL_TRUE, false};
    case GPU_DECLTYPE_USHORT2N:
      return {2, GL_UNSIGNED_SHORT, GL_TRUE, false};
    case GPU_DECLTYPE_USHORT4N:
      return {4, GL_UNSIGNED_SHORT, GL_TRUE, false};
    case GPU_DECLTYPE_UDEC3:
      // GL takes the packed 10-10-10-2 formats only with a size of 4, even though the type's name
      // speaks of three values.
      return {4, GL_UNSIGNED_INT_2_10_10_10_REV, GL_FALSE, false};
    case GPU_DECLTYPE_DEC3N:
      return {4, GL_INT_2_10_10_10_REV, GL_TRUE, false};
    case GPU_DECLTYPE_FLOAT16_2:
      return {2, GL_HALF_FLOAT, GL_FALSE, false};
    default:
      return {4, GL_HALF_FLOAT, GL_FALSE, false};
  }
}

}  // namespace

// ---- Shaders ------------------------------------------------------------------

GpuResult gl_dev_create_shader(GpuDevice* dev, uint32_t id, uint32_t, const char* source, size_t source_size) {
  // Only the text is copied here, by its given length and not up to a terminator. Compiling waits
  // for the first draw that needs the shader, so errors in the source show up there and not at
  // creation.
  gl_add_object(gl_dev(dev), id)->source.assign(source, source_size);
  return GPU_OK;
}

// Records the id and asks for a new program only when it differs; the lookup itself waits for
// gl_prepare_draw, so setting both stages in turn costs a single lookup.
void gl_dev_set_shader(GpuDevice* dev, uint32_t stage, uint32_t id) {
  GlDevice* d = gl_dev(dev);
  uint32_t& slot = stage == GPU_STAGE_VERTEX ? d->vertex_shader : d->pixel_shader;
  if (slot != id) {
    slot = id;
    d->dirty |= GL_DIRTY_PROGRAM;
  }
}

// Finds the program for the current shader pair and variant, compiling and linking on first use.
// It returns null, with the message set, when either step fails.
GlProgram* gl_program_for(GlDevice* device) {
  uint32_t variant = ((device->rs[GPU_RS_CLIPPLANEENABLE] & 0x3f) ? uint32_t(GL_VARIANT_CLIP) : 0u) |
                     (device->rs[GPU_RS_ALPHATESTENABLE] ? uint32_t(GL_VARIANT_ALPHA_TEST) : 0u);
  // Both ids fit in one key, the vertex shader in the upper half: vertex 3 with pixel 5 gives
  // 0x0000000300000005. The variant is not in the key because each variant has its own map.
  uint64_t key = uint64_t(device->vertex_shader) << 32 | device->pixel_shader;
  auto& programs = device->programs[variant];
  auto it = programs.find(key);
  GlProgram* p = it == programs.end() ? nullptr : it->second;
  if (!p) {
    // Both ids must name existing shader objects, as compile reads them at once.
    GlObject* vs = gl_find(device, device->vertex_shader);
    GlObject* ps = gl_find(device, device->pixel_shader);
    // The pixel shader is not tried when the vertex shader fails. Nothing is put in the program
    // map in that case; the shader object itself remembers the failure.
    if (!compile(device, vs, device->vertex_shader, (variant & GL_VARIANT_CLIP) ? 1 : 0) ||
        !compile(device, ps, device->pixel_shader, (variant & GL_VARIANT_ALPHA_TEST) ? 1 : 0))
      return nullptr;
    p = link(device, vs, ps, variant);
    programs[key] = p;
  }
  if (p->failed) {
    gl_fail(device, "%s", p->failure.c_str());
    return nullptr;
  }
  return p;
}

// Removes the programs built from one shader, in all variants, so that no cached program outlives
// its shader or is found again under a reused id.
void gl_release_programs_of(GlDevice* device, uint32_t shader_id) {
  bool cleared = false;
  for (auto& programs : device->programs)
    for (auto it = programs.begin(); it != programs.end();) {
      GlProgram* p = it->second;
      if (p->vs != shader_id && p->ps != shader_id) {
        ++it;
        continue;
      }
      // GL keeps a deleted program alive while it is in use, so it is unbound first, and the flag
      // makes the next draw choose a program anew.
      if (device->program == p) {
        g_gl.UseProgram(0);
        device->program = nullptr;
        device->dirty |= GL_DIRTY_PROGRAM;
      }
      g_gl.DeleteProgram(p->program);
      delete p;
      it = programs.erase(it);
      cleared = true;
    }
  // Cached vertex array objects name programs by address.
  if (cleared) gl_clear_vaos(device);
}

// The vertex array objects go first because their keys hold the programs' addresses. No program
// flag is needed: gl_prepare_draw also looks one up when device->program is null.
void gl_release_all_programs(GlDevice* device) {
  g_gl.UseProgram(0);
  gl_clear_vaos(device);
  for (auto& programs : device->programs) {
    for (auto& [key, p] : programs) {
      g_gl.DeleteProgram(p->program);
      delete p;
    }
    programs.clear();
  }
  device->program = nullptr;
}

// ---- Constants ----------------------------------------------------------------

void gl_dev_set_constants(GpuDevice* dev, uint32_t stage, uint32_t first, const float* values, uint32_t count) {
  GlDevice* d = gl_dev(dev);
  bool vs = stage == GPU_STAGE_VERTEX;
  float(*regs)[4] = vs ? d->constants_vs : d->constants_ps;
  uint64_t* gens = vs ? d->register_gen_vs : d->register_gen_ps;
  // Each call takes a new generation number for its stage and stamps it on the registers it
  // writes. A program compares the stamps with the number it last saw, so no flag has to be
  // cleared for each program.
  uint64_t gen = ++d->constant_gen[vs ? 0 : 1];
  // A register is four floats, 16 bytes. The range is not checked here, so first + count must stay
  // within the stage's registers.
  std::memcpy(regs[first], values, size_t(count) * 16);
  for (uint32_t r = first; r < first + count; r++) gens[r] = gen;
}

// Brings the program's uniforms up to date with the device. The program must be the one in use,
// since the uniform calls write to the current program.
void gl_upload_program_uniforms(GlDevice* device, GlProgram* program) {
  for (uint32_t slot = 0; slot < 2; slot++) {
    if (program->constants[slot] < 0 || program->constants_seen[slot] == device->constant_gen[slot]) continue;
    const float(*regs)[4] = slot == 0 ? device->constants_vs : device->constants_ps;
    const uint64_t* gens = slot == 0 ? device->register_gen_vs : device->register_gen_ps;
    uint32_t size = program->constant_size[slot];
    uint64_t seen = program->constants_seen[slot];
    if (!program->constants_contiguous[slot]) {
      g_gl.Uniform4fv(program->constants[slot], GLsizei(size), regs[0]);
    } else {
      // Only the runs of registers written since the program last saw them.
      for (uint32_t r = 0; r < size;) {
        // If the program last saw generation 7, call 8 wrote registers 4 to 7 and call 9 wrote
        // register 6 again, then r stops at 4, end runs on to 8, and one upload sends four
        // registers.
        if (gens[r] <= seen) {
          r++;
          continue;
        }
        uint32_t end = r + 1;
        while (end < size && gens[end] > seen) end++;
        g_gl.Uniform4fv(program->constants[slot] + GLint(r), GLsizei(end - r), regs[r]);
        r = end;
      }
    }
    // The mark belongs to this program alone; another program keeps its older mark and still
    // receives the same registers when its turn comes.
    program->constants_seen[slot] = device->constant_gen[slot];
  }
  // The fix-up values share one generation, raised by changes of viewport, clip planes, point
  // sizes, alpha test and the like, and are sent together.
  if (program->fix_seen != device->fix_gen) {
    const uint32_t* rs = device->rs;
    float vs_fix[8][4] = {};
    // A zero width or height counts as 1, which keeps the division finite.
    vs_fix[0][0] = 1.0f / float(device->viewport.width ? device->viewport.width : 1);
    vs_fix[0][1] = 1.0f / float(device->viewport.height ? device->viewport.height : 1);
    vs_fix[0][2] = bits_float(rs[GPU_RS_POINTSIZE]);
    // With clip control the driver takes Direct3D's 0..w depth directly, and the 0 here makes the
    // epilogue leave z alone.
    vs_fix[0][3] = device->clip_control ? 0.0f : 1.0f;
    float largest = device->rt->driver.max_point_size;
    float max_point = bits_float(rs[GPU_RS_POINTSIZE_MAX]);
    vs_fix[1][0] = bits_float(rs[GPU_RS_POINTSIZE_MIN]);
    // The upper limit is the smaller of the state and what the driver can draw; the lower limit is
    // raised to at least 1 just below. A state of 0 to 256 on a driver that stops at 64 becomes 1
    // to 64.
    vs_fix[1][1] = max_point < largest ? max_point : largest;
    if (vs_fix[1][0] < 1.0f) vs_fix[1][0] = 1.0f;
    // Planes that are off read 0 everywhere: llvmpipe clips by every
    // distance a shader writes, enabled or not.
    for (uint32_t i = 0; i < 6; i++)
      if ((rs[GPU_RS_CLIPPLANEENABLE] >> i) & 1) std::memcpy(vs_fix[2 + i], device->clip_planes[i], 16);
    if (program->vs_fix >= 0) g_gl.Uniform4fv(program->vs_fix, 8, vs_fix[0]);
    float ps_fix[4] = {rs[GPU_RS_ALPHATESTENABLE] ? float(rs[GPU_RS_ALPHAFUNC] & 15) : 0.0f,
                       float(rs[GPU_RS_ALPHAREF] & 0xff), 0.0f, 0.0f};
    if (program->ps_fix >= 0) g_gl.Uniform4fv(program->ps_fix, 1, ps_fix);
    program->fix_seen = device->fix_gen;
  }
}

// ---- Declarations -------------------------------------------------------------

// The elements are the front's; the record holds the declaration's place.
GpuResult gl_dev_create_vertex_decl(GpuDevice* dev, uint32_t id, const GpuVertexElement*, uint32_t) {
  gl_add_object(gl_dev(dev), id);
  return GPU_OK;
}

void gl_dev_set_vertex_decl(GpuDevice* dev, uint32_t id) {
  GlDevice* d = gl_dev(dev);
  if (d->decl != id) {
    d->decl = id;
    d->dirty |= GL_DIRTY_ATTRIBS;
  }
}

// All bytes are compared, including stream slots the key does not use, so equal setups must also
// agree in those bytes to share an entry.
bool GlVaoKey::operator==(const GlVaoKey& key) const { return std::memcmp(this, &key, sizeof key) == 0; }

// Hashes the same bytes that equality compares, which keeps equal keys on equal hashes. The key is
// read as 32-bit words, so its size must be a multiple of 4. The last step folds high bits into
// the low ones, which count most when a bucket is picked.
size_t GlVaoKeyHash::operator()(const GlVaoKey& key) const {
  uint32_t words[sizeof key / 4];
  std::memcpy(words, &key, sizeof key);
  uint64_t h = 14695981039346656037ull;
  for (uint32_t w : words) h = (h ^ w) * 1099511628211ull;
  return size_t(h ^ (h >> 29));
}

void gl_clear_vaos(GlDevice* device) {
  // The device's own vertex array object is bound before the cached ones are deleted, because
  // deleting the bound one would reset GL's binding while bound_vao still named it.
  if (device->bound_vao != device->vao) g_gl.BindVertexArray(device->vao);
  device->bound_vao = device->vao;
  for (const auto& [key, vao] : device->vaos) g_gl.DeleteVertexArrays(1, &vao);
  device->vaos.clear();
  device->dirty |= GL_DIRTY_ATTRIBS;
}

namespace {

// The cache's key for the current program, declaration and streams; false
// when a stream read is dynamic or there are too many to key.
bool vao_key(const GlDevice* device, const GlProgram* gl_program, const GpuObject* decl, GlVaoKey* key) {
  // Elements on streams 0, 0 and 2 give the mask 101 in binary; the loop below then fills
  // streams[0] from stream 0 and streams[1] from stream 2. An element with stream 0xff ends the
  // declaration.
  uint32_t mask = 0;
  for (const GpuVertexElement& e : decl->elements) {
    if (e.stream == 0xff) break;
    if (e.stream < 16) mask |= 1u << e.stream;
  }
  if (std::popcount(mask) > int(kGlVaoStreams)) return false;
  const uintptr_t program = reinterpret_cast<uintptr_t>(gl_program);
  key->program_lo = uint32_t(program);
  key->program_hi = uint32_t(uint64_t(program) >> 32);
  key->decl = device->decl;
  key->stream_mask = mask;
  uint32_t n = 0;
  for (uint32_t m = mask; m; m &= m - 1) {
    const GlDevice::Stream& s = device->streams[std::countr_zero(m)];
    const GlObject* vb = gl_find(const_cast<GlDevice*>(device), s.vb);
    // The key may be partly filled at this point, which does no harm as the caller ignores it when
    // the answer is false.
    if (vb && (vb->desc.usage & GPU_USAGE_DYNAMIC)) return false;
    key->streams[n][0] = vb ? s.vb : 0;
    key->streams[n][1] = s.offset;
    key->streams[n][2] = s.stride;
    n++;
  }
  return true;
}

// Points the bound vertex array object's inputs at the streams; `enabled`
// is what it has enabled now; returns what it has enabled after.
uint32_t set_attribs(GlDevice* device, GlProgram* program, const GpuObject* decl, uint32_t enabled) {
  uint32_t want = 0;
  for (uint32_t i = 0; i < program->input_count; i++) {
    const GlProgram::Input& in = program->inputs[i];
    const GpuVertexElement* found = nullptr;
    for (const GpuVertexElement& e : decl->elements) {
      if (e.stream == 0xff) break;
      if (e.usage == in.usage && e.usage_index == in.index) {
        found = &e;
        break;
      }
    }
    const GlObject* vb = found ? gl_find(device, device->streams[found->stream].vb) : nullptr;
    if (!vb) {
      // An input the declaration lacks reads as Direct3D's default.
      g_gl.DisableVertexAttribArray(GLuint(in.location));
      // This constant value is kept by the context and not by the vertex array object, so cached
      // objects with a disabled input count on it staying (0, 0, 0, 1).
      g_gl.VertexAttrib4f(GLuint(in.location), 0.0f, 0.0f, 0.0f, 1.0f);
      continue;
    }
    const GlDevice::Stream& s = device->streams[found->stream];
    DeclType t = decl_type(found->type);
    // With a buffer bound, the pointer argument is a byte offset into it: a stream offset of 256
    // and an element offset of 12 give 268.
    const void* offset = reinterpret_cast<const void*>(uintptr_t(s.offset) + found->offset);
    // The pointer calls below record whichever buffer is bound at that moment, so the binding has
    // to come first.
    g_gl.BindBuffer(GL_ARRAY_BUFFER, vb->buffer);
    if (in.integer && t.integer_capable)
      g_gl.VertexAttribIPointer(GLuint(in.location), t.size, t.type, GLsizei(s.stride), offset);
    else
      g_gl.VertexAttribPointer(GLuint(in.location), t.size, t.type, t.normalized, GLsizei(s.stride), offset);
    want |= 1u << in.location;
  }
  // Only differences reach GL. With locations 0, 1 and 2 enabled and 0 and 2 wanted, location 1 is
  // disabled and the others are left alone.
  for (uint32_t loc = 0; loc < 16; loc++) {
    uint32_t bit = 1u << loc;
    if ((want & bit) && !(enabled & bit)) g_gl.EnableVertexAttribArray(loc);
    if (!(want & bit) && (enabled & bit)) g_gl.DisableVertexAttribArray(loc);
  }
  return want;
}

}  // namespace

// Uses a cached vertex array object when the setup can be keyed, and otherwise sets up the
// device's own object afresh.
void gl_apply_attribs(GlDevice* device, GlProgram* program) {
  const GpuObject* decl = gpu_object(&device->base, device->decl);
  GlVaoKey key;
  if (vao_key(device, program, decl, &key)) {
    auto it = device->vaos.find(key);
    if (it == device->vaos.end()) {
      // A full cache is emptied as a whole; no record is kept of which entries were used last.
      if (device->vaos.size() >= kGlVaoCacheLimit) gl_clear_vaos(device);
      GLuint vao = 0;
      g_gl.GenVertexArrays(1, &vao);
      g_gl.BindVertexArray(vao);
      device->bound_vao = vao;
      // A new vertex array object has no inputs enabled, hence the 0. Its result is not kept,
      // since a cached object is never altered after this.
      set_attribs(device, program, decl, 0);
      device->vaos.emplace(key, vao);
      return;
    }
    if (device->bound_vao != it->second) g_gl.BindVertexArray(it->second);
    device->bound_vao = it->second;
    return;
  }
  if (device->bound_vao != device->vao) g_gl.BindVertexArray(device->vao);
  device->bound_vao = device->vao;
  // enabled_attribs describes the device's own object only, so it stays right while cached objects
  // are bound in between.
  device->enabled_attribs = set_attribs(device, program, decl, device->enabled_attribs);
}
