// The owners of the model rows and the material instance rows of the asset
// database. A model row is checked once its table is loaded (a row that
// fails is left unbound: no reader opens it, and a note names its key); a
// material instance row binds to the material type of the asset it names,
// whose instance creator fills the instance. Main thread only.
#pragma once
#include <cstdint>

#include "data/database/record_types.h"

struct AssetDatabase;
struct MaterialInstance;

// Material instance rows the renderer keeps at once; rows past it stay unbound.
constexpr uint32_t kMaterialInstanceSlots = 2048;

// Types 10 (material instances) and 15 (models).
extern const RecordTypeOwner kModelRecordOwners[2];

// The instance of a bound material instance row; null while unbound.
const MaterialInstance* gfx_material_instance_of_row(const AssetDatabase* db, AssetRowHandle row);
// Model rows whose data came in after the load's binding pass (with the
// start-up package, or a streamed ship's), checked and bound as the load
// binds its own: until then their parts have no keys and their materials no
// instances, so nothing of them draws. A row is bound once per arrival of
// its data (the binding rewrites words of the row). Returns the rows bound.
uint32_t gfx_bind_arrived_models();
// Model rows that passed their checks in the last load.
uint32_t gfx_count_bound_models();
// Forgets the instances and the count (start-up, tests).
void gfx_reset_model_records();
