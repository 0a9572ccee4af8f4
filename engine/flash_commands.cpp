/*
 * Copies the engine's version text into a caller's buffer, cut to fit.
 */
#include "flash_commands.h"

#include <algorithm>
#include <cstring>

#include "status_text.h"

namespace engine {

namespace {

constexpr char kEngineVersion[] = "2.0";

}  // namespace

int EngineVersion(char* text, size_t size) {
  if (text != nullptr && size > 0) {
    // Both terms exclude the NUL: size 3 keeps "2.".
    const size_t kept = std::min(size - 1, sizeof kEngineVersion - 1);
    std::memcpy(text, kEngineVersion, kept);
    text[kept] = '\0';
  }
  return kStatusOk;
}

}  // namespace engine
