// What is held whole, and the box shrink of what is larger.
#include "picture_limits.h"

#include <algorithm>

// frames: of an animation, each width x height.
bool too_big(uint64_t width, uint64_t height, uint64_t frames)
{
    return width == 0 || height == 0 || width > PICTURE_MAX_SIDE || height > PICTURE_MAX_SIDE ||
           width * height * frames > PICTURE_MAX_PIXELS;
}

// Decoded row by row and averaged at once, so its memory is that of the
// shrunk picture, not of the file's.
int box_shrink(int width, int height, const DecodeTarget& target)
{
    const int need = std::max(1, std::max(target.width, target.height));
    const int shrink = std::min(width / need, height / need);
    // Below a few times the panel the average in convert.cpp does as well.
    return shrink >= 4 ? shrink : 1;
}

