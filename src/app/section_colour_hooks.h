// What the renderer's section colours read of song play and the front end,
// installed at start-up. Main thread only.
#pragma once

struct GfxSectionHooks;

extern const GfxSectionHooks kAppSectionHooks;
