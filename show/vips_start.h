// libvips for brellshow's decoding and text (decode_vips.cpp).
#pragma once

#include <string>

// libvips, started on first use, with the loaders it flags as untrusted
// kept off, SVG's (from memory it fetches nothing) excepted.
void start_vips();

// The first line of libvips's error buffer, which it empties.
std::string vips_reason();
