// The mesh background's sky parts on the recording renderer: which
// descriptions have a sky element and bands, the bands' start and steps, what
// a draw queues on the opaque and translucent layers, the band curve, and the
// path objects as planets in the turning sky.
#include "env/kinds/mesh_background_sky.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "env/scene/background.h"
#include "env/sky/cloud_band_draw.h"
#include "env/env_layer_fixture.h"
#include "env/kinds/mesh_background.h"
#include "env/sky/planet_draw.h"
#include "fx/preset_names.h"
#include "render/device/state_shadow.h"
#include "render/draw/builtin_classes.h"
#include "render/frame/params.h"
#include "render/shaders/families.h"
#include "render/view/records.h"

namespace env_mesh_bg_sky_test {

// Exercises the sky of the mesh background by reading the commands its draw functions queue, with
// no pixels compared. A description selects the sky, cloud and emitter settings; a sky is then
// created, started and reset in that order, and an update moves its clocks. Drawing needs an
// element frame, made from the sky matrix and the settings, and a direction toward the sun. The
// results are read back from the layers' command lists, through each record's state words and its
// user data.
TEST(MeshBackgroundSkyParts, ElementDescriptionsHaveTheirOwnBandsAndTheRestShareOne) {
  const MeshBgSkyParts first = env_mesh_bg_sky_parts(&kBackgroundDescTable[0]);
  const MeshBgSkyParts open = env_mesh_bg_sky_parts(&kBackgroundDescTable[1]);
  ASSERT_NE(first.cloud, nullptr);
  ASSERT_NE(open.cloud, nullptr);
  EXPECT_NE(first.cloud, open.cloud);
  for (uint32_t i = 0; i < kBackgroundDescs; ++i) {
    // Descriptions 1 and 6 are the two with a sky element. They share one cloud band, and the
    // others, as well as a null description, use that of description 0.
    const bool element = i == 1 || i == 6;
    const MeshBgSkyParts p = env_mesh_bg_sky_parts(&kBackgroundDescTable[i]);
    EXPECT_EQ(p.sky != nullptr, element) << i;
    EXPECT_EQ(p.emitter != nullptr, element) << "emitter bands go with the sky elements: " << i;
    EXPECT_EQ(p.cloud, element ? open.cloud : first.cloud) << i;
  }
  EXPECT_EQ(env_mesh_bg_sky_parts(nullptr).cloud, first.cloud);
}

struct MeshBgSkyDraw : EnvLayerFixture {
  ViewRecord view = {};
  void SetUp() override {
    EnvLayerFixture::SetUp();
    env_install_band_geometries();
    gfx_create_builtin_vertex_formats();
    gfx_register_proshade_pack();
    gfx_register_planet_pack();
    // Forgetting the kinds before registering them, and again in TearDown, keeps one test's
    // registrations from reaching the next.
    env_forget_planet_kinds();
    env_register_planet_kinds();
    mat34_identity(&view.camera);
    gfx_init_view(&view, gfx_persp_params(1.5707964f, 1.0f, 1.0f, 100000.0f));
    gfx_reset_view_stack(&view);
  }
  void TearDown() override {
    env_forget_planet_kinds();
    EnvLayerFixture::TearDown();
  }
  // Runs the create, start and reset steps with one time for both clocks. The seed words and the
  // 55 are fixed so that a run can be repeated.
  MeshBgSky* started(uint32_t desc, float time) {
    MeshBgSky* s = env_mesh_bg_create_sky(&kBackgroundDescTable[desc], nullptr, 0);
    EXPECT_NE(s, nullptr);
    const uint32_t words[4] = {11, 22, 33, 44};
    env_mesh_bg_start_sky(s, time, words);
    env_mesh_bg_reset_sky(s, 55, time);
    return s;
  }
  // Walks one layer's function commands from the first to the last. The cast relies on the draw
  // record standing at the start of the command record, and the pointers refer to the queued
  // records themselves, not to copies.
  std::vector<const FunctionCommandRecord*> commands(uint32_t layer) const {
    std::vector<const FunctionCommandRecord*> out;
    for (const DrawRecord* r = layers[layer].lists[GFX_CLASS_FUNCTION_COMMANDS].first; r; r = r->next)
      out.push_back(reinterpret_cast<const FunctionCommandRecord*>(r));
    return out;
  }
};

TEST_F(MeshBgSkyDraw, StartBuildsTheBandsAndStopDropsThem) {
  struct Case {
    uint32_t desc;
    bool emitter;
    // The cloud band queues one command, and the emitter band, where there is one, a second.
    uint32_t band_commands;
  } cases[] = {{0, false, 1}, {1, true, 2}, {6, true, 2}, {7, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    // The counts below are totals for a layer, so the commands of the previous case must be gone.
    clear_layers();
    MeshBgSky* s = started(c.desc, 30.0f);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->cloud_started);
    EXPECT_GT(s->cloud.point_count, 0u);
    EXPECT_EQ(s->emitter != nullptr, c.emitter);
    EXPECT_EQ(s->backdrop.mesh, nullptr) << "the record names no backdrop";
    EXPECT_GE(s->backdrop.start_angle, -3.1416f);
    EXPECT_LT(s->backdrop.start_angle, 3.1416f);
    // The update takes the absolute time, one second after the start at 30, and both the element
    // and the emitter hold that time afterwards.
    env_mesh_bg_update_sky(s, 31.0f);
    EXPECT_EQ(s->element.time, 31.0f);
    if (s->emitter) {
      EXPECT_EQ(s->emitter->time, 31.0f);
      EXPECT_GT(s->emitter->ring.count, 0u) << "the window holds the last lifetime's items";
    }
    Mat34 sky;
    mat34_identity(&sky);
    const Mat34 frame = env_mesh_bg_element_frame(sky, s->parts.sky, 1.0f);
    const Vec4 toward = env_mesh_bg_sun_toward(0.0f, false);
    // Every live item of an emitter band also trails the band's effect.
    uint32_t live = 0;
    // Testing the emitter in the loop condition leaves live at 0 for skies without one. The ring
    // wraps through its mask: with a mask of 7, a head of 6 and k = 3, the index is 9 & 7 = 1. The
    // ring may also hold items that are not alive at this time, so each is asked and only those
    // that answer are counted.
    for (uint32_t k = 0; s->emitter && k < s->emitter->ring.count; ++k) {
      Vec4 at;
      float u;
      live += env_band_item_at(s->emitter->ring.items[(s->emitter->ring.head + k) & s->emitter->ring.mask],
                               s->emitter->time, &at, &u);
    }
    EXPECT_EQ(live > 0, c.emitter);
    if (s->emitter) {
      EXPECT_EQ(s->emitter->effect, &mesh_bg_band_light) << "the settings name the effect";
    }
    // The return value counts the bands and one effect for each live item, so an emitter sky with
    // three live items gives 2 + 3 = 5. The field commands checked next count the bands alone.
    EXPECT_EQ(env_mesh_bg_draw_bands(s, frame, toward, &layers[3], &layers[5], 31.0f, 1.0f), c.band_commands + live);
    EXPECT_EQ(field_commands(5), c.band_commands) << "bands go to the translucent layer";
    EXPECT_EQ(field_commands(3), 0u);
    // Without a translucent layer nothing is drawn; the bands do not fall back to the opaque
    // layer.
    EXPECT_EQ(env_mesh_bg_draw_bands(s, frame, toward, &layers[3], nullptr, 31.0f, 1.0f), 0u);
    env_mesh_bg_stop_sky(s);
    EXPECT_EQ(s->emitter, nullptr);
    // After the stop the same call is still allowed and draws nothing, the cloud band included.
    EXPECT_EQ(env_mesh_bg_draw_bands(s, frame, toward, &layers[3], &layers[5], 31.0f, 1.0f), 0u);
  }
  EXPECT_EQ(env_mesh_bg_draw_bands(nullptr, Mat34{}, Vec4{}, &layers[3], &layers[5], 0.0f, 1.0f), 0u);
}

TEST_F(MeshBgSkyDraw, OnlyElementSkiesDrawAStarLayerAndShapeTheBandCurve) {
  Mat34 sky;
  mat34_identity(&sky);
  const Vec4 toward = env_mesh_bg_sun_toward(0.3f, true);
  MeshBgSky* pieces = started(0, 0.0f);
  // Description 0 has no sky settings, so this also covers building a frame from null settings.
  const Mat34 frame0 = env_mesh_bg_element_frame(sky, pieces->parts.sky, 8.0f);
  EXPECT_FALSE(env_mesh_bg_draw_star_sky(pieces, frame0, toward, &layers[3], 1.0f, 0.0f));
  const Vec4 flat = env_mesh_bg_band_curve(*pieces, frame0, toward);
  EXPECT_EQ(flat.x, 0.0f);
  EXPECT_EQ(flat.y, 0.0f);
  EXPECT_EQ(flat.z, 0.0f);
  EXPECT_EQ(flat.w, 1.0f) << "without a sky element the bands keep their brightness";
  MeshBgSky* open = started(1, 0.0f);
  const Mat34 frame1 = env_mesh_bg_element_frame(sky, open->parts.sky, 100.0f);
  EXPECT_TRUE(env_mesh_bg_draw_star_sky(open, frame1, toward, &layers[3], 0.5f, 1.0f));
  const std::vector<const FunctionCommandRecord*> c = commands(3);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0]->bounds.header.order, kMeshBgStarOrder);
  // The shift binds before the mask, so this reads the shader pair's number from bits 18 to 25 of
  // the high word.
  EXPECT_EQ(c[0]->words.hi >> 18 & 0xff, kStarLayerPair);
  // Drawn opaque where the scene left the sky (a zero word blended zero
  // with zero: a black sky), writing no depth.
  const RenderStateWord state{c[0]->words.lo};
  EXPECT_EQ(state.src_blend_index(), 1u) << "source one";
  EXPECT_EQ(state.dst_blend_index(), 0u) << "destination zero";
  EXPECT_TRUE(state.depth_test());
  EXPECT_FALSE(state.depth_write());
  const auto* d = static_cast<const StarLayerDraw*>(c[0]->user_data);
  // The call passed a fade of 0.5 and a p of 1, so 0.5 * (1 - 0.5 * 1) = 0.25.
  EXPECT_FLOAT_EQ(d->brightness, 0.25f) << "the fade times 1 - 0.5 p";
  EXPECT_EQ(d->segments, 48u);
  EXPECT_EQ(d->rings, 16u);
  const Vec4 curve = env_mesh_bg_band_curve(*open, frame1, toward);
  for (float v : {curve.x, curve.y, curve.z, curve.w}) EXPECT_TRUE(std::isfinite(v));
}

