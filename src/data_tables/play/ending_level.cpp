#include "data_tables/play/ending_level.h"

namespace {

// Long enough for the whole sequence forward and back (the script's own
// clock drives the song's; the chart only bounds it): 150 s at 8 rows a
// second. No stems: the script plays its own music, whose spectrum (the
// intro's file) fills all three of the play's spectrum slots.
constexpr int32_t kEndingRows = 1200;
const ChartWord kEndingWords[kEndingRows] = {};
const Chart kEndingChart = {kEndingWords, kEndingRows, 3, 1};
const uint8_t kEndingLeads[] = {24};
const LeadSegment kEndingLeadSegments[] = {{0.0f, 1, kEndingLeads}};
const LeadMap kEndingLeadMap = {kEndingLeadSegments, 1};
constexpr int32_t kIntroSpectrum = 31;  // "Intro/intro" in the music names

}  // namespace

const SongInfo kEndingSong = {{0, 0, 0, 0}, 9, 8.0f, 4.0f, 7, kSongFlagEnding};
const LevelDescriptor kEndingLevel = {
    &kEndingSong, &kEndingChart, &kEndingLeadMap, 0, 0, 0.0f, kStageLane, {kIntroSpectrum, kIntroSpectrum, kIntroSpectrum}};
