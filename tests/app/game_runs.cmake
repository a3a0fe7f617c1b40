# The tests that run the built game through its menus and songs. Their runs
# step the game's clock and wait on its notes, so a busy machine makes them
# slower, never wrong: their time limit is the ctest one here, above the
# hang guard of each run (tests/support/game_copy.h). Their cost makes a
# parallel run start them first, so that the long ones do not end it alone.
set_tests_properties(
  GameFlows.KeysLeadFromTheMainMenuIntoSongSlotZeroAndBackFromAPause
  TutorialRun.TheCoachHintsAtMissesWaitsForARewindAndPromptsAtTheSongOver
  GameFlows.AnUnplayedSongFailsAndItsQuitLeadsBackToTheMainMenu
  GameFlows.OnceTheFirstSongIsClearedTheSongSelectOffersThePathStagesSong
  FrameRates.SongSlotZeroScoresTheSameAtThirtySixtyAndOneFortyFourFramesASecond
  FrameRates.SongSlotNineScoresTheSameAtThirtySixtyAndOneFortyFourFramesASecond
  SameFrames.TwoRunsOfOneScriptDrawTheSameFramesOnTheOpenGlDevice
  PropSong.SongSlotThreePlaysToItsEndOnTheStageProps
  CurveStageRun.SongSlotSixStartsOnTheCurveStageFromTheSongSelect
  SongRuns.AFreePlayToTheEndAndAFailedPlayLeaveTheSaveAndTheMemoryAsTheyWere
  SongRuns.TheMainModePlayedFromItsChartClearsSongSlotZeroAndTheSaveKeepsTheClear
  SongRuns.AMinuteIdleInTheMainMenuStartsAttractPlayAndAKeyEndsIt
  DamagedContent.EachDamageKindGivesItsMessageOrItsOneLine
  OptionScreens.TheOptionsChangesAreSavedAndTheReboundKeyFiresInSongSlotZero
  SongMix.SongSlotZeroRewoundNeverClipsAndSoundsThroughout
  SongMix.ALeadStemWithADamagedPacketTableIsRefusedAndTheSongPlaysWithoutIt
  ChartPlays.EveryChartOfTheFirstSongPlaysToAllCorrectAndTheTopMedal
  ChartPlays.EveryChartOfThePathStagesSongPlaysToAllCorrectAndTheTopMedal
  TurntableRun.SlotZeroOnDeckZeroPlaysScratchesAndLeaves
  TurntableRun.LockedTurntablesShowTheirMessageAndReturnToTheExtras
  TurntableRun.BothDecksPlayingAsAGoldenImage
  TurntableRun.AnExtraTrackPlaysFromItsOwnStem
  ShipSelectRun.TheSecondShipStreamsInAndTheSaveKeepsTheChoice
  ShipSelectRun.ThePageWithTheFirstShipLoadedAsAGoldenImage
  HintRun.TheSongOverMenuShowsItsHintAsAGoldenImage
  HintRun.TheBetweenPlaysPopUpAsAGoldenImage
  CreditsRun.FromTheExtrasTheLettersFlyAndHeldFireBurstsThemForTwentyFiveHundredEach
  EndingRun.TheFirstReturnAfterTheLastSongsClearPlaysTheEndingOutAndBack
  EndingRun.EachStateAsAGoldenImageOnTheOpenGlDevice
  EndingReplayRun.TheExtrasSixthItemPlaysTheEndingOutAndBackAndReturnsToTheExtras
  GalleryRun.OpensTurnsPagesAndLeaves
  CalibrationRun.TheVideoRunShowsTheShipAndTheMarksComingAtTheHitLine
  GalleryRun.TheTurnedToPageShowsItsPictureOnTheOpenGlDevice
  GalleryRun.ADamagedPackageShowsTheStandInAndTheGameGoesOn
  SongShots.SongOne
  SongShots.SongTwo
  SongShots.SongThree
  SongShots.SongFour
  SongShots.SongFive
  SongShots.SongSix
  SongShots.SongSeven
  SongShots.SongEight
  PROPERTIES TIMEOUT 1800 COST 60)
# Four runs of the first song's journey, one of them a whole play, each on
# the software OpenGL device.
set_tests_properties(
  FirstSongJourney.FromTheMainMenuThroughAFailureAndARetryToTheMedalAndBackOnTheOpenGlDevice
  PROPERTIES TIMEOUT 3600 COST 300)
