// Writes the demo's sample firmware image: a recognisable banner, then bytes that
// vary from block to block, so that a misplaced or lost block cannot go unseen.
// Usage: marovale-sample-image OUT [SIZE]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: marovale-sample-image OUT [SIZE]\n");
    return 2;
  }
  const unsigned long size = argc == 3 ? std::strtoul(argv[2], nullptr, 0) : 64 * 1024;
  if (size == 0 || size > 16 * 1024 * 1024) {
    std::fprintf(stderr, "marovale-sample-image: SIZE must be 1 to 16 MiB\n");
    return 2;
  }
  std::vector<uint8_t> image(size);
  uint32_t state = 0x4D415256;  // xorshift32, fixed seed: the same image every build
  for (uint8_t& byte : image) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<uint8_t>(state);
  }
  const char banner[] = "MarovaleFlash sample firmware image";
  std::memcpy(image.data(), banner, std::min<size_t>(sizeof banner, size));
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr || std::fwrite(image.data(), 1, size, out) != size || std::fclose(out) != 0) {
    std::fprintf(stderr, "marovale-sample-image: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