TEST_F(MeshBgSkyDraw, TheSkyProbeLooksTowardTheSunAtTheHorizonHeight) {
  Mat34 sky;
  mat34_identity(&sky);
  Vec4 colour;
  MeshBgSky* pieces = started(0, 0.0f);
  EXPECT_FALSE(env_mesh_bg_sky_probe(pieces, sky, Vec4{0, 1, 0, 0}, &colour)) << "no sky element";
  EXPECT_FALSE(env_mesh_bg_sky_probe(nullptr, sky, Vec4{0, 1, 0, 0}, &colour));
  MeshBgSky* open = started(1, 0.0f);
  const MeshBgSkySettings& k = *open->parts.sky;
  ASSERT_TRUE(k.horizon);
  const Mat34 frame = env_mesh_bg_element_frame(sky, &k, 100.0f);
  // Sampled upright: the colour functions' up is the world's.
  Mat34 world;
  // The expected colours are computed with this upright matrix, while the probe is given the
  // element frame, so a match shows that the probe undoes the frame's turn to z up.
  env_sky_element_matrix(sky, open->element, k.element, &world);
  const SkyColourLook plain{0.0f, 0.0f, 1.0f, {1.0f, 1.0f, 1.0f}};
  const float s = std::sqrt(0.5f);
  struct Case {
    const char* name;
    Vec4 toward;
    float height;  // the horizon offset plus the sun's height, held to [0, 1]
  } cases[] = {
      {"sun far below the horizon: the lowest", {0, -1, 0, 0}, 0.0f},
      {"sun on the horizon: the offset", {1, 0, 0, 0}, k.horizon_offset},
      {"sun half way up", {s, s, 0, 0}, k.horizon_offset + s},
      {"sun overhead: the highest", {0, 1, 0, 0}, 1.0f},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(env_mesh_bg_sky_probe(open, frame, c.toward, &colour)) << c.name;
    // The sun half way up adds about 0.707 to the offset, which may pass 1, so the height is
    // capped here. The lower end needs no clamp, as the case below the horizon states 0 itself.
    const Vec4 want = env_sky_colour_probe(world, k.atmosphere, plain, c.toward, 1.0f, std::min(c.height, 1.0f), 1.0f);
    // The raw colour function can go below zero and the probe holds each channel at zero or more,
    // so the expected value is clamped in the same way.
    EXPECT_NEAR(colour.x, std::max(want.x, 0.0f), 1e-5f) << c.name;
    EXPECT_NEAR(colour.y, std::max(want.y, 0.0f), 1e-5f) << c.name;
    EXPECT_NEAR(colour.z, std::max(want.z, 0.0f), 1e-5f) << c.name;
    EXPECT_EQ(colour.w, 1.0f) << c.name;
  }
}

