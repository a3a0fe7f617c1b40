// The start-up check of the hook list: it passes on the program's own
// installation, names the entry when one is emptied (a stand-in of play
// included), and HACKING.md's hook list is the one the program installs.
#include "app/hook_check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/hooks.h"
#include "support/tool_paths.h"

namespace {

std::vector<AppHookEntry> installed_entries() {
  app_install_hooks();
  uint32_t count = 0;
  const AppHookEntry* entries = app_hook_entries(&count);
  return std::vector<AppHookEntry>(entries, entries + count);
}

const char* check(const std::vector<AppHookEntry>& entries, char (&why)[200]) {
  return app_check_hook_entries(entries.data(), uint32_t(entries.size()), why, sizeof why);
}

AppHookEntry* find(std::vector<AppHookEntry>& entries, const std::string& name) {
  for (AppHookEntry& e : entries)
    if (e.name == name) return &e;
  return nullptr;
}

TEST(HookCheck, PassesOnTheProgramsOwnInstallation) {
  EXPECT_EQ(app_check_hooks(), nullptr);
  char why[200];
  EXPECT_EQ(check(installed_entries(), why), nullptr) << why;
}

// One row per kind of entry: emptying it makes the check fail and name it.
TEST(HookCheck, AnEmptiedEntryFailsAndIsNamed) {
  const char* const rows[] = {
      "SaveHooks.loaded",                 // a field of a table
      "adb_loader_set_event_slot_step",   // a lone pointer
      "kSoundRecordOwners",               // a record-type owner list
      "AdbDrawHooks.sort_shader_packs",   // a table that was a raw pointer
      "SndStringRecordHooks.take_records",
      "LoaderTextureOps.read_head",
      "PlaySectionHooks.visual_options",
      "GameModuleHooks.update",           // the table the front end offers
      "adb_set_level_params",             // a setter of more arguments
  };
  for (const char* name : rows) {
    std::vector<AppHookEntry> entries = installed_entries();
    AppHookEntry* e = find(entries, name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_TRUE(e->filled) << name;
    e->filled = false;
    char why[200];
    const char* failure = check(entries, why);
    ASSERT_NE(failure, nullptr) << name;
    EXPECT_NE(std::string(failure).find(name), std::string::npos) << failure;
  }
}

// An ordinary hook emptied, and a stand-in of play left empty once the list
// says its part has filled it: the check names each.
TEST(HookCheck, AnEmptiedHookOrStandInFailsAndIsNamed) {
  const struct {
    const char* name;
    bool stand_in;
  } rows[] = {
      {"MusicGainHooks.driver_base", false},
      {"play_update_controller_prompts", true},
  };
  for (const auto& row : rows) {
    std::vector<AppHookEntry> entries = installed_entries();
    AppHookEntry* e = find(entries, row.name);
    ASSERT_NE(e, nullptr) << row.name;
    EXPECT_EQ(e->later != nullptr, row.stand_in) << row.name;
    EXPECT_EQ(e->filled, !row.stand_in) << row.name;
    e->later = nullptr;  // the list's row: filled now
    e->filled = false;   // the entry: empty
    char why[200];
    const char* failure = check(entries, why);
    ASSERT_NE(failure, nullptr) << row.name;
    EXPECT_NE(std::string(failure).find(row.name), std::string::npos) << failure;
  }
}

// The later entries shrink as their parts land: a later entry that is
// filled fails the check, and so does a stand-in of play the list leaves out.
TEST(HookCheck, ALaterEntryThatIsFilledOrGoneFails) {
  std::vector<AppHookEntry> entries = installed_entries();
  const AppHookEntry* first_later = nullptr;
  for (const AppHookEntry& e : entries)
    if (e.later) first_later = first_later ? first_later : &e;
  if (!first_later) GTEST_SKIP() << "no hook is left for later";
  const std::string name = first_later->name;
  find(entries, name)->filled = true;
  char why[200];
  const char* failure = check(entries, why);
  ASSERT_NE(failure, nullptr);
  EXPECT_NE(std::string(failure).find(name), std::string::npos) << failure;

  entries = installed_entries();
  std::erase_if(entries, [&](const AppHookEntry& entry) { return entry.name == name; });
  failure = check(entries, why);
  ASSERT_NE(failure, nullptr);
  EXPECT_NE(std::string(failure).find(name), std::string::npos) << failure;
}

// The names listed under "The hook list" in HACKING.md, in order, each with
// whether its line says it is filled later.
std::vector<std::pair<std::string, bool>> hook_list_in_hacking() {
  std::ifstream in(std::string(KELVO_SOURCE_DIR) + "/HACKING.md");
  std::vector<std::pair<std::string, bool>> names;
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("#", 0) == 0) inside = line.find("The hook list") != std::string::npos;
    else if (inside && line.rfind("- `", 0) == 0)
      names.emplace_back(line.substr(3, line.find('`', 3) - 3), line.find("filled later") != std::string::npos);
  }
  return names;
}

// The program's list as HACKING.md gives it: one line per setter, table,
// owner list or stand-in (a table's fields share its line).
TEST(HookCheck, TheHookListMirrorsHacking) {
  std::vector<std::pair<std::string, bool>> code;
  for (const AppHookEntry& e : installed_entries()) {
    const std::string name = std::string(e.name).substr(0, std::string(e.name).find('.'));
    if (code.empty() || code.back().first != name) code.emplace_back(name, false);
    code.back().second = code.back().second || e.later;
  }
  EXPECT_EQ(code, hook_list_in_hacking());
}

}  // namespace
