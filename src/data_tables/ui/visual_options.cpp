/*
 * Names the nine visual option bits, one row per bit in ascending bit order, so a row's index
 * equals the bit it describes.
 */
#include "data_tables/ui/visual_options.h"

const VisualOptionRow kVisualOptions[kVisualOptionCount] = {
    {VISUAL_OPTION_ZOOM, "zoom"},
    {VISUAL_OPTION_LANE_TABLE_A, "lane table A"},
    {VISUAL_OPTION_LANE_COLOURS, "lane colours"},
    {VISUAL_OPTION_COLOUR_EFFECTS, "colour effects"},
    {VISUAL_OPTION_MIRROR, "mirror"},
    {VISUAL_OPTION_POWER_TINT, "power tint"},
    {VISUAL_OPTION_HIDE_PLAY_ITEMS, "hide play items"},
    {VISUAL_OPTION_SPEED, "speed"},
    {VISUAL_OPTION_SPARE, "spare"},
};
