// Sky bodies: the atmosphere model, texture animation rows, repeated
// segments, lens terms and the lens body's cells, and the ring vertices.
#include "render/sky/planets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/math/mat34.h"
#include "render/draw/layer_passes.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"
#include "render/device/vertex_format.h"
#include "render/view/records.h"
#include "../render_fixture.h"

namespace {

// Checks the sky code's arithmetic against values worked out by hand, then its draw calls. The
// first tests call plain functions for the atmosphere, texture rows, copy counts, lens terms and
// ring vertices, and need no device. The SkyDraws tests share a fixture with a small mesh and a
// bound shader pair; they read the draw count and the last shader constants from the device's log
// instead of looking at pixels. Lens terms must be prepared before directions are selected or a
// lens body is drawn.
TEST(Atmosphere, ScaleAtZeroAngleAndCoefficients) {
  const Vec4 s = gfx_atmosphere_scale({1, 1, 1, 1}, 0.25f);
  // Cosines of 1 mean a zero angle, which leaves only the constant in the exponent: 0.25 *
  // exp(-0.00287) is about 0.2493.
  EXPECT_NEAR(s.x, 0.25f * std::exp(-0.00287f), 1e-6f);
  AtmosphereParams p = {0.0025f, 0.001f, 15.0f, -0.95f, 40.0f, 0.0f, 0.25f, {0.65f, 0.57f, 0.475f}};
  AtmosphereCoeffs c;
  gfx_atmosphere_coeffs(&c, p, 2.0f);
  EXPECT_FLOAT_EQ(c.inv_wavelength4[0], 1.0f / std::pow(0.65f, 4.0f));
  // 0.025 / 0.25 = 0.1.
  EXPECT_FLOAT_EQ(c.scale_over_depth, (1.0f / 40.0f) / 0.25f);
  // The last argument of gfx_atmosphere_coeffs scales this product: 0.0025 * 15 * 2 = 0.075.
  EXPECT_FLOAT_EQ(c.kr_esun, 0.0025f * 15.0f * 2.0f);
  EXPECT_FLOAT_EQ(c.km_4pi, 0.001f * 12.566371f);
  EXPECT_FLOAT_EQ(c.minus_2g, 1.9f);
  EXPECT_FLOAT_EQ(c.one_plus_g2, 1.9025f);
  // Here 0.9025 is 0.95 squared. The value is about 0.0269, and dividing by the third inverse
  // wavelength term, about 19.64, gives a ratio near 0.00137.
  const float mie = 1.5f * (1 - 0.9025f) / (2 + 0.9025f) * (0.001f / (0.75f * 0.0025f));
  EXPECT_FLOAT_EQ(c.mie_ratio[2], mie / c.inv_wavelength4[2]);
}

TEST(Atmosphere, SampleIsFiniteToneMappedAndDropsNonNumbers) {
  AtmosphereParams p = {0.0025f, 0.001f, 15.0f, -0.95f, 40.0f, 0.0f, 0.25f, {0.65f, 0.57f, 0.475f}};
  AtmosphereCoeffs c;
  gfx_atmosphere_coeffs(&c, p, 1.0f);
  AtmosphereSample s;
  Vec4 up;
  float k = 0;
  gfx_init_atmosphere_sample(&s, 0.5f, 0.05f, c, {0, 0, 1.05f, 0}, 1.025f * 1.025f, &up, &k);
  EXPECT_FLOAT_EQ(k, 1.025f);
  EXPECT_EQ(s.height.z, k);
  EXPECT_EQ(up.z, 1.0f);
  // The squared radius passed in is squared once more before the height's square is taken off:
  // 1.050625 * 1.050625 - 1.050625 is about 0.0532.
  EXPECT_FLOAT_EQ(s.outer_term, std::pow(1.025f * 1.025f, 2.0f) - k * k);
  EXPECT_EQ(s.coeffs[9], c.km_4pi) << "the first ten coefficients";
  // Already of unit length: 0.36 + 0.64 = 1.
  const Vec4 sun = {0, 0.6f, 0.8f, 0};
  const Vec4 toned = gfx_atmosphere_sample(s, c, {0.3f, 0.1f, 1.0f, 0}, sun, true);
  for (float v : {toned.x, toned.y, toned.z}) {
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_GE(v, 0.0f);
    EXPECT_LT(v, 1.0f) << "x / (x + 1)";
  }
  EXPECT_EQ(toned.w, 0.0f);
  // Only x is not a number. It comes out as 0 while y stays positive, so one bad channel does not
  // spoil the others, and the w of 5 is dropped.
  const Vec4 nan = gfx_atmosphere_phase({NAN, 1, 1, 5}, {0, 0, 1, 0}, c, sun);
  EXPECT_EQ(nan.x, 0.0f);
  EXPECT_GT(nan.y, 0.0f);
  EXPECT_EQ(nan.w, 0.0f);
}

TEST(SkyBodies, UvRowsRotateAndScroll) {
  Vec4 a, b;
  // The scales are multiplied by the last two arguments: 2 * 0.5 = 1 and 4 * 0.25 = 1. The scroll
  // is time times speed, 3 * 0.25 = 0.75, and at angle 0 it moves only the first row.
  gfx_uv_transform_rows({2, 4, 0, 0, 0.25f}, &a, &b, 3.0f, 0.5f, 0.25f);
  EXPECT_FLOAT_EQ(a.x, 1.0f);
  EXPECT_FLOAT_EQ(b.y, 1.0f);
  EXPECT_FLOAT_EQ(a.z, 0.75f);
  EXPECT_FLOAT_EQ(b.z, 0.0f);
  // An angle of pi reverses the scroll to -0.25, which wraps to 0.75 so that the offset stays in
  // 0..1.
  gfx_uv_transform_rows({1, 1, 0, 3.1415927f, 0.25f}, &a, &b, 1.0f, 1.0f, 1.0f);
  EXPECT_FLOAT_EQ(a.z, 0.75f) << "frac of -0.25";
}

TEST(SkyBodies, RepeatedCopyCounts) {
  struct Case {
    float count;
    uint32_t copies;
  } cases[] = {{3.0f, 3}, {3.2f, 4}, {0.0f, 0}, {-2.0f, 0}, {NAN, 0}, {1e30f, kMaxRepeatedCopies}};
  // Fractions round up, so 3.2 gives 4 copies. Negative counts and NaN give none, and huge counts
  // stop at the limit; C++ leaves converting such floats straight to an unsigned integer
  // undefined.
  for (const Case& c : cases) EXPECT_EQ(gfx_repeated_copy_count(c.count), c.copies) << c.count;
}

TEST(Lens, TermsAndRefusedIndices) {
  LensTerms l = {};
  l.index = 1.25f;
  l.extent_x = 2.0f;
  l.extent_y = 1.0f;
  l.near_plane = l.far_plane = 3.0f;
  ASSERT_TRUE(gfx_prepare_lens_terms(&l));
  // 1.25 * 1.25 - 1 = 0.5625, whose root 0.75 divides the extents: 2 / 0.75 for x, and the inverse
  // for an extent of 1 is 0.75 again.
  EXPECT_FLOAT_EQ(l.k, 0.5625f);
  EXPECT_FLOAT_EQ(l.q, 1.0f / 0.75f);
  EXPECT_FLOAT_EQ(l.qx, 2.0f / 0.75f);
  EXPECT_FLOAT_EQ(l.inv_qy, 0.75f);
  // Equal planes would divide by zero, so the term is 0 instead. With planes 3 and 5, as below, it
  // is 1 / (5 - 3) = 0.5, and -3 * 0.5 = -1.5.
  EXPECT_EQ(l.f, 0.0f) << "near = far";
  EXPECT_EQ(l.near_f, 0.0f);
  l.far_plane = 5.0f;
  gfx_prepare_lens_terms(&l);
  EXPECT_FLOAT_EQ(l.f, 0.5f);
  EXPECT_FLOAT_EQ(l.near_f, -1.5f);
  // At 1 the value under the root is 0, and at 0.5 it is negative. At -2 it would be 3, so the
  // index itself has to be tested, not just its square. NaN is refused too.
  for (float n : {1.0f, 0.5f, -2.0f, NAN}) {
    l.index = n;
    EXPECT_FALSE(gfx_prepare_lens_terms(&l)) << n;
    // The earlier valid call left 2 / 0.75 here, so a 0 shows that refusal clears the old terms.
    EXPECT_EQ(l.qx, 0.0f);
  }
}

TEST(Lens, DirectionsBendAndSelectionMovesOntoTheRim) {
  // A direction along the axis has no sideways part to bend.
  const Vec4 straight = gfx_refract_direction({0, 0, 1, 0}, 0.5625f);
  EXPECT_NEAR(straight.z, 1.0f, 1e-6f);
  LensTerms l = {};
  l.index = 1.25f;
  l.extent_x = l.extent_y = 1.0f;
  gfx_prepare_lens_terms(&l);
  Vec4 table[8];
  for (int i = 0; i < 8; i++) table[i] = {0.1f * float(i), 0.0f, 0, 0};
  table[7] = {10.0f, 10.0f, 0, 0};  // far outside the lens: bent towards the rim
  const float offset[2] = {0, 0}, pair[2] = {0.5f, 0.5f};
  Vec4 out[8];
  const uint32_t moved = gfx_select_lens_directions(out, l, table, offset, 0.2f, pair);
  EXPECT_GE(moved, 1u);
  // The moved entry takes its z from the 0.2 argument and has a length of 0.5 in x and y, while an
  // entry inside the lens comes out as a unit direction.
  EXPECT_EQ(out[7].z, 0.2f);
  EXPECT_NEAR(std::hypot(out[7].x, out[7].y), 0.5f, 1e-5f);
  EXPECT_NEAR(out[0].x * out[0].x + out[0].y * out[0].y + out[0].z * out[0].z, 1.0f, 1e-5f);
}

TEST(RingVertices, RingsRepeatTheirFirstVertexAndStopAtTheCount) {
  // Four segments need five vertices a ring, so three rings make 15.
  std::vector<int16_t> v(4 * 15, -1);
  EXPECT_EQ(gfx_build_ring_vertices(v.data(), 3, 15, 4, 0.5f, 2.5f), 15u);
  // Compares vertex 5 * r + 4, the last of a ring, with vertex 5 * r, its first, over all four
  // components; an exact match closes the seam.
  for (int r = 0; r < 3; r++)
    for (int k = 0; k < 4; k++) EXPECT_EQ(v[4 * (5 * r + 4) + k], v[4 * (5 * r) + k]) << "ring " << r;
  EXPECT_EQ(v[3], 32767);
  // z is the cosine of the ring's angle, scaled and truncated: cos(0.5) * 32767 is about 28755.7,
  // stored as 28755.
  EXPECT_EQ(v[2], int16_t(std::cos(0.5f) * 32767.0f));
  // One ring: no division by the ring count; the vertex count caps the writes.
  std::vector<int16_t> few(4 * 4, 7);
  // The two vertices added here hold 99 as a guard. A full ring of 8 segments would take 9
  // vertices, but the count of 4 must stop the writes before the guard.
  few.resize(4 * 6, 99);
  EXPECT_EQ(gfx_build_ring_vertices(few.data(), 1, 4, 8, 1.0f, 2.0f), 4u);
  EXPECT_EQ(few[4 * 4], 99) << "nothing past the vertex count";
  EXPECT_EQ(few[2], int16_t(std::cos(1.0f) * 32767.0f)) << "the single ring lies at t0";
  // Arcs run from f0 to f1.
  std::vector<int16_t> arc(4 * 3);
  // One ring at a quarter turn from the pole, with three vertices at 0, 45 and 90 degrees: the
  // first lies on x, the last on y. The last is checked with a tolerance because pi / 2 is
  // rounded.
  EXPECT_EQ(gfx_build_arc_vertices(arc.data(), 1, 3, 2, 1.5707964f, 1.5707964f, 0.0f, 1.5707964f), 3u);
  EXPECT_EQ(arc[0], 32767);
  EXPECT_NEAR(arc[8 + 1], 32767, 1);
  EXPECT_LT(std::abs(int(arc[8])), 2);
}

// Holds a mesh for tests that count draws. Its buffers are sized but never filled, since the log
// and the constants are all that is checked.
class SkyDraws : public RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    GpuVertexBuffer vb = {};
    ASSERT_EQ(gpu_create_vertex_buffer(dev(), 64, GPU_USAGE_WRITEONLY, GPU_POOL_DEFAULT, &vb), GPU_OK);
    buffer.vertices = vb;
    mesh.streams.count = 1;
    mesh.streams.streams[0] = {&buffer, 0, 8};
    mesh.primitive_type = GPU_PT_TRIANGLELIST;
    mesh.primitive_count = 2;
    mesh.vertex_count = 4;
    GpuIndexBuffer ib = {};
    // 12 bytes hold six 16-bit indices, enough for the mesh's two triangles.
    ASSERT_EQ(gpu_create_index_buffer(dev(), 12, GPU_USAGE_WRITEONLY, GPU_FMT_INDEX16, GPU_POOL_DEFAULT, &ib), GPU_OK);
    indices.indices = ib;
    indices.is_index = 1;
    mesh.indices = &indices;
    gfx_create_builtin_vertex_formats();
    // The built-in formats must be created first, because the declaration is read from their
    // table.
    ASSERT_EQ(gpu_set_vertex_decl(dev(), g_gfx_vertex_formats[10].decl), GPU_OK);
    // The lens body's pair of the Planet family.
    gfx_register_planet_pack();
    const ShaderPackRecord* pack = gfx_shader_pack(kPlanetPackSlot);
    ASSERT_TRUE(pack && pack->pairs);
    gfx_bind_shader_pair(&pack->pairs[0]);
    ASSERT_EQ(gpu_begin_scene(dev()), GPU_OK);
    // Set-up calls are dropped from the log, so each test counts from zero.
    gpu_rec_clear_log(dev());
  }
  void TearDown() override {
    gpu_end_scene(dev());
    gpu_release_vertex_buffer(dev(), buffer.vertices);
    gpu_release_index_buffer(dev(), indices.indices);
    RenderFixture::TearDown();
  }
  GpuBuffer buffer = {}, indices = {};
  SkyMesh mesh = {};
};

