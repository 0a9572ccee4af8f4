// The process's default image source: one image file open for reading in blocks, opened,
// read and closed by its callers, and closed by the dialog's clean-up after a failed
// run.
#pragma once

#include <cstdint>

namespace app {

// The size that OpenImageSource measured: the length used for everything sent to the
// module.
extern uint64_t BinaryImageDataSize;

// As job::ImageSource's Open, Read and Close, on the default source, in their described
// forms: 0 for success, 1 for failure (Close always 0).
int OpenImageSource(const char* path, uint64_t& size);
int ReadImageData(uint8_t* buffer, uint32_t count);
int CloseImageSource();

}  // namespace app
