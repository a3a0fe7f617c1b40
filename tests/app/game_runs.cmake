# The tests that run the built game through its menus and songs. Their runs
# step the game's clock and wait on its notes, so a busy machine makes them
# slower, never wrong: their time limit is the ctest one here, above the
# hang guard of each run (tests/support/game_copy.h).
set_tests_properties(
  GameFlows.KeysLeadFromTheMainMenuIntoSongSlotZeroAndBackFromAPause
  GameFlows.AnUnplayedSongFailsAndItsQuitLeadsBackToTheMainMenu
  GameFlows.OnceTheFirstSongIsClearedTheSongSelectOffersThePathStagesSong
  CurveStageRun.SongSlotSixStartsOnTheCurveStageFromTheSongSelect
  SongRuns.AFreePlayToTheEndAndAFailedPlayLeaveTheSaveAndTheMemoryAsTheyWere
  SongRuns.TheMainModePlayedFromItsChartClearsSongSlotZeroAndTheSaveKeepsTheClear
  SongRuns.AMinuteIdleInTheMainMenuStartsAttractPlayAndAKeyEndsIt
  DamagedContent.EachDamageKindGivesItsMessageOrItsOneLine
  PROPERTIES TIMEOUT 1800)
