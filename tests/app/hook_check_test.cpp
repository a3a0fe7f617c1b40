// The start-up check of the hook surface: it passes on the program's own
// installation, names the entry when one is emptied, and its list of
// entries left for later issues is the one HACKING.md states.
#include "app/hook_check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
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
  };
  for (const char* name : rows) {
    std::vector<AppHookEntry> entries = installed_entries();
    bool found = false;
    for (AppHookEntry& e : entries)
      if (std::string(e.name) == name) {
        EXPECT_TRUE(e.filled) << name;
        e.filled = false;
        found = true;
      }
    ASSERT_TRUE(found) << name;
    char why[200];
    const char* failure = check(entries, why);
    ASSERT_NE(failure, nullptr) << name;
    EXPECT_NE(std::string(failure).find(name), std::string::npos) << failure;
  }
}

// The later list shrinks as issues land: a listed entry that is filled, or
// one that no longer exists, fails the check too.
TEST(HookCheck, ALaterEntryThatIsFilledOrGoneFails) {
  if (kHooksForLaterIssueCount == 0) GTEST_SKIP() << "no hook is left for later";
  std::vector<AppHookEntry> entries = installed_entries();
  for (AppHookEntry& e : entries)
    if (std::string(e.name) == kHooksForLaterIssues[0]) e.filled = true;
  char why[200];
  const char* failure = check(entries, why);
  ASSERT_NE(failure, nullptr);
  EXPECT_NE(std::string(failure).find(kHooksForLaterIssues[0]), std::string::npos) << failure;

  entries = installed_entries();
  std::erase_if(entries, [](const AppHookEntry& e) { return std::string(e.name) == kHooksForLaterIssues[0]; });
  EXPECT_NE(check(entries, why), nullptr);
}

// The entries listed under "Hooks filled by a later issue" in HACKING.md, in order.
std::vector<std::string> later_list_in_hacking() {
  std::ifstream in(std::string(KELVO_SOURCE_DIR) + "/HACKING.md");
  std::vector<std::string> names;
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("#", 0) == 0) inside = line.find("Hooks filled by a later issue") != std::string::npos;
    else if (inside && line.rfind("- `", 0) == 0) names.push_back(line.substr(3, line.find('`', 3) - 3));
  }
  return names;
}

TEST(HookCheck, TheLaterListMirrorsHacking) {
  std::vector<std::string> code(kHooksForLaterIssues, kHooksForLaterIssues + kHooksForLaterIssueCount);
  const std::vector<std::string> doc = later_list_in_hacking();
  EXPECT_EQ(code, doc);
}

}  // namespace