// The probe lights the scene and colours its fog: a sky seen from inside
// its air has colour at every sun height (none of it black), within the
// tone map's range.
TEST_F(MeshBgSkyDraw, TheOpenSkyProbeSeesADaySkyAtEverySunHeight) {
  MeshBgSky* open = started(1, 0.0f);
  // The frame the kind draws in: the sky matrix at the world scale, turned
  // by a sun angle.
  const float sun_angle = -0.6f;
  // The scale of 100 is given twice: in the sky matrix, and again to turn the settings' offset
  // into world units. The two must agree.
  const Mat34 frame =
      env_mesh_bg_element_frame(env_sky_matrix(Vec4{0, 300, 0, 1}, 100.0f, sun_angle), open->parts.sky, 100.0f);
  const float s = std::sqrt(0.5f);
  struct Case {
    const char* name;
    Vec4 toward;
  } cases[] = {
      {"sun on the horizon", {1, 0, 0, 0}},
      {"sun half way up", {s, s, 0, 0}},
      {"sun overhead", {0, 1, 0, 0}},
      {"the kind's own sun", env_mesh_bg_sun_toward(sun_angle, true)},
  };
  for (const Case& c : cases) {
    Vec4 colour;
    ASSERT_TRUE(env_mesh_bg_sky_probe(open, frame, c.toward, &colour)) << c.name;
    // The weights add up to 1, so a grey sky's luminance equals its channel value, and the limit
    // below asks for more than a grey of 0.02.
    const float luminance = 0.3f * colour.x + 0.59f * colour.y + 0.11f * colour.z;
    EXPECT_GT(luminance, 0.02f) << c.name << ": " << colour.x << " " << colour.y << " " << colour.z;
    for (float v : {colour.x, colour.y, colour.z}) EXPECT_LE(v, 1.0f) << c.name;
  }
}

