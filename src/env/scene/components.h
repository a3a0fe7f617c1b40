// Constructors of the level scene kinds' components. Main thread only.
#pragma once

struct ComponentSlot;

void env_component_spinning_sky(ComponentSlot* slot);     // cut-mesh sky round a fixed camera
void env_component_open_sky(ComponentSlot* slot);         // procedural open sky with sky bodies
void env_component_turning_world(ComponentSlot* slot);    // small turning world under a setting sun
void env_component_flyby(ComponentSlot* slot);            // deep-space backdrop with a flyby field
void env_component_model_stream(ComponentSlot* slot);     // endless stream of the level's models
void env_component_sky_flight(ComponentSlot* slot);       // camera flight through a cut-mesh sky
void env_component_mesh_background(ComponentSlot* slot);  // an exported scene flown along its path
