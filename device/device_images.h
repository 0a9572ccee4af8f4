// The two device programs as raw images, generated at build time from device/.
// The engine uploads them; their lengths are the real lengths of the images.
#pragma once

#include <cstddef>

// First-stage loader, linked to run at 0x7400; uploaded by the initial load.
extern const unsigned char kLoaderImage[];
extern const std::size_t kLoaderImage_length;

// Flash burner, linked to run at 0; loaded block by block through the loader.
extern const unsigned char kBurnerImage[];
extern const std::size_t kBurnerImage_length;
