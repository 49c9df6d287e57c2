// Demo picture: a rotating wireframe cube drawn with the panel library's
// brell_draw_line3d into a picture, and the cut of the picture into the
// four 320x240 host frames that the plug-in puts into the quadrants.
//
// The cube has its centre on the 3-D origin, so it turns about the panel
// centre (320, 240).  Its corners stay strictly inside the panel at every
// angle, so no edge is ever dropped.
#pragma once

#include <stdint.h>

#include <brell/brell_picture.h>
#include "brellplug.h"  // host frame size (HOST_FRAME_*), quadrants and their markers

enum {
    CUBE_HALF_SIDE = 120,      // corners at +-120; the projection reaches ~206 from the centre
    CUBE_EDGES = 12,
    CUBE_STEPS_PER_TURN = 64,  // the picture repeats after this many steps
};

// Results of cube_host_frame.
enum {
    CUBE_OK = 0,
    CUBE_BAD_QUADRANT = -1,
};

// Angle indices of step k: the cube turns by k, 2k and 3k sixty-fourths
// about x, y and z (whole turns dropped).
void cube_angles(uint32_t step, uint8_t* angle_x, uint8_t* angle_y, uint8_t* angle_z);

// Clears picture and draws the 12 edges of the cube at step k.
void cube_draw_step(uint32_t step, brell_picture* picture);

// Copies quadrant q (QUAD_TOP_LEFT..QUAD_BOTTOM_RIGHT) of picture into
// frame (HOST_FRAME_BYTES, one byte per pixel, 1 set) and sets its marker bytes so
// that the plug-in sends it to quadrant q: bytes 1..q become 1, byte 1 + q
// becomes 0, the later ones keep their pixels.  The markers overwrite up to
// four pixels of the quadrant's top row.  Returns CUBE_OK, or
// CUBE_BAD_QUADRANT (nothing copied).
int cube_host_frame(const brell_picture* picture, int quadrant, uint8_t* frame);
