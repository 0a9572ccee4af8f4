// Status codes of the flash engine and their texts.
//
// 0 is success; the codes of wire_status.h are computed by the burner on the module and
// passed through unchanged; 100 to 105 are the engine's own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "wire_status.h"

namespace engine {

// The burner's codes, under the names they have on the module.
using enum wire::Status;

// The engine's own results.
inline constexpr int kStatusSessionAlreadyStarted = 100;
inline constexpr int kStatusSessionNotStarted = 101;
inline constexpr int kStatusPortOpenError = 102;
inline constexpr int kStatusInitialLoadError = 103;
inline constexpr int kStatusCommunicationError = 104;
inline constexpr int kStatusClockNotSupported = 105;
static_assert(wire::kStatusEnd <= kStatusSessionAlreadyStarted, "a code would mean two things");

// The text of a status code; codes without a text of their own give "Unknown error".
// The code is compared as unsigned, so negative codes are unknown too. The text is
// constant and lives for the whole run.
const char* StatusText(int code);

// An error box holds at most this many characters of text.
inline constexpr size_t kErrorBoxTextChars = 127;
// The text as an error box shows it: cut to kErrorBoxTextChars characters.
std::string ErrorBoxText(std::string_view text);

// Shows text in the "Error" box (information icon, OK) through the message-box
// service and returns 0 once the operator has closed it; longer texts are cut to
// kErrorBoxTextChars characters.
int ShowErrorBox(const char* text);

}  // namespace engine
