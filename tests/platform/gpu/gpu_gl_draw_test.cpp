// Draws on the gl device: index buffers and base vertices, the element types
// of vertex declarations, constants by register, dynamic buffers with
// discard and no-overwrite, user clip planes and the scissor test.
#include <cstring>

#include "support/gpu_gl_fixture.h"

namespace {

using GlDraw = GlDeviceTest;

// Draws small coloured rectangles side by side and reads one pixel in each, so that a draw which
// took the wrong vertices, constants or clipping shows up in a known place. The fill_buffer helper
// is the shared upload step of lock, copy and unlock, and a buffer has to be unlocked again before
// a draw uses it. An assertion that fails inside the helper ends only the helper, not the test
// that called it. Tests release the buffers they made and clear the errors they provoked before
// expect_clean.
template <typename T>
void fill_buffer(GpuDevice* dev, GpuVertexBuffer vb, uint32_t offset, const std::vector<T>& data, uint32_t flags) {
  void* p = nullptr;
  // Offset and size are in bytes, so a caller that appends after four vertices passes 4 * stride.
  // The flags go to the lock unchanged.
  ASSERT_EQ(gpu_lock_vertex_buffer(dev, vb, offset, uint32_t(data.size() * sizeof(T)), flags, &p), GPU_OK);
  std::memcpy(p, data.data(), data.size() * sizeof(T));
  ASSERT_EQ(gpu_unlock_vertex_buffer(dev, vb), GPU_OK);
}

TEST_F(GlDraw, IndexedDrawsTakeTheBaseVertexAndBothIndexSizes) {
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff000000, 1.0f, 0), GPU_OK);
  GpuVertexBuffer fixed = {};
  // Twelve vertices, four to a rectangle: red holds 0 to 3, green 4 to 7 and blue 8 to 11.
  ASSERT_EQ(gpu_create_vertex_buffer(dev, 12 * sizeof(GlTestVertex), 0, GPU_POOL_MANAGED, &fixed), GPU_OK);
  std::vector<GlTestVertex> v = rect_vertices(0, 0, 16, 16, 0xffff0000, 0.5f);
  std::vector<GlTestVertex> b = rect_vertices(32, 0, 48, 16, 0xff00ff00, 0.5f);
  std::vector<GlTestVertex> c = rect_vertices(0, 32, 16, 48, 0xff0000ff, 0.5f);
  v.insert(v.end(), b.begin(), b.end());
  v.insert(v.end(), c.begin(), c.end());
  fill_buffer(dev, fixed, 0, v, 0);
  GpuIndexBuffer ib16 = {}, ib32 = {};
  // The sizes are in bytes: six indices take 12 bytes at 16 bits and 24 bytes at 32 bits.
  ASSERT_EQ(gpu_create_index_buffer(dev, 12, 0, GPU_FMT_INDEX16, GPU_POOL_MANAGED, &ib16), GPU_OK);
  ASSERT_EQ(gpu_create_index_buffer(dev, 24, 0, GPU_FMT_INDEX32, GPU_POOL_MANAGED, &ib32), GPU_OK);
  // Two triangles sharing the edge from 1 to 2 make one rectangle. The 32-bit list has the same
  // shape with 4 added to each index.
  const uint16_t i16[6] = {0, 1, 2, 2, 1, 3};
  const uint32_t i32[6] = {4, 5, 6, 6, 5, 7};
  void* p = nullptr;
  ASSERT_EQ(gpu_lock_index_buffer(dev, ib16, 0, 0, 0, &p), GPU_OK);
  std::memcpy(p, i16, sizeof i16);
  ASSERT_EQ(gpu_unlock_index_buffer(dev, ib16), GPU_OK);
  ASSERT_EQ(gpu_lock_index_buffer(dev, ib32, 0, 0, 0, &p), GPU_OK);
  std::memcpy(p, i32, sizeof i32);
  ASSERT_EQ(gpu_unlock_index_buffer(dev, ib32), GPU_OK);
  ASSERT_EQ(gpu_set_stream_source(dev, 0, fixed, 0, sizeof(GlTestVertex)), GPU_OK);
  ASSERT_EQ(gpu_begin_scene(dev), GPU_OK);
  ASSERT_EQ(gpu_set_indices(dev, ib16), GPU_OK);
  EXPECT_EQ(gpu_draw_indexed(dev, GPU_PT_TRIANGLELIST, 0, 0, 4, 0, 2), GPU_OK) << gpu_gl_last_error(dev);
  // The same indices with base vertex 8 reach vertices 8 to 11, the blue rectangle.
  EXPECT_EQ(gpu_draw_indexed(dev, GPU_PT_TRIANGLELIST, 8, 0, 4, 0, 2), GPU_OK) << gpu_gl_last_error(dev);
  // These indices already start at 4, so the next draw uses base 0 and names 4 as its lowest
  // vertex; that gives the green rectangle.
  ASSERT_EQ(gpu_set_indices(dev, ib32), GPU_OK);
  EXPECT_EQ(gpu_draw_indexed(dev, GPU_PT_TRIANGLELIST, 0, 4, 4, 0, 2), GPU_OK) << gpu_gl_last_error(dev);
  // Indices past the buffer, or vertices past the vertex buffer, are refused.
  EXPECT_EQ(gpu_draw_indexed(dev, GPU_PT_TRIANGLELIST, 0, 4, 4, 3, 2), GPU_INVALID_CALL);
  // The draw above would read six indices from position 3 of a buffer that holds six. Here index 7
  // plus base 6 asks for vertex 13, while the last one is 11.
  EXPECT_EQ(gpu_draw_indexed(dev, GPU_PT_TRIANGLELIST, 6, 4, 4, 0, 2), GPU_INVALID_CALL);
  // A fan of the first four vertices in another order.
  EXPECT_EQ(gpu_draw(dev, GPU_PT_TRIANGLEFAN, 8, 2), GPU_OK);
  ASSERT_EQ(gpu_end_scene(dev), GPU_OK);
  GlImage image = read_back_buffer();
  EXPECT_EQ(image.argb(8, 8), 0xffff0000u);
  EXPECT_EQ(image.argb(40, 8), 0xff00ff00u);
  EXPECT_EQ(image.argb(8, 40), 0xff0000ffu);
  // Nothing was drawn here, so a refused draw that had reached the driver could not go unnoticed
  // in this corner.
  EXPECT_EQ(image.argb(40, 40), 0xff000000u);
  // Unbound before the release, so the device is not left pointing at a freed index buffer.
  gpu_set_indices(dev, {});
  gpu_release_index_buffer(dev, ib16);
  gpu_release_index_buffer(dev, ib32);
  gpu_release_vertex_buffer(dev, fixed);
  gpu_gl_clear_error(dev);
  expect_clean();
}