TEST_F(SkyDraws, RepeatedMeshPlacesEachCopy) {
  EXPECT_EQ(gfx_draw_repeated_mesh(mesh, 1.0f, 0.5f, 2.0f, 3.2f, 4.0f), 4u);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_DRAW_INDEXED), 4u);
  // Constants are overwritten for each copy, so after the call only the fourth copy's values,
  // numbered 3 from zero, can be read.
  const float* c36 = gpu_rec_vs_constant(dev(), 36);
  const float* c37 = gpu_rec_vs_constant(dev(), 37);
  EXPECT_EQ(c36[2], 3.0f) << "the last copy";
  // Four copies are drawn, but the turn is divided by 3, the whole part of 3.2.
  EXPECT_FLOAT_EQ(c37[0], -2.0f * 3.14159265f / 3.0f);
  EXPECT_FLOAT_EQ(c37[1], -(2.0f - 0.5f) / 4.0f);
  EXPECT_FLOAT_EQ(c37[2], (1.0f - 2.0f * 3.14159265f * 3.0f) / 3.0f);
  EXPECT_FLOAT_EQ(c37[3], 0.5f);
  gpu_rec_clear_log(dev());
  // A count between 0 and 1 has no whole copy to divide the turn by.
  EXPECT_EQ(gfx_draw_repeated_mesh(mesh, 1.0f, 0.5f, 2.0f, 0.5f, 4.0f), 0u);
  EXPECT_EQ(gfx_draw_repeated_mesh(mesh, 1.0f, 0.5f, 2.0f, 0.0f, 4.0f), 0u);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_DRAW_INDEXED), 0u);
}

