// The judged notes' visuals: each approaching note draws its lane colour's
// item pair along its path, a pickup's marker, and once caught the lane's
// hit set. Drawn afresh every frame from the note's times and seed. Main
// thread only.
#pragma once
#include <cstdint>

#include "play/song/position.h"

struct JudgedNotes;
struct PlayView;

// One item: `approach` seconds until it plus the catch linger, `extent`
// rows long, `row_offset` rows from the display row, `since_hit` seconds
// since it was caught (0 or below while it was not), at `lane_position`
// (below 0: the lane itself), its colours and power from the play's `view`.
// Nothing for a fade below 2^-16.
void play_draw_lane_item_effect(float approach, float extent, float row_offset, int32_t player, int32_t lane,
                                uint32_t seed, float fade, bool pickup, float lane_position, float since_hit,
                                float song_seconds, const PlayView& view);

// Every note not done and still approaching, from the display row of `now`.
void play_draw_judged_notes(const JudgedNotes* notes, int32_t player, float fade, SongPosition now);