TEST_F(GlDraw, DeclarationTypesReachTheShaderAsDirect3DReadsThem) {
  // The shader passes its texture coordinate on as the colour, scaled and
  // offset by constants.
  GpuVertexShader pass = make_vs(
      "#version 330 core\nuniform vec4 vs_c[2];\nin vec4 a_position0;\nin vec4 a_texcoord0;\nout vec4 v_colour;\n"
      "void main() { gl_Position = a_position0; v_colour = a_texcoord0 * vs_c[0] + vs_c[1]; }\n");
  // Reads a_color1, which the declarations below do not supply; it serves to see what a shader
  // gets for an absent input.
  GpuVertexShader missing = make_vs(
      "#version 330 core\nin vec4 a_position0;\nin vec4 a_color1;\nout vec4 v_colour;\n"
      "void main() { gl_Position = a_position0; v_colour = a_color1; }\n");
  // The bytes are one vertex element as it lies in memory; scale and offset bring what the shader
  // reads into 0..1, and expected is the ARGB result. UBYTE4 reaches the shader as whole numbers,
  // so 51 / 255 comes out as 0x33 and 204 / 255 as 0xcc.
  struct Case {
    const char* name;
    uint8_t type;
    uint8_t bytes[16];
    float scale[4], offset[4];
    uint32_t expected;
  } cases[] = {
      {"UBYTE4N", GPU_DECLTYPE_UBYTE4N, {255, 128, 0, 255}, {1, 1, 1, 1}, {0, 0, 0, 0}, 0xffff8000},
      {"PACKED_COLOR", GPU_DECLTYPE_PACKED_COLOR, {0x40, 0x80, 0xff, 0xc0}, {1, 1, 1, 1}, {0, 0, 0, 0}, 0xc0ff8040},
      {"UBYTE4", GPU_DECLTYPE_UBYTE4, {51, 102, 153, 204}, {1 / 255.f, 1 / 255.f, 1 / 255.f, 1 / 255.f}, {}, 0xcc336699},
      {"SHORT2N", GPU_DECLTYPE_SHORT2N, {0xff, 0x7f, 0x00, 0x80}, {0.5f, 0.5f, 0, 0}, {0.5f, 0.5f, 0, 1}, 0xffff0000},
      {"SHORT2", GPU_DECLTYPE_SHORT2, {100, 0, 200, 0}, {1 / 255.f, 1 / 255.f, 0, 0}, {0, 0, 0, 1}, 0xff64c800},
      {"SHORT4", GPU_DECLTYPE_SHORT4, {255, 0, 0, 0, 128, 0, 255, 0}, {1 / 255.f, 1, 1 / 255.f, 1 / 255.f}, {}, 0xffff0080},
      {"USHORT2N", GPU_DECLTYPE_USHORT2N, {0xff, 0xff, 0, 0}, {1, 1, 0, 0}, {0, 0, 0, 1}, 0xffff0000},
      {"FLOAT16_2", GPU_DECLTYPE_FLOAT16_2, {0x00, 0x3c, 0x00, 0x38}, {1, 1, 0, 0}, {0, 0, 0, 1}, 0xffff8000},
      {"DEC3N", GPU_DECLTYPE_DEC3N, {0xff, 0x01, 0x00, 0x20}, {0.5f, 0.5f, 0.5f, 0}, {0.5f, 0.5f, 0.5f, 1}, 0xffff8000},
      {"UDEC3", GPU_DECLTYPE_UDEC3, {0xff, 0x03, 0x00, 0x20}, {1 / 1023.f, 1 / 1023.f, 1 / 1023.f, 0}, {0, 0, 0, 1}, 0xffff0080},
      {"FLOAT2", GPU_DECLTYPE_FLOAT2, {0, 0, 0x80, 0x3f, 0, 0, 0, 0x3f}, {1, 1, 0, 0}, {0, 0, 0, 1}, 0xffff8000},
  };
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff404040, 1.0f, 0), GPU_OK);
  ASSERT_EQ(gpu_set_vertex_shader(dev, pass), GPU_OK);
  for (uint32_t i = 0; i < std::size(cases); i++) {
    const Case& c = cases[i];
    // Position fills the first 16 bytes and the type under test starts at 16. The Vertex struct
    // below must keep this layout.
    const GpuVertexElement elements[] = {{0, 0, GPU_DECLTYPE_FLOAT4, 0, GPU_DECLUSAGE_POSITION, 0},
                                         {0, 16, c.type, 0, GPU_DECLUSAGE_TEXCOORD, 0},
                                         GPU_DECL_END};
    GpuVertexDecl d = {};
    ASSERT_EQ(gpu_create_vertex_decl(dev, elements, &d), GPU_OK);
    struct Vertex {
      float pos[4];
      uint8_t value[16];
    };
    std::vector<GlTestVertex> corners = rect_vertices(float(i % 4) * 16, float(i / 4) * 16, float(i % 4) * 16 + 16,
                                                      float(i / 4) * 16 + 16, 0, 0.5f);
    std::vector<Vertex> vertices(4);
    for (int k = 0; k < 4; k++) {
      // Copies the 16 bytes from x on, which are the four position floats.
      std::memcpy(vertices[k].pos, &corners[k].x, 16);
      // All four corners get the same value, so interpolation leaves the tile in one flat colour.
      // The full 16 bytes are copied even for types that read fewer.
      std::memcpy(vertices[k].value, c.bytes, 16);
    }
    fill_buffer(dev, vb, 0, vertices, GPU_LOCK_DISCARD);
    ASSERT_EQ(gpu_set_vertex_decl(dev, d), GPU_OK);
    ASSERT_EQ(gpu_set_stream_source(dev, 0, vb, 0, sizeof(Vertex)), GPU_OK);
    // Registers 0 and 1 are vs_c[0] and vs_c[1] in the shader: scale first, then offset.
    ASSERT_EQ(gpu_set_vs_constants(dev, 0, c.scale, 1), GPU_OK);
    ASSERT_EQ(gpu_set_vs_constants(dev, 1, c.offset, 1), GPU_OK);
    ASSERT_EQ(gpu_begin_scene(dev), GPU_OK);
    EXPECT_EQ(gpu_draw(dev, GPU_PT_TRIANGLESTRIP, 0, 2), GPU_OK) << c.name << ": " << gpu_gl_last_error(dev);
    // Draws over half of the first tile only: three vertices as a list cover the corner at (1, 1),
    // while (12, 12), where the tile's own colour is checked, keeps the strip's result.
    if (i == 0) {
      // An input the declaration lacks reads (0, 0, 0, 1).
      ASSERT_EQ(gpu_set_vertex_shader(dev, missing), GPU_OK);
      ASSERT_EQ(gpu_set_stream_source(dev, 0, vb, 0, sizeof(Vertex)), GPU_OK);
      EXPECT_EQ(gpu_draw(dev, GPU_PT_TRIANGLELIST, 0, 1), GPU_OK);
      ASSERT_EQ(gpu_set_vertex_shader(dev, pass), GPU_OK);
    }
    ASSERT_EQ(gpu_end_scene(dev), GPU_OK);
    // Unbound before the release, as the declaration lives for one case only.
    gpu_set_vertex_decl(dev, {});
    gpu_release_vertex_decl(dev, d);
  }
  GlImage image = read_back_buffer();
  for (uint32_t i = 0; i < std::size(cases); i++) {
    uint32_t want = cases[i].expected;
    uint8_t w[4] = {uint8_t(want >> 16), uint8_t(want >> 8), uint8_t(want), uint8_t(want >> 24)};
    // One step of difference is allowed, since scaled values such as 0.5 fall between two byte
    // values.
    EXPECT_LE(gl_pixel_distance(image.at(i % 4 * 16 + 12, i / 4 * 16 + 12), w), 1)
        << cases[i].name << ": " << std::hex << image.argb(i % 4 * 16 + 12, i / 4 * 16 + 12) << " instead of " << want;
  }
  // The absent input reads as zero colour with alpha 1, hence opaque black and not the grey of the
  // clear.
  EXPECT_EQ(image.argb(1, 1), 0xff000000u);
  expect_clean();
}