// The star dome and the bands' brightness read the sky the probe reads: the
// ring's zenith stands along the world's up and the curve is the same
// whatever the sky's turn by the sun angle or the element's own turn.
TEST_F(MeshBgSkyDraw, TheStarDomeAndBandCurveStandUprightAsTheProbeDoes) {
  MeshBgSky* open = started(1, 0.0f);
  const MeshBgSkySettings& k = *open->parts.sky;
  const Vec4 toward = env_mesh_bg_sun_toward(0.4f, true);
  Mat34 identity;
  mat34_identity(&identity);
  // The reference uses an unturned sky at scale 1 and at the origin, so the comparisons below also
  // show that the curve does not depend on the scale or the eye's position.
  const Vec4 upright_curve = env_mesh_bg_band_curve(*open, env_mesh_bg_element_frame(identity, &k, 1.0f), toward);
  // The far view's planes are global state that the star dome reads, so they are saved here and
  // put back after the last case.
  const FrameParams saved = g_gfx_frame_params;
  // The ring stands at its radius in the sky's scale, or well past the far
  // view's near plane when that lies beyond it.
  struct Case {
    float sun_angle, element_time;
    float far_near, size;
  } cases[] = {{0.0f, 0.0f, 10.0f, 100.0f * k.element.radius},
               {-1.2f, 0.0f, 10.0f, 100.0f * k.element.radius},
               {0.9f, 700.0f, 10.0f, 100.0f * k.element.radius},
               {2.5f, 1500.0f, 8000.0f, 2.5f * 8000.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "sun " << c.sun_angle << " time " << c.element_time);
    g_gfx_frame_params.far_near = c.far_near;
    g_gfx_frame_params.far_far = 204800.0f;
    // Set directly instead of through an update, so that only the element's turn changes.
    open->element.time = c.element_time;
    const Vec4 eye{5, 300, -7, 1};
    const Mat34 frame = env_mesh_bg_element_frame(env_sky_matrix(eye, 100.0f, c.sun_angle), &k, 100.0f);
    // The layers are not cleared between cases, so the new command is found by comparing with the
    // earlier count and taking the last in the list.
    const size_t before = commands(3).size();
    ASSERT_TRUE(env_mesh_bg_draw_star_sky(open, frame, toward, &layers[3], 1.0f, 0.0f));
    const std::vector<const FunctionCommandRecord*> queued = commands(3);
    ASSERT_EQ(queued.size(), before + 1);
    const Mat34& w = static_cast<const StarLayerDraw*>(queued.back()->user_data)->world;
    // Rotating a vector leaves out the translation but keeps the scale, so the length of the
    // result is the ring's size.
    const Vec4 zenith = mat34_rotate_vector(w, Vec4{0, 0, 1, 0});
    const float size = c.size;
    EXPECT_NEAR(zenith.x, 0.0f, 1e-2f);
    EXPECT_NEAR(zenith.y, size, 1e-2f) << "the ring's zenith is the world's up";
    EXPECT_NEAR(zenith.z, 0.0f, 1e-2f);
    for (const Vec4& axis : {Vec4{1, 0, 0, 0}, Vec4{0, 1, 0, 0}}) {
      const Vec4 a = mat34_rotate_vector(w, axis);
      EXPECT_NEAR(std::sqrt(vec4_dot3(a, a)), size, 1e-2f) << "unskewed, at the sky's scale";
      EXPECT_NEAR(a.y, 0.0f, 1e-2f) << "the ring lies level";
    }
    // Only the size and the turn may differ from the element frame; the ring stays centred where
    // the frame is.
    EXPECT_FLOAT_EQ(w.r[0].w, frame.r[0].w);
    EXPECT_FLOAT_EQ(w.r[1].w, frame.r[1].w);
    EXPECT_FLOAT_EQ(w.r[2].w, frame.r[2].w);
    const Vec4 curve = env_mesh_bg_band_curve(*open, frame, toward);
    EXPECT_NEAR(curve.x, upright_curve.x, 1e-4f);
    EXPECT_NEAR(curve.y, upright_curve.y, 1e-4f);
    EXPECT_NEAR(curve.z, upright_curve.z, 1e-4f);
    EXPECT_NEAR(curve.w, upright_curve.w, 1e-4f);
  }
  g_gfx_frame_params = saved;
  // The element's turn spins the ring about the up: half a radian of
  // element time turns the ring's x by half a radian.
  const Mat34 frame = env_mesh_bg_element_frame(env_sky_matrix(Vec4{0, 0, 0, 1}, 1.0f, 0.0f), &k, 1.0f);
  // Gives the ring's x axis in the world at a given element time. It passes the radius as the
  // dome's size, so the far planes play no part in it.
  auto ring_x = [&](float time) {
    open->element.time = time;
    Mat34 world;
    env_sky_element_matrix(env_mesh_bg_star_dome(frame, open->element, k.element, k.element.radius), open->element, k.element, &world);
    return mat34_rotate_vector(world, Vec4{1, 0, 0, 0});
  };
  // The turn is the time multiplied by the angular speed, so dividing 0.5 by the speed gives half
  // a radian whatever the settings say.
  const Vec4 first = ring_x(0.0f), later = ring_x(0.5f / k.element.angular_speed);
  const float r2 = k.element.radius * k.element.radius;
  // Both axes are as long as the radius, so their dot product over its square is the cosine of the
  // angle between them. The clamp matters because rounding can carry that just past 1, where acos
  // returns NaN. The angle has no sign, so the direction of the spin is not checked.
  EXPECT_NEAR(std::acos(std::clamp(vec4_dot3(first, later) / r2, -1.0f, 1.0f)), 0.5f, 1e-3f);
}

