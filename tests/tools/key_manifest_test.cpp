// The named content constants that tools/key_manifest generates, checked
// against their sources: the manifest, the sound recipes, the record-type
// table and the component table.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "app/component_table.h"
#include "audio/sounds/sfx_component.h"
#include "data/database/asset_database.h"
#include "data_tables/render/model_row.h"
#include "data_tables/play/record_type_table.h"
#include "generated/content_ids.h"
#include "render/mesh/material_components.h"
#include "support/tool_paths.h"
#include "tools/key_manifest/manifest.h"

namespace {

// A file that cannot be opened gives an empty text and no failure here, so the caller's checks
// have to notice it.
std::string read_content(const char* name) {
  std::ifstream in(std::string(KELVO_SOURCE_DIR) + "/content/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Uses EXPECT because ASSERT needs a function that returns void. After a failed parse the test is
// marked as failed but goes on with whatever the manifest holds.
manifest::Manifest content_manifest() {
  manifest::Manifest m;
  std::string error;
  EXPECT_TRUE(manifest::parse(read_content("manifest"), &m, &error)) << error;
  return m;
}

// The definition each "slot N DEFINITION" line of the sound recipes plays.
std::map<uint32_t, std::string> recipe_slots() {
  std::map<uint32_t, std::string> slots;
  std::istringstream lines(read_content("sounds/sounds.txt"));
  std::string line, word, definition;
  uint32_t slot = 0;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    // The tests run left to right, so a line that is empty, starts with another word or lacks a
    // number or a definition is skipped. "slot 12 shot" would give slots[12] = "shot", and a slot
    // given twice keeps its later definition.
    if (words >> word && word == "slot" && words >> slot >> definition) slots[slot] = definition;
  }
  return slots;
}

TEST(ContentIds, SoundSlotsAreTheSlotsTheRecipesFillWithTheirNamesakes) {
  const std::map<uint32_t, std::string> recipes = recipe_slots();
  const struct {
    const char* definition;
    uint32_t slot;
  } cases[] = {{"menu_pad", kSoundSlotMenuPad}, {"accept", kSoundSlotAccept}, {"shot", kSoundSlotShot},
               {"power_start", kSoundSlotPowerStart}};
  for (const auto& c : cases) {
    // ASSERT stops before at(), which would throw for a slot that no recipe fills.
    ASSERT_TRUE(recipes.count(c.slot)) << c.definition;
    EXPECT_EQ(recipes.at(c.slot), c.definition);
  }
  // The cases above check generated constants; this loop checks the manifest's own list, where the
  // name must equal the definition that the recipes put in the slot.
  for (const auto& [name, slot] : content_manifest().sound_slots) {
    ASSERT_TRUE(recipes.count(slot)) << name << " names slot " << slot << ", which the recipes leave to the default";
    EXPECT_EQ(recipes.at(slot), name) << "slot " << slot;
  }
}

TEST(ContentIds, RecordTypesAgreeWithTheTablesThatUseThem) {
  EXPECT_EQ(kRecordTypeRows[1].hash, kAliasTypeHash);
  EXPECT_EQ(kRecordModel, kModelRowTypeId);
  const manifest::Manifest m = content_manifest();
  EXPECT_EQ(manifest::constant_id(m.records, "lit_mesh_faded"), kRecordLitMeshFaded);
  // The id indexes the row table directly. That works because the parser refuses id 0 and ids past
  // the table, as the cases further down show.
  for (const auto& [name, id] : m.records) EXPECT_NE(kRecordTypeRows[id].hash, 0u) << name << " is an empty slot";
}

TEST(ContentIds, ComponentRowsHoldTheRecordTypeTheyAreNamedFor) {
  const manifest::Manifest m = content_manifest();
  // The manifest must name as many rows as the component table has, so a row added to one side
  // alone fails here before the loop indexes the table.
  ASSERT_EQ(m.components.size(), kComponentTableRows);
  for (const auto& [name, row] : m.components) {
    const int64_t type = manifest::constant_id(m.records, name);
    // The type is an index into kRecordTypeRows two lines down, so a name that no record carries
    // must stop the test first.
    ASSERT_GT(type, 0) << name;
    EXPECT_EQ(kComponentTable[row].type_hash, kRecordTypeRows[type].hash) << "row " << row << " " << name;
  }
  EXPECT_EQ(kComponentTable[kComponentRowSoundSlotRows].constructor, snd_component_sfx_table);
  EXPECT_EQ(kComponentTable[kComponentRowLitMeshLightB].constructor, gfx_component_lit_mesh_light_b);
}

TEST(ContentIds, TheManifestRefusesConstantsThatCannotBeNamed) {
  const struct {
    const char* why;
    const char* text;
  } cases[] = {
      {"id given twice", "cue 5 a\ncue 5 b\n"},
      {"name given twice", "sound_slot 1 a\nsound_slot 2 a\n"},
      {"record id past the table", "record 169 late\n"},
      {"record id 0", "record 0 unknown\n"},
      {"component past the table", "record 9 ref\ncomponent 21 ref\n"},
      {"component of an unnamed type", "component 0 nothing\n"},
      {"missing name", "cue 7\n"},
  };
  for (const auto& c : cases) {
    manifest::Manifest m;
    std::string error;
    EXPECT_FALSE(manifest::parse(c.text, &m, &error)) << c.why;
    // The wording is left open here: a refusal has to give some reason, but these cases do not pin
    // it.
    EXPECT_FALSE(error.empty()) << c.why;
  }
}

// A NUL byte inside a name, even after a comment's start, is refused with
// its line: the name's key would otherwise hash fewer bytes than it shows.
TEST(ContentIds, TheManifestRefusesANulByteWithItsLine) {
  // The lengths are given because a string built from a bare literal would end at the NUL. The
  // first line takes 8 bytes; the second takes 19 in the first text and 23 in the other, hence 27
  // and 31.
  for (const std::string& text : {std::string("cue 5 a\ntexture 5 ns ab\0cd\n", 27),
                                  std::string("cue 5 a\ntexture 5 ns abcd # x\0\n", 31)}) {
    manifest::Manifest m;
    std::string error;
    EXPECT_FALSE(manifest::parse(text, &m, &error));
    EXPECT_EQ(error, "line 2: holds a NUL byte");
  }
}

TEST(ContentIds, AnImageRowNamesAListedTextureByARowOfTheList) {
  const std::string texture = "texture 5 tex medal\n";
  manifest::Manifest m;
  std::string error;
  // An image line reads row, texture, share, size, name. The texture is given by its row, here 5,
  // and the name is kept as its hash, not as text.
  ASSERT_TRUE(manifest::parse(texture + "image 4 5 0.8 1.5 medal_picture\n", &m, &error)) << error;
  EXPECT_EQ(m.images[4].key, manifest::hash_mul33("medal_picture"));
  EXPECT_EQ(m.images[4].texture, 5u);
  EXPECT_EQ(m.images[4].share, 0.8f);
  EXPECT_EQ(m.images[4].size, 1.5f);
  EXPECT_EQ(m.images[3].key, 0u) << "rows without a line stay empty";
  const struct {
    const char* why;
    std::string text;
  } refused[] = {
      {"row past the list", texture + "image 200 5 0.5 1 a\n"},
      {"texture without a line", texture + "image 0 6 0.5 1 a\n"},
      {"share above 1", texture + "image 0 5 1.5 1 a\n"},
      {"size 0", texture + "image 0 5 0.5 0 a\n"},
      {"row given twice", texture + "image 0 5 0.5 1 a\nimage 0 5 0.5 1 b\n"},
      {"name given twice", texture + "image 0 5 0.5 1 a\nimage 1 5 0.5 1 a\n"},
      {"not a number", texture + "image 0 5 half 1 a\n"},
      {"missing name", texture + "image 0 5 0.5 1\n"},
  };
  for (const auto& c : refused) {
    // A new manifest for each case, so that a row or name counted as given twice comes from that
    // case's own text.
    manifest::Manifest bad;
    error.clear();
    EXPECT_FALSE(manifest::parse(c.text, &bad, &error)) << c.why;
    EXPECT_FALSE(error.empty()) << c.why;
  }
}

}  // namespace