TEST_F(GlDraw, ConstantsAreRegistersThatEveryProgramReads) {
  // Adds register 10 to the position, so a constant alone decides where the rectangle lands.
  GpuVertexShader moved = make_vs(
      "#version 330 core\nuniform vec4 vs_c[12];\nin vec4 a_position0;\nin vec4 a_color0;\nout vec4 v_colour;\n"
      "void main() { gl_Position = a_position0 + vs_c[10]; v_colour = a_color0; }\n");
  GpuPixelShader first = make_ps(
      "#version 330 core\nuniform vec4 ps_c[224];\nout vec4 o_color0;\nvoid main() { o_color0 = ps_c[200]; }\n");
  GpuPixelShader second = make_ps(
      "#version 330 core\nuniform vec4 ps_c[224];\nout vec4 o_color0;\n"
      "void main() { o_color0 = ps_c[201] + ps_c[202]; }\n");
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff000000, 1.0f, 0), GPU_OK);
  ASSERT_EQ(gpu_set_vertex_shader(dev, moved), GPU_OK);
  const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
  // Covers two registers in one call. The second shader adds them: blue 0.5 + 0.5 gives 1 and
  // alpha 1 + 0 stays 1.
  const float blue_parts[8] = {0, 0, 0.5f, 1, 0, 0, 0.5f, 0};
  // Clip space is 2 wide over 64 pixels, so a step of 1.0 moves by 32 pixels; y points up, so down
  // is negative.
  const float right[4] = {1.0f, 0, 0, 0}, down[4] = {0, -1.0f, 0, 0};
  // Every draw covers the top-left 16x16 pixels, moved by register 10.
  ASSERT_EQ(gpu_set_ps_constants(dev, 200, red, 1), GPU_OK);
  ASSERT_EQ(gpu_set_pixel_shader(dev, first), GPU_OK);
  // Register 10 has not been written yet and has to read as zero, which leaves this rectangle at
  // the top left.
  draw_rect(0, 0, 16, 16, 0);
  ASSERT_EQ(gpu_set_vs_constants(dev, 10, right, 1), GPU_OK);
  ASSERT_EQ(gpu_set_ps_constants(dev, 200, green, 1), GPU_OK);
  ASSERT_EQ(gpu_set_ps_constants(dev, 201, blue_parts, 2), GPU_OK);
  ASSERT_EQ(gpu_set_pixel_shader(dev, second), GPU_OK);
  draw_rect(0, 0, 16, 16, 0);
  ASSERT_EQ(gpu_set_vs_constants(dev, 10, down, 1), GPU_OK);
  ASSERT_EQ(gpu_set_pixel_shader(dev, first), GPU_OK);  // sees the green written while the other was bound
  draw_rect(0, 0, 16, 16, 0);
  GlImage image = read_back_buffer();
  // The first rectangle stays red although register 200 turned green later: a draw uses the
  // constants as they stood when it was made.
  EXPECT_EQ(image.argb(8, 8), 0xffff0000u);
  EXPECT_EQ(image.argb(40, 8), 0xff0000ffu);
  EXPECT_EQ(image.argb(8, 40), 0xff00ff00u);
  expect_clean();
}

