// What the play's section colour schedule reads of the front end (its visual
// option word and the special overlay test), installed at start-up. Main
// thread only.
#pragma once

struct PlaySectionHooks;

extern const PlaySectionHooks kAppSectionHooks;
