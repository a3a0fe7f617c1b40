// Song 0's analysis files as the game meets them: the built archive loaded
// with the game's own preload marking, level 0's package streamed, and the
// runtime's openers reading what tools/music_analysis wrote. The melody
// follows the recipe row by row, the loudness envelope the rendered mix,
// and the onsets of the row mix the recipe's kicks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "env/scene/layers.h"
#include "app/component_table.h"
#include "data/database/components.h"
#include "fx/effects/sequence.h"
#include "fx/particles/batch.h"
#include "stage/curve/assets.h"
#include "stage/curve/stage.h"
#include "stage/path/object.h"
#include "audio/music/files.h"
#include "core/text/hash.h"
#include "audio/music/onsets.h"
#include "data/loader_fixture.h"
#include "data_tables/play/song_tables.h"
#include "frontend/flows/credits/letters.h"
#include "frontend/pages/menu_background.h"
#include "frontend/module/game_module.h"
#include "generated/content_ids.h"
#include "render/stepped_texture_ops.h"
#include "support/global_load_masks.h"
#include "support/test_paths.h"
#include "support/tool_paths.h"
#include "tools/chart_compiler/chart_compiler.h"
#include "tools/music_analysis/music_analysis.h"
#include "tools/sound_synth/song.h"
#include "tools/sound_synth/sound_synth.h"

