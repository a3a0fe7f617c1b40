// How the cloud and emitter bands reach the environment draw class: their
// slots' geometries and the commands their kinds queue each frame.
// Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "env/scene/draw.h"

struct CloudBand;
struct EmitterBand;
struct DrawLayer;

// Slot 1's geometry: the cells inside the view, their points pass by pass.
const EnvPassGeometry* env_cloud_band_pass_geometry();
// Slot 2's geometry: the live items on their orbits, sorted into passes.
const EnvPassGeometry* env_emitter_band_pass_geometry();
// Installs both (the registrars of the kinds that draw bands).
void env_install_band_geometries();

// Queues the band with the band matrix sky x its frame, the brightness
// curve {c0, c1, c2, c3}, the band plane's normal (band space), time and
// brightness; false when nothing was queued.
bool env_draw_cloud_band(const Mat34& sky, const Vec4& curve, const Vec4& normal, CloudBand* band, DrawLayer* layer,
                         uint8_t sort_byte, float time, float brightness);
// Each live item as an instance of the band's effect riding its orbit (seed
// the item's XOR 0x72a479f2, its age as the instance's time), submitted
// to draw layer `layer` with `order`. Returns the instances submitted.
uint32_t env_emit_band_items(const EmitterBand& band, const Mat34& sky, uint32_t layer, uint8_t order);
bool env_draw_emitter_band(const Mat34& sky, const Vec4& curve, const Vec4& normal, EmitterBand* band,
                           DrawLayer* layer, uint8_t sort_byte);
