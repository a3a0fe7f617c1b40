// Latency calibration: the measure of a run's taps, the millisecond form of
// the offsets, the taps a run keeps, the runs and menu on the front end's
// stack with a stepped performance counter, and the audio run's tick played
// through the mixer's thread into a delayed output that a listener taps to.
#include "frontend/flows/calibration/run.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <limits>
#include <mutex>
#include <cstring>
#include <string>
#include <vector>

#include "../fe_widget_fixture.h"
#include "audio/engine.h"
#include "audio/sounds/event_slots.h"
#include "audio/sounds/slots.h"
#include "audio/voices/samples.h"
#include "audio/voices/source_voices.h"
#include "audio/voices/update.h"
#include "generated/content_ids.h"
#include "platform/mix/mix.h"
#include "core/system/main_window.h"
#include "data/save/saved_game.h"
#include "frontend/flows/in_game.h"
#include "frontend/flows/shared_menu.h"
#include "frontend/flows/shared_screens.h"
#include "frontend/flows/stack.h"
#include "frontend/module/game_module.h"
#include "frontend/pages/menu_background.h"
#include "frontend/pages/message.h"
#include "input/controller_types.h"
#include "platform/os/os.h"
#include "play/song/calibration_scene.h"
#include "play/song/play.h"
#include "data_tables/play/calibration_level.h"
#include "support/sample_record.h"
#include "ui/text_gl_fixture.h"
#include "render/draw/layer_passes.h"
#include "render/view/records.h"
#include "ui/draw/items.h"
#include "play/draw/layout.h"
#include "render/device/vertex_format.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/commands.h"
#include "render/view/cameras.h"

