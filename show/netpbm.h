// The netpbm formats, P1..P6 (netpbm.cpp).
#pragma once

#include <stdio.h>

#include <string>

#include "picture.h"

// Reads the next netpbm image of a stream (white space between images
// allowed).  DECODE_END at the end of the stream before a frame's first
// byte; an image cut short or malformed is DECODE_FAILED.  With a target
// (a file, not a stream's frame), a raw image larger than PICTURE_MAX_* is
// averaged down as it is read (box_shrink).
int netpbm_read(FILE* f, GreyPicture* image, std::string* error, const DecodeTarget* target = nullptr);