TEST_F(MeshBgSkyDraw, ElementFrameTurnsItsZToTheWorldsUpAndMovesByTheOffset) {
  const Mat34 sky = env_sky_matrix(Vec4{1, 2, 3, 1}, 4.0f, 0.0f);
  MeshBgSkySettings settings{};
  settings.offset = Vec4{0, 0.5f, 0, 0};
  // The scale of 4 matches the sky matrix. It multiplies the offset, 0.5 * 4 = 2, which is added
  // to the height of 2, and it is also the length of the turned z axis.
  const Mat34 f = env_mesh_bg_element_frame(sky, &settings, 4.0f);
  const Vec4 up = mat34_rotate_vector(f, Vec4{0, 0, 1, 0});
  EXPECT_NEAR(up.y, 4.0f, 1e-5f);
  EXPECT_NEAR(up.x, 0.0f, 1e-5f);
  EXPECT_NEAR(up.z, 0.0f, 1e-5f);
  EXPECT_FLOAT_EQ(f.r[0].w, 1.0f);
  EXPECT_FLOAT_EQ(f.r[1].w, 4.0f) << "two plus the offset times the world scale";
  EXPECT_FLOAT_EQ(f.r[2].w, 3.0f);
  const Vec4 sun = env_mesh_bg_sun_toward(0.0f, false);
  EXPECT_GT(sun.y, 0.0f) << "toward the sun is up";
  EXPECT_NEAR(vec4_dot3(sun, sun), 1.0f, 1e-5f);
}

