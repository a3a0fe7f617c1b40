/*
 * Links a constant song, chart and lead map by address into one level, so each piece is defined
 * before whatever points at it.
 */
#include "data_tables/play/calibration_level.h"

namespace {

// 40 s at 4 rows a second: the run ends at 34.3 s.
constexpr int32_t kCalibrationRows = 160;
// The empty initialiser zeroes all 160 words.
const ChartWord kCalibrationWords[kCalibrationRows] = {};
const Chart kCalibrationChart = {kCalibrationWords, kCalibrationRows, 5, 1};
const uint8_t kCalibrationLeads[] = {0};
const LeadSegment kCalibrationLeadSegments[] = {{0.0f, 1, kCalibrationLeads}};
const LeadMap kCalibrationLeadMap = {kCalibrationLeadSegments, 1};

}  // namespace

const SongInfo kCalibrationSong = {{0, 0, 0, 0}, 0, 4.0f, 4.0f, 0, 0};
const LevelDescriptor kCalibrationLevel = {
    &kCalibrationSong, &kCalibrationChart, &kCalibrationLeadMap, 0, 0, 0.0f, kStageLane, {-1, -1, -1}};