TEST_F(GlDraw, DynamicBuffersAppendWithNoOverwriteAndStartAfreshWithDiscard) {
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff000000, 1.0f, 0), GPU_OK);
  const uint32_t stride = sizeof(GlTestVertex);
  ASSERT_EQ(gpu_begin_scene(dev), GPU_OK);
  // Three uploads and draws follow within one scene and nothing is read back in between, so
  // earlier draws may still be waiting when the buffer is written again.
  fill_buffer(dev, vb, 0, rect_vertices(0, 0, 16, 16, 0xffff0000, 0.5f), GPU_LOCK_DISCARD);
  ASSERT_EQ(gpu_draw(dev, GPU_PT_TRIANGLESTRIP, 0, 2), GPU_OK);
  // Goes behind the four vertices already drawn from. No-overwrite promises to leave those alone,
  // so the device need not wait for the first draw.
  fill_buffer(dev, vb, 4 * stride, rect_vertices(16, 0, 32, 16, 0xff00ff00, 0.5f), GPU_LOCK_NOOVERWRITE);
  ASSERT_EQ(gpu_draw(dev, GPU_PT_TRIANGLESTRIP, 4, 2), GPU_OK);
  // Back at offset 0, over the vertices of the first draw. Discard gives the buffer fresh contents
  // while earlier draws keep the old ones; otherwise the red rectangle could turn up in blue's
  // place.
  fill_buffer(dev, vb, 0, rect_vertices(32, 0, 48, 16, 0xff0000ff, 0.5f), GPU_LOCK_DISCARD);
  ASSERT_EQ(gpu_draw(dev, GPU_PT_TRIANGLESTRIP, 0, 2), GPU_OK);
  ASSERT_EQ(gpu_end_scene(dev), GPU_OK);
  GlImage image = read_back_buffer();
  EXPECT_EQ(image.argb(8, 8), 0xffff0000u);
  EXPECT_EQ(image.argb(24, 8), 0xff00ff00u);
  EXPECT_EQ(image.argb(40, 8), 0xff0000ffu);
  // Static buffers take neither.
  GpuVertexBuffer fixed = {};
  ASSERT_EQ(gpu_create_vertex_buffer(dev, 256, 0, GPU_POOL_MANAGED, &fixed), GPU_OK);
  void* p = nullptr;
  // The buffer was made without the dynamic usage, so the discard lock is refused.
  EXPECT_EQ(gpu_lock_vertex_buffer(dev, fixed, 0, 0, GPU_LOCK_DISCARD, &p), GPU_INVALID_CALL);
  gpu_release_vertex_buffer(dev, fixed);
  gpu_gl_clear_error(dev);
  expect_clean();
}

