// The turntable's own pieces shared between its files: input reads, the
// pointer's hot-spots and drags, the lights and the extra tracks. Main
// thread only.
#pragma once
#include <cstdint>

struct DotGridOwner;
struct Mat34;
struct LevelDescriptor;

// An action's axis through the menu reader, for the current player.
float fe_tt_axis(int action);
// The hot-spots of the model's controls, and the drag under way.
void fe_tt_pointer_controls(float dt);
// Dynamic light slots 10-12, set every frame while the toy is on.
void fe_tt_set_lights();
// The level of extra track k (0-3); null past them.
const LevelDescriptor* fe_tt_extra_track_level(uint32_t k);
// The resident-file number of extra track k's spectrum, -1 when not in the
// archive.
int32_t fe_tt_extra_spectrum_file(uint32_t k);
// Where the displays' dots draw instead of the interface's item layer (the
// game's, used while this is null).
void fe_tt_set_display_owner(const DotGridOwner* owner);
// A node's rest placement on the table (its parents' chain); false
// without the model or the node.
bool fe_tt_node_rest(uint8_t node, Mat34* out);