namespace {

CalibTaps taps_of(const std::vector<float>& offsets) {
  CalibTaps t{};
  fe_calib_reset_taps(&t);
  for (float d : offsets) t.taps[t.count++] = d;
  return t;
}
std::vector<float> repeated(float value, int count) { return std::vector<float>(size_t(count), value); }
std::vector<float> joined(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST(CalibMeasure, TapsBecomeAnOffsetOrAFailure) {
  const struct {
    const char* name;
    std::vector<float> taps;
    CalibRunState state;
    float offset;
  } cases[] = {
      {"half 0.09 late, half 0.11: mean 0.1, all within 2s", joined(repeated(0.09f, 15), repeated(0.11f, 15)),
       kCalibMeasured, 0.1f},
      {"taps that agree exactly", repeated(0.05f, 30), kCalibMeasured, 0.05f},
      {"late beyond the range is clamped", repeated(0.3f, 30), kCalibMeasured, kCalibMaxOffset},
      {"early beyond the range is clamped", repeated(-0.2f, 30), kCalibMeasured, kCalibMinOffset},
      {"an outlier is left out", joined(repeated(0.1f, 29), {0.29f}), kCalibMeasured, 0.1f},
      {"no taps at all", {}, kCalibFailed, 0.0f},
      {"fewer than 15 consistent taps", repeated(0.1f, 14), kCalibFailed, 0.0f},
      {"exactly 15 consistent taps", repeated(0.1f, 15), kCalibMeasured, 0.1f},
      // Spread 0.18 over the 16 taps, 0.13 over the run's 30 beats: passes.
      {"missed beats count against the spread", joined(repeated(0.0f, 8), repeated(0.36f, 8)), kCalibMeasured, 0.18f},
      {"irregular taps", joined(repeated(-0.25f, 15), repeated(0.25f, 15)), kCalibFailed, 0.0f},
  };
  for (const auto& c : cases) {
    const CalibMeasure m = fe_calib_measure(taps_of(c.taps));
    EXPECT_EQ(m.state, c.state) << c.name;
    EXPECT_NEAR(m.offset, c.offset, 1e-5f) << c.name;
  }
  // The inlier mean below zero with the whole mean at or above it: the mean.
  std::vector<float> skewed = joined(repeated(-0.01f, 20), repeated(0.05f, 10));
  const CalibMeasure m = fe_calib_measure(taps_of(skewed));
  ASSERT_EQ(m.state, kCalibMeasured);
  EXPECT_NEAR(m.offset, 0.01f, 1e-5f);
}

TEST(CalibOffsets, MillisecondsCountFromOneFrameAndBadSavedValuesReadAsOne) {
  EXPECT_FLOAT_EQ(fe_calib_offset_from_ms(0), 1.0f / 60.0f);
  const struct {
    float offset;
    int32_t ms;
  } shown[] = {{0.1f, 83}, {kCalibMaxOffset, 200}, {kCalibMinOffset, -50}, {1.0f / 60.0f, 0}};
  for (const auto& s : shown) EXPECT_EQ(fe_calib_offset_ms(s.offset), s.ms) << s.offset;
  const struct {
    float stored, read;
  } saved[] = {{0.05f, 0.05f}, {std::nanf(""), 1.0f / 60.0f}, {0.3f, 1.0f / 60.0f}, {-0.04f, 1.0f / 60.0f},
               {INFINITY, 1.0f / 60.0f}, {kCalibMinOffset, kCalibMinOffset}};
  for (const auto& s : saved) EXPECT_FLOAT_EQ(save_calibration_offset(s.stored), s.read) << s.stored;
}

TEST(CalibTapsKept, OnlyOneTapABeatNearItAfterTheCountIn) {
  CalibTaps t{};
  fe_calib_reset_taps(&t);
  const struct {
    float x;
    bool kept;
  } taps[] = {{3.9f, false},  {4.1f, false}, {5.31f, false}, {5.2f, true},
              {5.25f, false}, {6.8f, true},  {6.9f, false},  {8.0f, true}};
  for (const auto& tap : taps) EXPECT_EQ(fe_calib_record_tap(&t, tap.x), tap.kept) << tap.x;
  ASSERT_EQ(t.count, 3);
  EXPECT_NEAR(t.taps[0], 0.2f, 1e-5f);
  EXPECT_NEAR(t.taps[1], -0.2f, 1e-5f);
  EXPECT_EQ(t.last_tapped_beat, 8);
}

namespace calib_test {

// Read by the mixer's thread in the loop-back runs.
std::atomic<int64_t> g_calib_counter{0};
int64_t calib_counter() { return g_calib_counter; }

// What the runs need around them: a saved game at one frame's offsets that
// saves without writing, the front end's stack, a keyboard player, the
// run's counter.
struct FrontEndForRuns {
  SaveFileOp op{};
  void start() {
    g_fe_menu_panels = &kFeMenuPanelsNone;
    g_save.live = SaveRecord{};
    g_save.live.calibration[0] = g_save.live.calibration[1] = 1.0f / 60.0f;
    g_save.disabled = 0;
    g_save.op = &op;
    g_save.state = kSaveStateWriting;
    g_save.pending = 0;
    g_main_window.settings_loaded = 1;
    fe_menubg_init(4096);
    fe_reset_message_boxes();
    g_controller_lists[2] = ControllerList{kListKeyboard, 0, {kNoSlot}};
    g_current_player = 2;
    g_calib_counter = 0;
    os_set_perf_counter_source(calib_counter);
    fe_build_flow_top();
    fe_stack_prepare(&g_flow_top);
    fe_stack_push(&g_flow_top, kFlowFrontEnd);
  }
  void stop() {
    fe_stop_stack_top(&g_flow_top);
    g_flow_top = FlowStack{};
    fe_front_reset();
    os_set_perf_counter_source(nullptr);
    g_fe_menu_panels = &kFeMenuPanelsText;
    g_main_window.settings_loaded = 0;
    g_save.op = nullptr;
    g_save.state = kSaveStateUnloaded;
    g_controller_lists[2] = ControllerList{};
    g_flow_flags = 0;
  }
  FlowStack* front() { return fe_front_stack(); }
  // A run starts its clock when it is pushed.
  void push_run(int32_t id) {
    g_calib_counter = 0;
    fe_stack_push(front(), id);
  }
  // One update at run time t (seconds), tapping when asked.
  void update_at(double t, bool tap = false) {
    g_calib_counter = int64_t(std::llround(t * 1e9));
    g_fe_fake.pressed[19][g_current_player] = tap;
    fe_stack_update_top(&g_flow_top);
    g_fe_fake.pressed[19][g_current_player] = false;
    g_fe_fake.pressed[kFeActionAccept][g_current_player] = false;
    g_fe_fake.back = false;
  }
  FeMessageLine& message() { return g_fe_message_boxes[1].lines[0]; }
};

}  // namespace calib_test

using calib_test::g_calib_counter;

struct CalibrationScreensTest : FeWidgetFixture {
  calib_test::FrontEndForRuns runs_;
  void SetUp() override {
    FeWidgetFixture::SetUp();
    runs_.start();
  }
  void TearDown() override {
    runs_.stop();
    FeWidgetFixture::TearDown();
  }
  FlowStack* front() { return runs_.front(); }
  void push_run(int32_t id) { runs_.push_run(id); }
  void frame_at(double t, bool tap = false) { runs_.update_at(t, tap); }
  // A whole run tapping `late` seconds after each of beats 5 to 34.
  void tap_run(float late) {
    for (int beat = 1; beat <= 35; ++beat) {
      frame_at(beat - 0.5);
      if (beat >= 5 && beat <= 34) frame_at(beat + late, true);
    }
  }
  FeMessageLine& message() { return runs_.message(); }
  void answer(bool accept) {
    message().answered = 1;
    message().answer = accept ? 1 : 0;
    frame_at(40.0);
  }
  ArenaScope arena_;
};

TEST_F(CalibrationScreensTest, AnAudioRunMeasuresTheTapsAndKeepsTheOffsetOnAccept) {
  push_run(kSharedCalibrationAudio);
  frame_at(0.0);
  EXPECT_TRUE(g_flow_flags & kFlowMusicOff) << "the menu music stops for the run";
  tap_run(0.1f);
  ASSERT_EQ(message().pending.kind, kFeMessageTwoChoice);
  EXPECT_NE(std::string(message().pending.text).find("83"), std::string::npos) << message().pending.text;
  answer(true);
  EXPECT_NEAR(g_save.live.calibration[1], 0.1f, 1e-4f) << "the audio offset";
  EXPECT_FLOAT_EQ(g_save.live.calibration[0], 1.0f / 60.0f);
  EXPECT_NE(g_save.pending, 0u);
  EXPECT_NE(fe_stack_top(front()), kSharedCalibrationAudio);
  EXPECT_FALSE(g_flow_flags & kFlowMusicOff);
}

TEST_F(CalibrationScreensTest, AVideoRunIsDiscardedRetriedAfterAFailureAndStoppedFromThePause) {
  // The run shows the play's calibration scene and gives the play back what
  // it held as it leaves.
  const LevelDescriptor* chosen = g_play.level_desc;
  const int32_t mode = g_play.play_mode = 1;
  push_run(kSharedCalibrationVideo);
  frame_at(0.0);
  EXPECT_TRUE(play_in_calibration_scene());
  EXPECT_EQ(g_play.level_desc, &kCalibrationLevel);
  EXPECT_EQ(g_play.play_mode, 0) << "the play's globals cleared";
  tap_run(0.0f);  // every tap exactly on its beat: no spread, still measured
  ASSERT_EQ(message().pending.kind, kFeMessageTwoChoice);
  EXPECT_NE(std::string(message().pending.text).find("-17"), std::string::npos) << message().pending.text;
  answer(false);
  EXPECT_FLOAT_EQ(g_save.live.calibration[0], 1.0f / 60.0f) << "a discarded result is not kept";

  push_run(kSharedCalibrationVideo);
  frame_at(0.0);
  for (int beat = 1; beat <= 35; ++beat) frame_at(beat - 0.5);  // nobody taps
  ASSERT_EQ(message().pending.kind, kFeMessageTwoChoice);
  EXPECT_EQ(message().pending.string_id, 295u) << "the failure message";
  answer(true);
  EXPECT_EQ(fe_stack_top(front()), kSharedCalibrationVideo) << "retry stays in the run";
  g_fe_fake.pressed[kActionPause][g_current_player] = true;
  frame_at(41.0);
  g_fe_fake.pressed[kActionPause][g_current_player] = false;
  EXPECT_EQ(message().pending.string_id, 367u) << "the stop question";
  answer(false);
  EXPECT_NE(fe_stack_top(front()), kSharedCalibrationVideo);
  EXPECT_FALSE(play_in_calibration_scene());
  EXPECT_EQ(g_play.level_desc, chosen);
  EXPECT_EQ(g_play.play_mode, mode);
  g_play.play_mode = 0;
}

TEST_F(CalibrationScreensTest, TheMenuEditsTheOffsetsInMillisecondsAndSavesAChange) {
  fe_stack_push(front(), kSharedCalibration);
  SharedMenu* menu = fe_shared_menu(front()->states[kSharedCalibration]);
  frame_at(0.0);
  menu->list.selected = 3;  // the video offset
  frame_at(0.1);
  g_fe_fake.back = true;
  frame_at(0.2);
  EXPECT_EQ(g_save.pending, 0u) << "an unchanged visit writes nothing";

  g_save.live.calibration[0] = std::nanf("");  // damaged: read as one frame
  fe_stack_push(front(), kSharedCalibration);
  frame_at(1.0);
  menu->list.selected = 2;
  frame_at(1.1);
  // A step of the slider makes 1 ms more.
  auto* memory = static_cast<SliderInput*>(front()->block);
  memory->pending = 1;
  frame_at(1.2);
  g_fe_fake.back = true;
  frame_at(1.3);
  EXPECT_NEAR(g_save.live.calibration[1], 1.0f / 60.0f + 0.001f, 1e-6f);
  EXPECT_FLOAT_EQ(g_save.live.calibration[0], 1.0f / 60.0f);
  EXPECT_NE(g_save.pending, 0u);
}

// ---- Loop-back: the audio run's tick through the mixer's thread -------------

namespace {

constexpr uint32_t kLoopDeviceRate = 48000;
constexpr uint32_t kLoopTickRate = 24000;
constexpr double kLoopFrame = 1.0 / 60.0;
constexpr float kLoopHeard = 0.01f;               // a sample this loud is sound
constexpr uint32_t kLoopSilentFrames = 480;        // 10 ms of quiet ends a sound

// 50 ms of tone from its first sample: the tick.
std::vector<uint8_t> loop_tick_record() {
  return pcm16_sample_record(pcm16_tone(kLoopTickRate / 20, 12000.0, 0.3, 0.5), kLoopTickRate);
}

// The listener at the end of the output path: when each sound begins to
// leave it, on the counter's seconds, and how far the mix has been rendered.
struct LoopListener {
  std::mutex lock;
  std::condition_variable rendered;
  std::vector<double> onsets;
  double rendered_until = 0.0;
  uint32_t quiet = kLoopSilentFrames;
};

void loop_listen(void* context, const float* frames, uint32_t count, uint16_t channels, double leaves) {
  auto* l = static_cast<LoopListener*>(context);
  std::lock_guard<std::mutex> guard(l->lock);
  for (uint32_t i = 0; i < count; ++i) {
    float peak = 0.0f;
    for (uint16_t c = 0; c < channels; ++c) peak = std::fmax(peak, std::fabs(frames[i * channels + c]));
    if (peak < kLoopHeard) {
      ++l->quiet;
      continue;
    }
    if (l->quiet >= kLoopSilentFrames) l->onsets.push_back(leaves + double(i) / kLoopDeviceRate);
    l->quiet = 0;
  }
  l->rendered_until = leaves + double(count) / kLoopDeviceRate;
  l->rendered.notify_all();
}

}  // namespace

TEST_F(CalibrationScreensTest, TheAudioRunMeasuresTheDelayOfTheSoundPathItPlaysThrough) {
  const std::vector<uint8_t> tick = loop_tick_record();
  const uint8_t tick_def[] = {0x01, 1, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0};
  for (const double delay : {0.0, 0.040, 0.120}) {
    SCOPED_TRACE(delay);
    // The sound path: the tick's slot, the mixer's thread on the run's
    // counter, its output held back by the delay before the listener.
    LoopListener listener;
    snd_reset_samples();
    snd_events_init(1);
    snd_voices_init();
    snd_reset_slots();
    g_calib_counter = 0;
    mix_set_null_pace([] { return g_calib_counter.load(); }, os_perf_frequency());
    mix_set_output_listener(loop_listen, &listener, delay);
    ASSERT_TRUE(snd_engine_open_sink(MIX_SINK_NULL, kLoopDeviceRate, 2));
    snd_set_sample_memory(snd_register_sample(tick.data(), tick.size()));
    const int32_t event = snd_event_for_definition(tick_def, sizeof tick_def, 8, 0);
    snd_alloc_event_slots();
    ASSERT_TRUE(snd_bind_slot(kSoundSlotCalibrationTick, event, 1.0f, 1.0f));

    // Frames at 60 Hz: the mixer catches up with the counter, the run
    // updates (a new beat plays its tick), the sound layer commits; the
    // player taps at the first frame that hears a tick that has not been
    // tapped yet.
    push_run(kSharedCalibrationAudio);
    size_t tapped = 0;
    bool stalled = false;
    for (int n = 0; n <= 36 * 60 && message().pending.kind != kFeMessageTwoChoice; ++n) {
      const double t = n * kLoopFrame;
      g_calib_counter = int64_t(std::llround(t * 1e9));
      mix_wake_null_sink();
      bool tap = false;
      {
        // Wait for the mixer to render up to now; a guard ends a run that hangs.
        std::unique_lock<std::mutex> wait(listener.lock);
        stalled = !listener.rendered.wait_for(wait, std::chrono::seconds(30), [&] {
          return listener.rendered_until - delay >= t - 1e-9;
        });
        tap = tapped < listener.onsets.size() && listener.onsets[tapped] <= t;
        if (tap) ++tapped;
      }
      if (stalled) break;
      frame_at(t, tap);
      snd_begin_operation_set();
      snd_update_instances(float(kLoopFrame));
      snd_update_voices();
      snd_commit_operation_set();
    }
    EXPECT_FALSE(stalled) << "the mixer stopped at " << listener.rendered_until;
    EXPECT_GE(tapped, 30u) << "a tick heard every beat";
    const bool measured = message().pending.kind == kFeMessageTwoChoice;
    snd_voices_shutdown();
    snd_engine_close();
    mix_set_null_pace(nullptr, 0);
    mix_set_output_listener(nullptr, nullptr, 0.0);
    snd_reset_slots();
    ASSERT_TRUE(measured) << "the run ends with its result";
    // Kept, the offset is the path's delay and the frame it takes a tick to
    // be heard.
    answer(true);
    EXPECT_NEAR(g_save.live.calibration[1], delay + kLoopFrame, 0.017);
  }
}

// ---- The video run on the OpenGL device, seen through a late display -------

namespace calib_video_gl {

constexpr uint32_t kWidth = 480, kHeight = 270;
constexpr uint32_t kBackground = 0xff101418u;
constexpr double kFrame = 1.0 / 60.0;
constexpr uint32_t kMarkLayer = 16;  // the timeline marks' draw layer
// A row across the playfield clear of the ship's lane.
constexpr uint32_t kWatchedRow = kHeight / 2 + 40;

// The player in front of the display: looks along one row of the picture
// for the warm mark of the hit line (its red) and the blue marks of the
// beats (their blue; the marks add up where they cross and neither has the
// other's channel), and taps in the frame in which a beat's mark reaches
// the hit line, that is the first frame its centre is within half a frame's
// travel of it. Everything comes from the picture: where the hit line stands
// and how far a mark travels in a beat there (the gap between the two marks
// nearest ahead of it).
struct Watcher {
  uint32_t row = 0;
  bool tap_next = false;
  int seen = 0;
  double hit = -1.0;
  double beat_pixels = 0.0;
  double nearest_ahead = std::numeric_limits<double>::infinity();
  // The centres of the runs of pixels whose channel (0 red, 2 blue) stands
  // above the background's.
  static std::vector<double> centres(const uint8_t* line, uint32_t width, int channel) {
    std::vector<double> out;
    double weight = 0.0, sum = 0.0;
    for (uint32_t x = 0; x <= width; ++x) {
      const int v = x < width ? line[x * 4 + channel] - 40 : 0;
      if (v > 20) {
        weight += v;
        sum += double(v) * x;
      } else if (weight > 0.0) {
        out.push_back(sum / weight);
        weight = sum = 0.0;
      }
    }
    return out;
  }
  static void look(void* context, const uint8_t* rgba, uint32_t width, uint32_t) {
    auto* w = static_cast<Watcher*>(context);
    const uint8_t* line = rgba + size_t(w->row) * width * 4;
    const std::vector<double> warm = centres(line, width, 0), blue = centres(line, width, 2);
    if (warm.size() != 1) return;
    w->hit = warm.front();
    std::vector<double> ahead;
    for (double c : blue)
      if (c > w->hit + 0.25 * w->beat_pixels) ahead.push_back(c);
    if (ahead.size() >= 2) w->beat_pixels = ahead[1] - ahead[0];
    if (w->beat_pixels <= 0.0) return;
    const double half_step = 0.5 * w->beat_pixels * kFrame;
    double nearest = std::numeric_limits<double>::infinity();
    for (double c : blue)
      if (c > w->hit + half_step) nearest = std::min(nearest, c);
    // The mark that was nearest ahead has come within half a step: the one
    // nearest ahead now is the next beat's, or none after the last.
    if (nearest > w->nearest_ahead + 0.5 * w->beat_pixels) {
      w->tap_next = true;
      ++w->seen;
    }
    w->nearest_ahead = nearest;
  }
};

}  // namespace calib_video_gl

class CalibrationVideoGl : public TextGlFixture {
 protected:
  void SetUp() override {
    start(calib_video_gl::kWidth, calib_video_gl::kHeight, 1 << 20);
    if (!dev_) return;
    tex_make_default_texture();
    gfx_create_builtin_vertex_formats();
    layers_.assign(kDrawLayers, DrawLayer{});
    saved_layers_ = g_gfx_layers;
    g_gfx_layers = layers_.data();
    // The game's camera, which the run's scene frames on the track.
    cam_init_spring_camera(&g_cam_holder, g_ui_screen.aspect);
    cam_init_main_camera();
    cam_reset_main_view(true);
    // The interface's own view.
    mat34_identity(&view_.camera);
    gfx_init_view(&view_, gfx_persp_params(0.78539816f, g_ui_screen.aspect, 0.5f, 200.0f));
    play_layout_set_display_size(float(calib_video_gl::kWidth), float(calib_video_gl::kHeight));
    ASSERT_TRUE(ui_create_hotspot_pools());
    bind_two_glyph_font(kRowDistanceField, 640);
    g_fe_fake = FeFakeInput{};
    g_fe_menu_input = &kFeFakeInputOps;
    g_frame_state.dt = float(calib_video_gl::kFrame);
    g_pointer_current = g_pointer_previous = PointerFrame{};
    runs_.start();
  }
  void TearDown() override {
    if (!dev_) return;
    gpu_gl_set_present_watcher(dev_, nullptr, nullptr, 0);
    runs_.stop();
    g_fe_menu_input = &kFeMenuInputGame;
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    gfx_unbind_all_textures();
    gfx_reset_view_stack(nullptr);
    g_gfx_layers = saved_layers_;
    play_layout_set_display_size(1280.0f, 720.0f);
    cam_reset_game_camera();
    gfx_release_vertex_formats();
    stop();
  }
  // One frame of the game at run time t: the update (with a tap when asked),
  // the camera, the run's draw, the marks' layer and the interface layers
  // drawn through the device, Present.
  void frame_at(double t, bool tap = false) {
    runs_.update_at(t, tap);
    cam_update_main_camera();
    cam_update_views();
    gfx_build_view(&g_cam_main_view);
    gfx_reset_view_stack(&g_cam_main_view);
    g_gfx_frame_regions.draw_records = {g_gfx_frame_regions.draw_records_base,
                                        g_gfx_frame_regions.draw_records_base + (1 << 20)};
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    fe_stack_draw_top(runs_.front(), &g_cam_main_view);
    ASSERT_EQ(gpu_clear(dev_, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, calib_video_gl::kBackground, 1.0f, 0),
              GPU_OK);
    ASSERT_EQ(gpu_begin_scene(dev_), GPU_OK);
    std::vector<DrawItem> commands;
    for (const DrawRecord* r = g_gfx_layers[calib_video_gl::kMarkLayer].lists[GFX_CLASS_FUNCTION_COMMANDS].first; r;
         r = r->next) {
      DrawItem item = {};
      item.set_record(r);
      commands.push_back(item);
    }
    if (!commands.empty()) gfx_draw_function_commands(nullptr, 0, commands.data(), uint32_t(commands.size()));
    gfx_reset_view_stack(&view_);
    gfx_push_translucent_state();
    for (uint32_t layer = 0; layer < kDrawLayers; ++layer) ui_draw_layer_items(layer);
    gfx_pop_state();
    ASSERT_EQ(gpu_end_scene(dev_), GPU_OK);
    ASSERT_EQ(gpu_present(dev_), GPU_OK);
  }
  calib_test::FrontEndForRuns runs_;
  std::vector<DrawLayer> layers_;
  DrawLayer* saved_layers_ = nullptr;
  ViewRecord view_ = {};
};

TEST_F(CalibrationVideoGl, AWatcherOfADisplayNFramesLateMeasuresNFrames) {
  if (!dev_) return;
  for (const uint32_t late : {0u, 2u, 4u}) {
    SCOPED_TRACE(late);
    calib_video_gl::Watcher watcher;
    watcher.row = calib_video_gl::kWatchedRow;
    gpu_gl_set_present_watcher(dev_, calib_video_gl::Watcher::look, &watcher, late);
    runs_.push_run(kSharedCalibrationVideo);
    for (int n = 0; n <= 36 * 60 && runs_.message().pending.kind != kFeMessageTwoChoice; ++n) {
      const bool tap = watcher.tap_next;
      watcher.tap_next = false;
      frame_at(n * calib_video_gl::kFrame, tap);
    }
    EXPECT_EQ(watcher.seen, kCalibLastBeat) << "each marker seen on the hit line once";
    ASSERT_EQ(runs_.message().pending.kind, kFeMessageTwoChoice);
    ASSERT_NE(runs_.message().pending.string_id, 295u) << "measured, not failed";
    runs_.message().answered = 1;
    runs_.message().answer = 1;
    frame_at(40.0);
    // The tap comes a frame after the picture is seen: the late display's
    // frames plus that one, which the offset counts as its zero.
    EXPECT_NEAR(g_save.live.calibration[0], (late + 1) * calib_video_gl::kFrame, calib_video_gl::kFrame);
    gpu_gl_set_present_watcher(dev_, nullptr, nullptr, 0);
  }
}

TEST_F(CalibrationVideoGl, MidRunTheMarkersTravelToTheHitLine) {
  if (!dev_) return;
  runs_.push_run(kSharedCalibrationVideo);
  // A sixteenth past beat 12: its mark just past the hit line's, 13 to 18
  // coming, the ship in its lane.
  for (double t = 0.0; t < 12.0; t += 0.25) frame_at(t);
  frame_at(12.0625);
  const GlImage image = read_back();
  calib_video_gl::Watcher watcher;
  watcher.row = calib_video_gl::kWatchedRow;
  calib_video_gl::Watcher::look(&watcher, image.at(0, 0), image.width, image.height);
  EXPECT_GE(watcher.hit, 0.0) << "the hit line's mark shows";
  EXPECT_GT(watcher.beat_pixels, 0.0) << "the beats' marks show";
  gl_expect_golden(image, "calibration_video_run_beat_12");
}