TEST_F(GlDraw, StaticStreamsDrawTheirOwnVerticesAcrossSwitchesAndReleases) {
  // The device keeps the layout of static streams between draws: switching
  // back to a buffer, to another offset, or to a buffer made again under a
  // released one's id must each draw the vertices bound now.
  const uint32_t stride = sizeof(GlTestVertex);
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff000000, 1.0f, 0), GPU_OK);
  GpuVertexBuffer a = {}, b = {};
  // Holds two rectangles, red in vertices 0 to 3 and yellow in 4 to 7, so the offset alone can
  // choose between them.
  ASSERT_EQ(gpu_create_vertex_buffer(dev, 8 * stride, 0, GPU_POOL_MANAGED, &a), GPU_OK);
  ASSERT_EQ(gpu_create_vertex_buffer(dev, 4 * stride, 0, GPU_POOL_MANAGED, &b), GPU_OK);
  std::vector<GlTestVertex> va = rect_vertices(0, 0, 16, 16, 0xffff0000, 0.5f);
  const std::vector<GlTestVertex> second = rect_vertices(0, 16, 16, 32, 0xffffff00, 0.5f);
  va.insert(va.end(), second.begin(), second.end());
  fill_buffer(dev, a, 0, va, 0);
  fill_buffer(dev, b, 0, rect_vertices(16, 0, 32, 16, 0xff00ff00, 0.5f), 0);
  ASSERT_EQ(gpu_begin_scene(dev), GPU_OK);
  struct Step {
    GpuVertexBuffer* buffer;
    uint32_t offset;
  };
  // Goes from a to b, back to a, and then changes nothing but the offset. Had the last step kept
  // the old layout, red would be drawn twice and yellow would be missing.
  for (const Step& step : {Step{&a, 0}, Step{&b, 0}, Step{&a, 0}, Step{&a, 4 * stride}}) {
    ASSERT_EQ(gpu_set_stream_source(dev, 0, *step.buffer, step.offset, stride), GPU_OK);
    EXPECT_EQ(gpu_draw(dev, GPU_PT_TRIANGLESTRIP, 0, 2), GPU_OK) << gpu_gl_last_error(dev);
  }
  // A buffer made after a release (it may take the released one's id).
  gpu_set_stream_source(dev, 0, {}, 0, 0);
  // The stream was unbound just above, so the device holds no reference to b when it goes.
  gpu_release_vertex_buffer(dev, b);
  GpuVertexBuffer c = {};
  ASSERT_EQ(gpu_create_vertex_buffer(dev, 4 * stride, 0, GPU_POOL_MANAGED, &c), GPU_OK);
  // Lies at other coordinates and in another colour than b did. A layout left over from b would
  // leave the tile at x 32 black.
  fill_buffer(dev, c, 0, rect_vertices(32, 0, 48, 16, 0xff0000ff, 0.5f), 0);
  ASSERT_EQ(gpu_set_stream_source(dev, 0, c, 0, stride), GPU_OK);
  EXPECT_EQ(gpu_draw(dev, GPU_PT_TRIANGLESTRIP, 0, 2), GPU_OK) << gpu_gl_last_error(dev);
  // And the dynamic buffer after them.
  ASSERT_EQ(gpu_set_stream_source(dev, 0, vb, 0, stride), GPU_OK);
  // Filled after it was bound, so the draw must use the contents the buffer has at that moment and
  // not those at binding time.
  fill_buffer(dev, vb, 0, rect_vertices(48, 0, 64, 16, 0xffff00ff, 0.5f), GPU_LOCK_DISCARD);
  EXPECT_EQ(gpu_draw(dev, GPU_PT_TRIANGLESTRIP, 0, 2), GPU_OK) << gpu_gl_last_error(dev);
  ASSERT_EQ(gpu_end_scene(dev), GPU_OK);
  GlImage image = read_back_buffer();
  EXPECT_EQ(image.argb(8, 8), 0xffff0000u);
  EXPECT_EQ(image.argb(8, 24), 0xffffff00u);
  EXPECT_EQ(image.argb(24, 8), 0xff00ff00u);
  EXPECT_EQ(image.argb(40, 8), 0xff0000ffu);
  EXPECT_EQ(image.argb(56, 8), 0xffff00ffu);
  // No rectangle covers this pixel, so it shows that no step drew outside its own place.
  EXPECT_EQ(image.argb(24, 24), 0xff000000u);
  gpu_release_vertex_buffer(dev, a);
  gpu_release_vertex_buffer(dev, c);
  gpu_gl_clear_error(dev);
  expect_clean();
}

