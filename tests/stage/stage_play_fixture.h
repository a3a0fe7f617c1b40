// A level test whose songs play with their real stage: the stage layer's
// factory is installed for the test and the song left after it.
#pragma once
#include "play/level/stage_interface.h"
#include "play/level_fixture.h"
#include "play/song/play.h"
#include "stage/stage_object.h"

namespace stage_play_test {

class StagePlayTest : public level_test::LevelTest {
 protected:
  void SetUp() override {
    LevelTest::SetUp();
    play_set_stage_factory(stage_construct);
  }
  void TearDown() override {
    play_leave_song();
    play_set_stage_factory(nullptr);
    LevelTest::TearDown();
  }
};

}  // namespace stage_play_test
