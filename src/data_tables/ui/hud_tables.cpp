/*
 * Holds the HUD's constant colour data: ramps whose keys run from position 0 to 1, and one record
 * of eight text factors.
 */
#include "data_tables/ui/hud_tables.h"

// The last two keys are equal, so the tint stays the same pale cyan from 0.75 up.
const HudRampKey kHudFuelShipRamp[4] = {
    {0.0f, 0xff0000ffu},
    {0.5f, 0xff00ffffu},
    {0.75f, 0xffffffb2u},
    {1.0f, 0xffffffb2u},
};

const HudRampKey kHudFuelLedRamp[3] = {
    {0.0f, 0xff00ff00u},
    {0.6f, 0xff00ffffu},
    {1.0f, 0xff0000ffu},
};

const HudRampKey kHudRewindLedRamp[3] = {
    {0.0f, 0xffffff00u},
    {0.6f, 0xffff00ffu},
    {1.0f, 0xff0000ffu},
};

const float kHudScoreTextRecord[8] = {1, 1, 1, 1, 1, 0, 0.1f, 1};
