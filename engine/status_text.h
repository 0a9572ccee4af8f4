// Status codes of the host and their texts.
//
// Every operation of the port, the link and the engine that succeeds or fails returns
// a Status: kStatusOk (0) for success, otherwise the code that names the failure. The
// codes of wire_status.h are computed by the burner on the module and passed through
// unchanged; from 100 on are the host's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wire_status.h"

namespace engine {

// A status: kStatusOk, a code of the burner's, or one of the host's own.
using Status = int32_t;

// The burner's codes, under the names they have on the module.
using enum wire::Status;

// The host's own results. A port that cannot be opened or set up is
// kStatusPortOpenError; a port read or write, or a frame or exchange of the link, that
// fails is kStatusCommunicationError.
enum EngineStatus : Status {
  kStatusSessionAlreadyStarted = 100,
  kStatusSessionNotStarted = 101,
  kStatusPortOpenError = 102,
  kStatusInitialLoadError = 103,
  kStatusCommunicationError = 104,
  kStatusClockNotSupported = 105,
  // The image source's and the flash job's: how a run ended without a failing engine
  // call.
  kStatusImageOpenError = 106,
  kStatusImageReadError = 107,
  kStatusImageTooLarge = 108,
  kStatusCrcMismatch = 109,
  kStatusCancelled = 110,
};
static_assert(Status{wire::kStatusEnd} <= Status{kStatusSessionAlreadyStarted}, "a code would mean two things");

// kStatusOk when ok holds, failure when not: where a check becomes a status.
constexpr Status OkOr(bool ok, Status failure) { return ok ? Status{kStatusOk} : failure; }

// The text of a status code; codes without a text of their own give "Unknown error".
// The code is compared as unsigned, so negative codes are unknown too. The text is
// constant and lives for the whole run.
const char* StatusText(Status code);

// An error box holds at most this many characters of text.
inline constexpr size_t kErrorBoxTextChars = 127;
// The text as an error box shows it: cut to kErrorBoxTextChars characters.
std::string ErrorBoxText(std::string_view text);

// Shows text in the "Error" box (information icon, OK) through the message-box
// service and returns 0 once the operator has closed it; longer texts are cut to
// kErrorBoxTextChars characters.
int ShowErrorBox(const char* text);

}  // namespace engine
