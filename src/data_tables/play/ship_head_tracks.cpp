#include "data_tables/play/ship_head_tracks.h"

namespace {

// The whole head nods with the beat: its first node turns by the swing
// itself (the keys map the swing onto the turn one to one).
constexpr ShipHeadKey kHeadNodKeys[] = {
    // swing  turn  lift
    {0.0f, 0.0f, 0.0f},
    {1.0f, 1.0f, 0.0f},
};

}  // namespace

const ShipHeadTrack kShipHeadTracks[] = {
    {kShipHeadFirstNode, 2, kHeadNodKeys},
};
const uint32_t kShipHeadTrackCount = sizeof kShipHeadTracks / sizeof kShipHeadTracks[0];

void ship_head_track_sample(const ShipHeadTrack& track, float swing, float* turn, float* lift) {
  *turn = 0.0f;
  *lift = 0.0f;
  if (!track.keys || track.key_count == 0) return;
  if (track.key_count == 1) {
    *turn = track.keys[0].turn;
    *lift = track.keys[0].lift;
    return;
  }
  // The segment holding the swing; the end segments reach past the ends.
  uint32_t i = 0;
  while (i + 2 < track.key_count && swing >= track.keys[i + 1].swing) ++i;
  const ShipHeadKey& a = track.keys[i];
  const ShipHeadKey& b = track.keys[i + 1];
  const float span = b.swing - a.swing;
  const float t = span > 0.0f ? (swing - a.swing) / span : 0.0f;
  *turn = a.turn + (b.turn - a.turn) * t;
  *lift = a.lift + (b.lift - a.lift) * t;
}
