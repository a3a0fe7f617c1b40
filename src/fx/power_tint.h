// The effects' play tint as the renderer's power tint reads it. Main
// thread only.
#pragma once

// 0..1: how far the player's power has run low; 0 until the play tint
// keeps it.
extern float g_fx_power_tint_amount;
float fx_power_tint_amount();
