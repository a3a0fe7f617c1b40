// Placed model groups' rows drawn through the models' material types (the
// mesh material kinds among them). Main thread, in the game's draw hook.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"

// The model row in its rest pose at the placement: its parts go to their
// material types' emitters in the frame's draw layers. Nothing while the
// renderer has no layers or for a null model.
void mat_draw_placed_model(const uint8_t* model, const Mat34& placement);
// The same for a model that moved since the last frame: its previous world
// matrix carries the motion.
void mat_draw_moving_model(const uint8_t* model, const Mat34& world, const Mat34& previous);