TEST_F(SkyDraws, LensBodyDrawsVisibleCellsAndRefusesBadLenses) {
  ViewRecord view = {};
  mat34_identity(&view.camera);
  gfx_init_view(&view, gfx_persp_params(1.5707964f, 1.0f, 0.5f, 1000.0f));
  gfx_reset_view_stack(&view);
  LensTerms l = {};
  l.index = 1.25f;
  l.extent_x = l.extent_y = 1.0f;
  l.far_plane = 1.0f;
  ASSERT_TRUE(gfx_prepare_lens_terms(&l));
  Mat34 far_ahead;
  mat34_identity(&far_ahead);
  // Wherever the view looks, a transform that keeps the body in front.
  const Vec4 forward = {view.camera.r[0].z, view.camera.r[1].z, view.camera.r[2].z, 0};
  const float offset[2] = {0, 0};
  uint32_t drawn = 0;
  // The same body is tried on both sides of the view, and the cells of both calls are added up,
  // hence the factor of 2 in the upper bound.
  for (float d : {50.0f, -50.0f}) {
    far_ahead.r[0].w = forward.x * d;
    far_ahead.r[1].w = forward.y * d;
    far_ahead.r[2].w = forward.z * d;
    drawn += gfx_draw_planet_body(mesh, l, far_ahead, {0, 0, 0, 0}, {0.1f, 0.1f, 0, 0}, offset, 0.5f);
  }
  EXPECT_GE(drawn, 1u) << "the body in front of the view has visible cells";
  EXPECT_LE(drawn, 2 * kMaxLensCells * kMaxLensCells);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_DRAW_INDEXED), size_t(drawn)) << "one draw a visible cell";
  const float* c35 = gpu_rec_vs_constant(dev(), 35);
  EXPECT_FLOAT_EQ(c35[0], l.inv_qx);
  gpu_rec_clear_log(dev());
  // An index of 1 or less gives no cone: nothing is drawn.
  l.index = 1.0f;
  // The result is ignored on purpose: the refused terms are handed on to show that the draw itself
  // turns them down.
  gfx_prepare_lens_terms(&l);
  EXPECT_EQ(gfx_draw_planet_body(mesh, l, far_ahead, {0, 0, 0, 0}, {0.1f, 0.1f, 0, 0}, offset, 0.5f), 0u);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_DRAW_INDEXED), 0u);
  gfx_reset_view_stack(nullptr);
}

}  // namespace

