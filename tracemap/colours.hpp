// One colour per thread, the same in the terminal and in the SVG.
#pragma once

struct Colour {
    const char *svg;  // sRGB
    int terminal;     // the nearest of the 256 terminal colours; -1: the terminal's own text colour
};

// Okabe and Ito's eight colours, which stay apart under every common form of
// colour blindness, ordered so that neighbours differ most. From thread 8 on
// they repeat: two adjacent threads never share one, and every row carries
// its thread number.
inline const Colour &thread_colour(int thread)
{
    static const Colour palette[] = {
        {"#0072B2", 25},   // blue
        {"#E69F00", 178},  // orange
        {"#009E73", 36},   // bluish green
        {"#CC79A7", 175},  // reddish purple
        {"#56B4E9", 74},   // sky blue
        {"#D55E00", 166},  // vermilion
        {"#F0E442", 221},  // yellow
        {"#000000", -1},   // black, or white on a dark terminal
    };
    return palette[thread % 8];
}
