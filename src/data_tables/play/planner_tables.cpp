#include "data_tables/play/planner_tables.h"

// kind: empty, lane items, held lanes, dodge items, note group, path run,
// sliding path run, windowed notes, windowed note.
const PlannerKindRule kPlannerKindRules[kPlannerKinds] = {
    // block  path  offset  rule
    {0, 0, 0, kPlanRuleNone},
    {4, 4, 0, kPlanRuleMask},
    {0, 0, 0, kPlanRuleMask},
    {4, 4, 2, kPlanRuleMask},
    {5, 4, 0, kPlanRuleTarget},
    {4, 4, 0, kPlanRuleHeld},
    {0, 0, 0, kPlanRuleBlockTable},
    {4, 4, 0, kPlanRuleMask},
    {4, 4, 0, kPlanRuleTarget},
};

const PlannerParams kPlannerAutoplayParams = {
    {0.0f, 0.05f},  // miss chance
    {0.0f, 0.0f},   // timing error
    {0, 10},        // stray presses
    0,
    0,
    {0, 5},          // lane extensions
    {1, 4},          // extension rows
    {0, 0},          // wrong-lane runs
    {1, 4},          // wrong-run rows
    {0.0f, 0.0f},    // lead
    {0.0f, 0.05f},   // ignore a held run
    0.1f,            // window jitter
    {0.04f, 0.2f},   // press spacing
    0.2f,            // span start jitter
    0.2f,            // span end jitter
    1,               // power at listed rows
    {0.0f, 0.0f},
    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    0,
    {0.25f, 0.5f},  // rewind length
    {0.5f, 1.0f},   // rewind after a failure
    {0.0f, 0.25f},  // reaction
    {1.0f, 1.0f},   // clean replay
    {0.0f, 0.0f},   // unprovoked rewinds
    1,
    1,
};

const PlannerParams kPlannerExactParams = {
    {0.0f, 0.0f},   {0.0f, 0.0f}, {0, 0},       0,  0, {0, 0},       {0, 0},       {0, 0},
    {0, 0},         {0.0f, 0.0f}, {0.0f, 0.0f}, 0.0f, {0.04f, 0.04f}, 0.0f,        0.0f, 1,
    {0.0f, 0.0f},   {0.0f, 0.0f, 0.0f, 0.0f, 0.0f},  0, {0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f},
    {0.0f, 0.0f},   {0.0f, 0.0f}, 1,  1,
};