namespace {

// The texture scales are divided by the picture's size, 2 / 256 for x, and a height of 0 gives 0
// instead of an infinity. The expected red is a quarter of colour times intensity, 0.8 * 2 / 4 =
// 0.4, while alpha goes from 0.9 to 0.3, a third, so the two are not scaled alike.
TEST(SkyBodies, PlanetLightConstantsScaleTheColourAndDropTinySizes) {
  PlanetSurface b = {};
  b.width = 256;
  b.height = 0.0f;
  b.surface = {2, 4, 0, 0, 0};
  b.clouds = {1, 1, 0, 0, 0};
  b.colour = {0.8f, 0.4f, 0.2f, 0.9f};
  b.intensity = 2.0f;
  Vec4 v[6];
  gfx_set_planet_light_constants(b, v);
  EXPECT_EQ(v[0].x, 256.0f);
  EXPECT_FLOAT_EQ(v[1].x, 2.0f / 256.0f);
  EXPECT_EQ(v[2].y, 0.0f) << "a height of 0 has no inverse";
  EXPECT_FLOAT_EQ(v[3].x, 0.4f);
  EXPECT_FLOAT_EQ(v[3].w, 0.3f);
  EXPECT_FLOAT_EQ(v[4].x, 1.0f / 256.0f);
}

}  // namespace