namespace {

std::string song_content_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The content's sound recipes, read once.
const sound_synth::Recipes& song_content_recipes() {
  static sound_synth::Recipes* recipes = [] {
    auto* r = new sound_synth::Recipes;
    const std::string path = std::string(KELVO_SOURCE_DIR) + "/content/sounds/sounds.txt";
    std::string error;
    EXPECT_TRUE(sound_synth::parse_recipes(song_content_text(path), r, &error, path)) << error;
    return r;
  }();
  return *recipes;
}

std::vector<int16_t> song_content_stem(const std::string& name) {
  const sound_synth::Recipes& r = song_content_recipes();
  for (size_t i = 0; i < r.sounds.size(); ++i)
    if (r.sounds[i].name == name) return sound_synth::render_sound(r, i);
  ADD_FAILURE() << "no sound " << name;
  return {};
}

// Energy of one frequency over a Hann-windowed stretch (Goertzel).
double song_content_tone(const std::vector<int16_t>& pcm, size_t first, size_t count, double hz, uint32_t rate) {
  const double w = 2.0 * 3.14159265358979323846 * hz / rate, c = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  for (size_t i = 0; i < count && first + i < pcm.size(); ++i) {
    const double win = 0.5 - 0.5 * std::cos(2.0 * 3.14159265358979323846 * double(i) / double(count));
    const double s0 = win * pcm[first + i] / 32768.0 + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// The recipe of song 0.
const sound_synth::Song& song_content_recipe() {
  for (const sound_synth::Song& s : song_content_recipes().songs)
    if (s.name == "song0") return s;
  ADD_FAILURE() << "no song0 in the recipes";
  static const sound_synth::Song none;
  return none;
}

std::vector<int16_t> song_content_mix(const std::string& name) {
  const sound_synth::Song& song = song_content_recipe();
  for (const sound_synth::SongMix& m : song.mixes)
    if (m.name == name) return sound_synth::song_render(song, m.parts);
  ADD_FAILURE() << "no mix " << name;
  return {};
}

// The judged-note rows of a chart as the chart compiler reads it.
std::vector<uint32_t> song_content_judged_rows(const std::string& chart) {
  chart_compiler::Songs songs;
  std::string error;
  const std::string dir = std::string(KELVO_SOURCE_DIR) + "/content/";
  EXPECT_TRUE(chart_compiler::parse_manifest(song_content_text(dir + "manifest"), "manifest", &songs, &error)) << error;
  chart_compiler::Level level;
  EXPECT_TRUE(chart_compiler::parse_chart(song_content_text(dir + "charts/" + chart), chart, songs, &level, &error))
      << error;
  std::vector<uint32_t> rows;
  for (uint32_t r = 0; r < level.words.size(); ++r)
    if (((level.words[r] >> 21) & 7u) == 1u) rows.push_back(r);
  return rows;
}

// The built archive, mounted with the game's preload marking and its
// start-up package complete.
struct SongContent : ::testing::Test {
  LoaderWorld world;
  LoaderTextureOps textures = test_stepped_texture_ops();
  std::vector<std::unique_ptr<PackagePlan>> plans;
  std::vector<std::unique_ptr<PackageSet>> sets;

  void SetUp() override {
    world.game.mark_preloads = fe_hook_mark_preloads;
    adb_loader_set_texture_ops(&textures);
    const std::string wad = std::filesystem::path(KELVO_GAME_PATH).parent_path() / "kelvo.wad";
    const std::string bytes = song_content_text(wad);
    ASSERT_FALSE(bytes.empty()) << wad;
    world.load(Bytes(bytes.begin(), bytes.end()));
    ASSERT_TRUE(world.run_startup());
    ASSERT_EQ(adb_startup_package_state(), kStartupComplete);
  }
  // Streams the package of a load mask and attaches it, as a level start does.
  void load_package(uint32_t mask) {
    plans.emplace_back(new PackagePlan(mask));
    PackagePlan* plan = plans.back().get();
    adb_loader_begin(kArchivePath, plan->records, plan->count);
    ASSERT_EQ(world.run_package(), kLoaderDone);
    adb_loader_set_idle();
    sets.emplace_back(new PackageSet(plan->records, plan->count));
    adb_attach_chunk_set(sets.back()->set);
    adb_create_table_objects(1);
  }
  int32_t song_number() const { return kSongRecords[0]->levels[0]->song->song_number; }
};

// The stems' sample records (slots 18-21, the failure music's 46) are
// marked for every package, which the start-up package then holds: a song
// start finds them whichever level is loaded.
TEST_F(SongContent, EverySampleRecordIsInMemoryAfterTheStartUpPackage) {
  uint32_t samples = 0;
  for (uint32_t t = 0; t < g_global_block.table_count; ++t) {
    if (g_global_block.tables[t].type_id != kRecordSoundSample) continue;
    for (uint32_t r = 0; r < g_global_block.tables[t].row_count; ++r, ++samples) {
      const AssetKey key = adb_table_key(g_global_block, t, r);
      EXPECT_TRUE(world.resident(key)) << std::hex << key.ns << ":" << key.name;
    }
  }
  EXPECT_GE(samples, 5u) << "the stems and the failure music have samples";
}

TEST_F(SongContent, AnalysisFilesArriveWithLevelZerosPackageOnly) {
  ASSERT_NE(kSongRecords[0], nullptr);
  ASSERT_NE(kSongRecords[0]->levels[0], nullptr);
  const LevelDescriptor& level = *kSongRecords[0]->levels[0];
  const int32_t files[] = {music_find_melody_file(song_number()), music_find_volume_file(song_number()),
                           music_find_spectrum_file(level.stems[0]), music_find_spectrum_file(level.stems[1]),
                           music_find_spectrum_file(level.stems[2])};
  // The melody and loudness come with the level; the stems' spectra are the
  // turntable's too, so every song's stay from the start-up on.
  for (size_t i = 0; i < std::size(files); ++i) {
    ASSERT_GE(files[i], 0) << "every file song 0 names is in the archive";
    EXPECT_EQ(bool(adb_resident_file(files[i])), i >= 2) << "file " << files[i] << " at the start-up";
  }
  load_package(load_mask_level(0));
  for (int32_t f : files) EXPECT_TRUE(adb_resident_file(f)) << "file " << f << " is not in level 0's package";
  // What the readers may read of each is the file as written, and no more
  // than its alignment's padding beyond.
  const std::filesystem::path built = std::filesystem::path(KELVO_GAME_PATH).parent_path() / "content";
  const char* written[] = {"music_Song09_S09_melody.qm_melody", "music_Song09_S09.qm_volume",
                           "music_Song09_S09.qm_spectrum", "music_Song09_S09_other_AC.qm_spectrum",
                           "music_Song09_S09_row.qm_spectrum"};
  for (size_t i = 0; i < std::size(files); ++i) {
    const uintmax_t size = std::filesystem::file_size(built / written[i]);
    const AdbSpan extent = adb_resident_file_bytes(files[i]);
    EXPECT_GE(extent.size, size) << written[i];
    EXPECT_LT(extent.size, size + 16) << written[i];
  }
}

// Each song's analysis files are in the archive: its melody and loudness
// come with its own level package, its stems' spectra (the turntable's meters
// read them) with the start-up; all of them are resident after.
TEST_F(SongContent, EachSongsAnalysisFilesArriveWithItsOwnPackage) {
  for (uint32_t slot = 1; slot <= 8; ++slot) {
    ASSERT_NE(kSongRecords[slot], nullptr);
    ASSERT_NE(kSongRecords[slot]->levels[0], nullptr) << "song " << slot;
    const LevelDescriptor& level = *kSongRecords[slot]->levels[0];
    const int32_t number = level.song->song_number;
    const int32_t files[] = {music_find_melody_file(number), music_find_volume_file(number),
                             music_find_spectrum_file(level.stems[0]), music_find_spectrum_file(level.stems[1]),
                             music_find_spectrum_file(level.stems[2])};
    for (size_t i = 0; i < std::size(files); ++i) {
      ASSERT_GE(files[i], 0) << "song " << slot << " names a file the archive lacks";
      EXPECT_EQ(bool(adb_resident_file(files[i])), i >= 2) << "song " << slot << ": file " << files[i] << " before its package";
    }
    load_package(load_mask_level(slot));
    for (int32_t f : files) EXPECT_TRUE(adb_resident_file(f)) << "song " << slot << ": file " << f << " is not in its package";
  }
}

TEST_F(SongContent, TheRuntimeReadsWhatTheAnalysisWrote) {
  load_package(load_mask_level(0));
  const sound_synth::Song& song = song_content_recipe();
  ASSERT_EQ(song.rows, 1600u);

  // The melody: one note per chart row, the recipe's, with its key.
  MelodyView melody;
  ASSERT_TRUE(music_open_melody_file(song_number(), &melody));
  ASSERT_EQ(melody.count, song.rows);
  EXPECT_EQ(int8_t(melody.key), song.key);
  int wrong = 0;
  for (uint32_t r = 0; r < song.rows; ++r) wrong += music_melody_note_at(melody, int32_t(r)) != sound_synth::song_melody_at(song, r);
  EXPECT_EQ(wrong, 0);
  // At each judged note of difficulty 2, lead A sounds the note the file
  // gives the catch cue (plus its key), the strongest from C3 to C7.
  const std::vector<uint32_t> judged = song_content_judged_rows("song0_d2.chart");
  ASSERT_GT(judged.size(), 100u);
  const std::vector<int16_t> lead = song_content_stem("song0_lead_a");
  const double row_seconds = sound_synth::song_row_seconds(song);
  const size_t skip = song.rate / 100, span = static_cast<size_t>(row_seconds * song.rate * 0.8);
  int off_pitch = 0;
  for (uint32_t r : judged) {
    const size_t at = static_cast<size_t>(std::llround(r * row_seconds * song.rate)) + skip;
    int best = -1;
    double best_energy = 0.0;
    for (int note = 48; note <= 96; ++note) {
      const double e = song_content_tone(lead, at, span, 440.0 * std::pow(2.0, (note - 69) / 12.0), song.rate);
      if (e > best_energy) best_energy = e, best = note;
    }
    off_pitch += best != music_melody_note_at(melody, int32_t(r)) + int8_t(melody.key);
  }
  EXPECT_LE(off_pitch, int(judged.size() / 50)) << "of " << judged.size() << " judged notes";

  // The loudness: the runtime's envelope within 1 dB of the mix's RMS.
  VolumeView volume;
  ASSERT_TRUE(music_open_volume_file(song_number(), &volume));
  EXPECT_GT(volume.reference, 0.0f);
  const std::vector<int16_t> main_mix = song_content_mix("main");
  const int64_t width = std::llround(double(volume.seconds_per_frame) * song.rate);
  int off = 0, checked = 0;
  for (double t = 0.0; t < 240.0; t += 0.25) {
    const double rms = music_analysis::analysis_rms_db(main_mix, std::llround(t * song.rate) - width / 2, width);
    if (rms <= music_analysis::kVolumeFloorDb) continue;
    ++checked;
    off += std::fabs(music_volume_db_at(volume, float(t)) - rms) > 1.0;
  }
  EXPECT_GT(checked, 900);
  EXPECT_EQ(off, 0) << "of " << checked << " times";

  // The spectra of every level of the song open, whole and alike in form.
  for (const LevelDescriptor* level : kSongRecords[0]->levels) {
    if (!level) continue;
    for (int32_t index : level->stems) {
      if (index == -1) continue;
      SpectrumView spectrum;
      ASSERT_TRUE(music_open_spectrum_file(index, &spectrum)) << kMusicNameTable[index];
      EXPECT_EQ(spectrum.start, 0.0f) << kMusicNameTable[index];
      EXPECT_EQ(spectrum.bands, music_analysis::kSpectrumBands) << kMusicNameTable[index];
      EXPECT_EQ(spectrum.frames_per_second, music_analysis::kSpectrumFramesPerSecond) << kMusicNameTable[index];
      EXPECT_GE(spectrum.frames / spectrum.frames_per_second, 240u) << kMusicNameTable[index];
    }
  }

  // The onsets of the row mix: the recipe's kicks within a row.
  SpectrumView row_mix;
  ASSERT_TRUE(music_open_spectrum_file(kSongRecords[0]->levels[0]->stems[2], &row_mix));
  music_detect_onsets(&row_mix, float(1.0 / sound_synth::song_row_seconds(song)), 0);
  const std::vector<uint32_t> kicks = sound_synth::song_hit_rows(song, "kick");
  ASSERT_FALSE(kicks.empty());
  std::vector<int> found(g_onset_rows.rows, g_onset_rows.rows + g_onset_rows.count);
  auto near = [](const auto& list, int row) {
    for (auto r : list)
      if (std::abs(int(r) - row) <= 1) return true;
    return false;
  };
  size_t hit = 0, right = 0;
  for (uint32_t k : kicks) hit += near(found, int(k));
  for (int f : found) right += near(kicks, f);
  EXPECT_GE(hit * 10, kicks.size() * 9) << "recall: " << hit << " of " << kicks.size();
  EXPECT_GE(right * 10, found.size() * 9) << "precision: " << right << " of " << found.size();
}

// The front end's level loader on the built archive: a song start streams
// level 0's package into the main slot and attaches it, the song's end
// detaches it and the next start attaches it again; a preload starts once
// the request has rested four frames and is then ready at once; a preload no
// longer wanted is stopped after four frames and frees the slot.
struct SongContentLoader : SongContent {
  void SetUp() override {
    SongContent::SetUp();
    fe_menubg_init();
    level = uint8_t(kSongRecords[0]->song_index);
  }
  void TearDown() override { fe_menubg_stop(); }
  // Loader steps with the file system answering, until `done` or a limit.
  template <typename Done>
  void steps(Done done) {
    for (int i = 0; i < 20000 && !done(); ++i) {
      fe_menubg_step();
      world.fs.pass();
    }
  }
  uint8_t level = 0;
};

TEST_F(SongContentLoader, ASongStartStreamsAndAttachesItsLevel) {
  ASSERT_TRUE(fe_menubg_load(level, false));
  EXPECT_EQ(g_menubg.state, kMenuBgLoading);
  bool failed = false;
  steps([&] { return fe_menubg_finished(&failed); });
  ASSERT_FALSE(failed);
  fe_menubg_attach(level);
  EXPECT_EQ(g_menubg.current, level);
  EXPECT_EQ(g_menubg.state, kMenuBgIdle);
  EXPECT_EQ(g_menubg.loading, kNoLevel);
  const int32_t melody = music_find_melody_file(song_number());
  ASSERT_GE(melody, 0);
  EXPECT_TRUE(adb_resident_file(melody)) << "the level's analysis files came with its package";
  // The lane stage's actor types find their models' anchor points.
  const AssetKey types[3] = {{0x4B564C4F, 0x3C0}, {0x4B564C4F, 0x3C1}, {0x4B564C4F, 0x3C2}};
  SceneElement elements[3] = {};
  env_bind_scene_elements(elements, types, 3);
  std::vector<int> anchors;
  for (const SceneElement& e : elements) anchors.push_back(e.position_count);
  EXPECT_NEAR(elements[1].positions[0][2], 1.4f, 1e-6f);
  EXPECT_EQ(anchors, (std::vector<int>{2, 3, 1})) << "scout fins, hauler nozzle and pods, drone lamp";
  // The song's end gives the package back; the next start loads it again.
  fe_menubg_release_level();
  EXPECT_EQ(g_menubg.current, kNoLevel);
  EXPECT_FALSE(adb_resident_file(melody)) << "the level's files left with its package";
  fe_menubg_release_level();  // none attached: nothing
  ASSERT_TRUE(fe_menubg_load(level, false));
  failed = false;
  steps([&] { return fe_menubg_finished(&failed); });
  ASSERT_FALSE(failed);
  fe_menubg_attach(level);
  EXPECT_EQ(g_menubg.current, level);
  EXPECT_TRUE(adb_resident_file(melody));
}

TEST_F(SongContentLoader, APreloadWaitsForASteadyRequestAndIsThenReadyAtOnce) {
  g_menubg.requested = level;
  for (int i = 0; i < 3; ++i) fe_menubg_step();
  EXPECT_EQ(g_menubg.loading, kNoLevel) << "three frames are not steady yet";
  fe_menubg_step();
  EXPECT_EQ(g_menubg.loading, level);
  EXPECT_EQ(g_menubg.state, kMenuBgPreloading);
  steps([&] { return g_menubg.state == kMenuBgIdle; });
  EXPECT_EQ(g_menubg.preloaded, level);
  ASSERT_TRUE(fe_menubg_load(level, false));
  EXPECT_EQ(g_menubg.state, kMenuBgReady) << "no second load";
  fe_menubg_attach(level);
  EXPECT_EQ(g_menubg.current, level);
}

TEST_F(SongContentLoader, APreloadNoLongerWantedIsStoppedAndFreesTheSlot) {
  g_menubg.requested = level;
  for (int i = 0; i < 4; ++i) fe_menubg_step();  // no file answers: the load stays running
  ASSERT_EQ(g_menubg.state, kMenuBgPreloading);
  g_menubg.requested = kNoLevel;
  for (int i = 0; i < 3; ++i) fe_menubg_step();
  EXPECT_EQ(g_menubg.state, kMenuBgPreloading) << "three frames of another request keep it";
  fe_menubg_step();
  EXPECT_EQ(g_menubg.state, kMenuBgStoppingStale);
  steps([&] { return g_menubg.state == kMenuBgIdle; });
  EXPECT_EQ(g_menubg.loading, kNoLevel);
  EXPECT_EQ(g_menubg.preloaded, kNoLevel);
  EXPECT_EQ(adb_loader_state(), kLoaderIdle);
}

}  // namespace


namespace {
// The path stage's package brings its arrival pod, its plates and its
// timed entries: the nose trails group 0 until the pod lands, the core group 1 until
// the plates come off.
TEST_F(SongContent, ThePathStagesPackageBringsItsArrivalPodWithItsPlatesAndTimedEntries) {
  const Mat34 base = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  load_package(load_mask_level(kPathStageLevel));
  FxSequence seq{};
  fx_load_sequence(&kPathStageSequence, &seq, base, 20.0f);
  ASSERT_NE(seq.carrier, nullptr) << "the pod's link and its item set both answer";
  ASSERT_NE(seq.items, nullptr);
  ASSERT_EQ(seq.entry_count, 2u);
  EXPECT_EQ(seq.entries[0].node, 1u);
  EXPECT_EQ(seq.entries[0].group, 0u);
  EXPECT_FLOAT_EQ(seq.entries[0].time, 20.0f);
  EXPECT_EQ(seq.entries[1].node, 0u);
  EXPECT_EQ(seq.entries[1].group, 1u);
  EXPECT_LT(seq.entries[1].time, 20.0f) << "until the burst that throws off the side plates";
}

// Song slot 6's package brings the curve stage's scenery clips (idle and
// launch) and the rig's start burst with its six plates.
TEST_F(SongContent, TheCurveStagesPackageBringsItsSceneryClipsAndStartPlates) {
  load_package(load_mask_level(6));
  stage_curve_bind_assets();
  EXPECT_TRUE(g_curve_assets.has_scenery_tracks);
  EXPECT_TRUE(g_curve_assets.scenery_tracks.has_clip[0] && g_curve_assets.scenery_tracks.has_clip[1]);
  const AdbSpan start = stage_curve_start_effect();
  BatchItemSet items{};
  ASSERT_TRUE(start && fx_read_item_set(start.data, start.size, &items));
  EXPECT_EQ(items.count, 6u);
}

// The credits' letters (models, hit shapes, bursts) and the shard model their
// bursts throw are marked by the game's mark-preloads hook for the package of
// the last song's level, where the credits play, and for no other.
TEST_F(SongContent, ThePreloadHookMarksTheCreditsLettersAndTheirShardsForTheLastLevel) {
  constexpr uint32_t kLetterLinks = 0x35c54a4a;  // content/models/credit_letters.model
  std::vector<AssetRowHandle> rows;
  auto add = [&](AssetRowHandle row, const char* what) {
    EXPECT_TRUE(row) << what;
    if (row) rows.push_back(row);
  };
  for (uint8_t code : {'A', 'Z', '('}) {
    const uint32_t name = fe_credits_letter_name_hash(code);
    add(adb_find_linked_model(kLetterLinks, name), "a letter's model");
    add(adb_find_linked_shapes(kLetterLinks, name), "its hit shapes");
    const AssetKey burst{kParticleBatchNamespace, adb_resolve_alias(AssetKey{kLetterLinks, name}, &g_global_db).name};
    add(adb_find_typed(&g_global_db, burst, kRecordParticleBatch), "its burst");
  }
  add(adb_find_linked_model(kModelLinkNamespace, hash_mul33("credit_shard", 12)), "the shard model");
  GlobalLoadMasks masks;
  std::vector<uint32_t> files(g_resident_files.count + 1, 0u);
  masks.arrays.resident_file_masks = files.data();
  fe_hook_mark_preloads(&masks.arrays);
  for (const AssetRowHandle row : rows) {
    const AssetKey key = adb_table_key(g_global_block, row.table() - 1, row.row());
    EXPECT_EQ(masks.rows[row.table() - 1][row.row()], load_mask_level(kCreditsLevel))
        << std::hex << key.ns << ":" << key.name;
  }
}

}  // namespace

namespace {
// The archive loaded with the game's components, so that each environment
// kind whose rows the database holds registers itself as in the game.
struct SongContentKinds : SongContent {
  void SetUp() override {
    env_clear_kinds();
    adb_components_set_table(kComponentTable, kComponentTableRows);
    world.game.on_types_registered = [] { adb_components_reset(); };
    world.game.on_schema_bound = [] { adb_components_begin(0); };
    SongContent::SetUp();
  }
  void TearDown() override {
    adb_components_leave();
    adb_components_set_table(nullptr, 0);
    env_clear_kinds();
  }
};

// Every song slot the game record gives a scene layer names an environment
// the game can make: the path stage's song flies in front of a kind that is
// registered once the start-up package is in.
TEST_F(SongContentKinds, ThePathStagesLevelNamesAnEnvironmentOfARegisteredKind) {
  GameWorld game{};
  ASSERT_TRUE(fe_read_game_record(&game));
  ASSERT_GT(game.layer_count, kPathStageLevel) << "the game record gives the path stage's level a layer";
  const AssetRowHandle layer = adb_find_typed(&g_global_db, game.layer_keys[kPathStageLevel], kRecordSceneLayer);
  ASSERT_TRUE(layer) << "level " << kPathStageLevel << "'s key names a scene layer row";
  const AdbSpan record = adb_row_column_span(layer, 0, &g_global_db);
  ASSERT_GE(record.size, kSceneLayerRecordSize);
  AssetKey env{};
  std::memcpy(&env.ns, record.data, 4);
  std::memcpy(&env.name, record.data + 4, 4);
  const AdbHashNode* node = adb_hash_find(env, g_global_db.hash, &g_global_db);
  ASSERT_NE(node, nullptr) << "the layer's environment row is in the archive";
  AdbTableRecord table{};
  ASSERT_NE(adb_row_table(node->row, &g_global_db, &table), nullptr);
  const EnvKindOps* kind = env_find_kind(table.type_id);
  ASSERT_NE(kind, nullptr) << "no kind registered for record type " << table.type_id;
  EXPECT_NE(kind->create, nullptr);
  EXPECT_NE(kind->draw, nullptr);
  // The other levels' layers are either absent or of a registered kind too.
  env_create_scene_layers(game.layer_keys, game.layer_count);
  for (uint32_t i = 0; i < game.layer_count; ++i) {
    if (!adb_find_typed(&g_global_db, game.layer_keys[i], kRecordSceneLayer)) continue;
    EXPECT_NE(g_scene_layers[i].ops, nullptr) << "level " << i;
    EXPECT_NE(g_scene_layers[i].environment, nullptr) << "level " << i;
  }
  EXPECT_EQ(g_scene_layers[kPathStageLevel].ops, kind);
}

}  // namespace