TEST_F(GlDraw, UserClipPlanesAndTheScissorCutDraws) {
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff000000, 1.0f, 0), GPU_OK);
  // Keep x >= -0.01 in clip space: the right half.
  const float plane[4] = {1, 0, 0, 0.01f};
  ASSERT_EQ(gpu_set_clip_plane(dev, 0, plane), GPU_OK);
  // The value is a bit mask with one bit per plane; bit 0 turns on plane 0.
  ASSERT_EQ(gpu_set_render_state(dev, GPU_RS_CLIPPLANEENABLE, 1), GPU_OK);
  // Pixel 32 sits at x 0 in clip space and passes with 0.01 to spare. Pixel 31 sits at about
  // -0.031, so even with the 0.01 added it is cut.
  draw_rect(0, 0, 64, 32, 0xffff0000);
  // Must be off before the next draw: the scissor rectangle lies wholly in the left half, which
  // the plane would cut away.
  ASSERT_EQ(gpu_set_render_state(dev, GPU_RS_CLIPPLANEENABLE, 0), GPU_OK);
  // Right and bottom are exclusive: columns 8 to 23 and rows 40 to 47 are drawn, and the checks
  // below look on both sides of these edges.
  GpuRect scissor = {8, 40, 24, 48};
  ASSERT_EQ(gpu_set_scissor_rect(dev, &scissor), GPU_OK);
  ASSERT_EQ(gpu_set_render_state(dev, GPU_RS_SCISSORTESTENABLE, 1), GPU_OK);
  draw_rect(0, 32, 64, 64, 0xff00ff00);
  GlImage image = read_back_buffer();
  EXPECT_EQ(image.argb(31, 10), 0xff000000u);
  EXPECT_EQ(image.argb(32, 10), 0xffff0000u);
  EXPECT_EQ(image.argb(7, 44), 0xff000000u);
  EXPECT_EQ(image.argb(8, 40), 0xff00ff00u);
  EXPECT_EQ(image.argb(23, 47), 0xff00ff00u);
  EXPECT_EQ(image.argb(24, 44), 0xff000000u);
  EXPECT_EQ(image.argb(16, 48), 0xff000000u);
  expect_golden(image, "clip_and_scissor");
  expect_clean();
}

}  // namespace
