// One colour per thread, the same in the terminal and in the SVG.
#pragma once

struct Colour {
    const char *svg;  // sRGB
    int terminal;     // the nearest of the 256 terminal colours; -1: the terminal's own text colour
};

// Eight colours, ordered so that neighbours differ most, that stay apart
// under each of the common colour vision deficiencies (protanopia,
// deuteranopia and tritanopia), from each other and from the rows'
// backgrounds, also when a dense map leaves a mark little more than its
// outline (tests/svg_test.cpp computes how far apart). They follow the
// hues of Okabe and Ito's palette, some darker or lighter: with its own
// colours, two pairs fall close together under deuteranopia or
// tritanopia. From thread 8 on they repeat: two adjacent threads never
// share one, and every row carries its thread number.
inline const Colour &thread_colour(int thread)
{
    static const Colour palette[] = {
        {"#00347B", 24},   // dark blue
        {"#CA8403", 172},  // orange
        {"#008971", 29},   // bluish green
        {"#9468DA", 98},   // violet
        {"#92C3FF", 111},  // light sky blue
        {"#972C01", 88},   // brick red
        {"#FFD618", 220},  // yellow
        {"#000000", -1},   // black, or white on a dark terminal
    };
    return palette[thread % 8];
}