TEST_F(MeshBgSkyDraw, PathObjectsBecomePlanetsOutAlongTheirTurnedDirection) {
  BgScene scene{};  // no visibility file: everything shows
  PathObject objects[5] = {};
  // Builds a path object with its second direction along y; the fields not set here stay at their
  // initial values.
  auto object = [](uint8_t kind, float size, float push, const Vec4& direction) {
    PathObject o{};
    o.planet_kind = kind;
    o.apparent_size = size;
    o.push_out = push;
    o.direction = direction;
    o.second = Vec4{0, 1, 0, 0};
    return o;
  };
  objects[0] = object(0, 0.01f, 1.0f, Vec4{0, 0, 1, 0});   // shell: two commands
  objects[1] = object(1, 0.02f, 3.0f, Vec4{1, 0, 0, 0});   // pushed out, no shell
  objects[2] = object(12, 0.02f, 1.0f, Vec4{0, 0, 1, 0});  // no such kind
  objects[3] = object(5, 0.0f, 1.0f, Vec4{0, 0, 1, 0});    // no size
  // With both directions the same, their cross product is zero and cannot be normalised into an
  // axis. The finite checks at the end of the test cover this object.
  objects[4] = object(1, 0.02f, 1.0f, Vec4{0, 0, 1, 0});   // second (y) along the direction
  objects[4].second = Vec4{0, 0, 1, 0};
  const float angle = 1.5707964f;
  const Mat34 sky = env_sky_matrix(Vec4{0, 0, 0, 1}, 1.0f, angle);
  MeshBgPlanetLook look{390.0f, 0.3f, 0.5f, 1.0f, 0.0f, true};
  // Objects 0, 1 and 4 are drawn. Object 0 queues a body and a shell and the other two a body
  // each, which makes four commands: three on the opaque layer and one on the translucent layer.
  EXPECT_EQ(env_mesh_bg_draw_path_objects(objects, 5, scene, 0, sky, Vec4{0, 1, 0, 0}, look, &layers[3], &layers[5]),
            4u);
  const std::vector<const FunctionCommandRecord*> bodies = commands(3);
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(commands(5).size(), 1u) << "kind 0's shell on the translucent layer";
  for (const FunctionCommandRecord* c : bodies) EXPECT_EQ(c->bounds.header.order, kMeshBgPlanetOrder);
  // Object 1 lies along x in the sky frame: turned a quarter about z, then
  // pushed out three times the size scale.
  const auto* r = static_cast<const PlanetDrawRecord*>(bodies[1]->user_data);
  const Vec4 at{r->transform.r[0].w, r->transform.r[1].w, r->transform.r[2].w, 0};
  const Mat34 turn = env_sky_matrix(Vec4{0, 0, 0, 1}, 1.0f, angle);
  // The push of 3 times the size scale of 390 puts the object 1170 units out, at the end of the
  // turned x axis.
  const Vec4 expected = mat34_rotate_vector(turn, Vec4{3 * 390.0f, 0, 0, 0});
  EXPECT_NEAR(at.x, expected.x, 1e-2f);
  EXPECT_NEAR(at.y, expected.y, 1e-2f);
  EXPECT_NEAR(at.z, expected.z, 1e-2f);
  // The third column is the body's z axis, and its length carries the drawn size: 0.02 * 390 *
  // 1.04 = 8.112.
  const Vec4 axis{r->transform.r[0].z, r->transform.r[1].z, r->transform.r[2].z, 0};
  EXPECT_NEAR(std::sqrt(vec4_dot3(axis, axis)), 0.02f * 390.0f * 1.04f, 1e-3f) << "its size grows with the meter";
  for (const FunctionCommandRecord* c : bodies) {
    const auto* p = static_cast<const PlanetDrawRecord*>(c->user_data);
    for (const Vec4& row : p->transform.r)
      for (float v : {row.x, row.y, row.z, row.w}) EXPECT_TRUE(std::isfinite(v));
  }
  // A null array draws nothing, even with a count of 3.
  EXPECT_EQ(env_mesh_bg_draw_path_objects(nullptr, 3, scene, 0, sky, Vec4{0, 1, 0, 0}, look, &layers[3], &layers[5]),
            0u);
}

}  // namespace env_mesh_bg_sky_test
