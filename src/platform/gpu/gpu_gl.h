// The OpenGL backend of the graphics device layer: OpenGL 3.3 core through
// SDL2, on a GPU or on Mesa's llvmpipe (offscreen through EGL when there is
// no display). It keeps Direct3D 9's conventions exactly: clip-space depth
// from 0 to 1, pixel centres on integer coordinates, row 0 of textures and
// targets at the top, packed colours as ARGB in a 32-bit word, clockwise
// front faces.
//
// How shaders meet the device. A payload holds GLSL 3.30 core source (a
// missing #version line is supplied). The backend wraps the source: the
// shader's own main runs inside the backend's, which then applies the
// device's viewport, depth and point conventions (vertex shaders) or the
// alpha test (pixel shaders). Names the backend binds:
//   vertex inputs   a_<usage><index>: a_position0, a_normal0, a_texcoord0 ...
//                   a_color0, a_tangent0, a_binormal0, a_blendweight0,
//                   a_blendindices0, a_psize0, a_fog0, a_depth0, a_sample0,
//                   a_positiont0, a_tessfactor0 (the index may be left out
//                   for 0). An input the declaration lacks reads (0, 0, 0, 1).
//   constants       uniform vec4 vs_c[N]; uniform vec4 ps_c[N]; element i is
//                   register i (N up to 256 and 224).
//   samplers        ps_s0 .. ps_s15 for the pixel stages, vs_s0 .. vs_s3 for
//                   the vertex stages (257 to 260).
//   colour outputs  o_color0 .. o_color3; every pixel shader writes o_color0.
// A vertex shader writes gl_Position in Direct3D's clip space (y up, z from
// 0 to w) and may write gl_PointSize (else the POINTSIZE state applies).
// Pixel shaders of point sprites read their sprite coordinates from
// gl_PointCoord, (0, 0) at the sprite's top left. Vertex shaders must leave
// gl_ClipDistance to the backend (it carries the user clip planes). A pixel
// shader's gl_FragCoord counts rows from the top with centres at + 0.5:
// Direct3D's pixel position is gl_FragCoord.xy - 0.5.
//
// Textures read as Direct3D reads them: missing channels are 1 (0 for the
// colour of A8), luminance repeats into r, g and b, ATI1 reads (r, r, r, 1)
// and ATI2 (x, y, 1, 1). The 8-bit colour formats and the back buffer are
// stored as sRGB where the driver can say whether to decode: samplers decode
// only with their SRGBTEXTURE state, and writes are encoded only with
// SRGBWRITEENABLE.
//
// Shaders compile, and vertex and pixel pairs link, on first use: a draw
// whose pair does not build fails with GPU_INVALID_CALL and the compiler's
// message in gpu_gl_last_error (also written once to standard error).
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/gpu/gpu.h"

// The backend's runtime; null (with the reason in gpu_gl_unavailable_reason)
// when this machine has no usable OpenGL 3.3 core context.
GpuRuntime* gpu_gl_runtime_create_default();
const char* gpu_gl_unavailable_reason();

// The last failure of a device, in words (a shader's compiler log, a
// framebuffer that is not complete, a misuse of the interface ...); empty
// when nothing failed since the last call of gpu_gl_clear_error.
const char* gpu_gl_last_error(GpuDevice* dev);
void gpu_gl_clear_error(GpuDevice* dev);
// Errors the GL driver raised since the last call (GL errors are flags: each
// kind counts once). A correct backend raises none.
uint32_t gpu_gl_poll_driver_errors(GpuDevice* dev);

// Reads a colour surface (the back buffer, a level of a render-target
// texture) as 8-bit RGBA, row 0 at the top: width * height * 4 bytes.
bool gpu_gl_read_surface(GpuDevice* dev, GpuSurface surface, uint8_t* rgba, size_t size);
// A display that shows each presented frame `delay_frames` presents late,
// and whoever looks at it: every present reads the back buffer back, and the
// frame presented that many presents earlier goes to the watcher as 8-bit
// RGBA, row 0 at the top. For tests that tap to what a player would see; the
// device draws and presents exactly as without it. Main thread; null: none.
using GpuPresentWatcher = void (*)(void* context, const uint8_t* rgba, uint32_t width, uint32_t height);
void gpu_gl_set_present_watcher(GpuDevice* dev, GpuPresentWatcher watcher, void* context, uint32_t delay_frames);
// Writes the last presented frame to a PNG file now.
bool gpu_gl_write_last_frame(GpuDevice* dev, const char* path);

// Block-compressed colour formats go to the driver as they are when it
// decodes S3TC; otherwise the backend decodes them to 32-bit texels at
// upload. Tests force the software path on a driver that has both; applies
// to devices created afterwards.
void gpu_gl_force_software_dxt(bool on);
bool gpu_gl_uses_software_dxt(GpuDevice* dev);
// Depth from 0 to w in clip space is taken by the driver where it offers
// clip control, else the shaders move it to GL's range. Tests force the
// second way on a driver that has both; applies to devices created
// afterwards.
void gpu_gl_force_shader_depth(bool on);

// Makes the device's context current, for code that draws with GL itself
// next to the device (benchmarks). The device's cached GL state is no longer
// trusted after such code runs: call gpu_gl_forget_state before using the
// device again.
bool gpu_gl_make_current(GpuDevice* dev);
void gpu_gl_forget_state(GpuDevice* dev);
