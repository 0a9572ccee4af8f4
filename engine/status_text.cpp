/*
 * Turns status codes into fixed English texts and shows error texts to the operator. The lookup
 * and the box are independent: a caller passes the text it wants shown, which is cut to length and
 * handed to the message-box service.
 */
#include "status_text.h"

#include <string>

#include "message_box.h"

namespace engine {
namespace {

struct StatusEntry {
  unsigned code;
  const char* text;
};

// Searched from the top, so the order is free, but a code listed twice would give its first text.
// A new status needs a row here, or it reads as "Unknown error".
constexpr StatusEntry kStatusTexts[] = {
    {kStatusOk, "OK"},
    {kStatusFlashAlreadyOpened, "Flash already opened"},
    {kStatusBadChipSelect, "Bad chip select"},
    {kStatusEraseSectorError, "Erase sector error"},
    {kStatusFlashWriteError, "Flash write error"},
    {kStatusFlashNotFound, "Flash not found"},
    {kStatusFlashNotOpened, "Flash not opened"},
    {kStatusUnknownFlashType, "Unknown flash type"},
    {kStatusInvalidOffset, "Invalid offset"},
    {kStatusInvalidEraseSize, "Invalid erase size"},
    {kStatusBadBusWidth, "Bus width is not 16 nor 32"},
    {kStatusCannotReprogram, "Can not reprogram flash"},
    {kStatusAreaNotBlank, "Area is not blank"},
    {kStatusBadSectorNumber, "Sector number is invalid"},
    {kStatusUnsupportedChip, "This flavor of GSP2 chip is not supported"},
    {kStatusNoDescriptor, "Flash descriptor pointer is invalid"},
    {kStatusBadDescriptor, "Flash descriptor is invalid"},
    {kStatusSpecifiedFlashNotFound, "Specified flash not found"},
    {kStatusUnsupportedGsp3Config, "Unsupported GSP3 configuration found"},
    {kStatusInvalidParameter, "Invalid parameter specified"},
    {kStatusBadBlockStream, "Corrupt compressed block"},
    {kStatusBadBlockCrc, "Block CRC mismatch"},
    {kStatusSessionAlreadyStarted, "Session already started"},
    {kStatusSessionNotStarted, "Session not started"},
    {kStatusPortOpenError, "Com Port open error"},
    {kStatusInitialLoadError, "Initial load error"},
    {kStatusCommunicationError, "Communication error"},
    {kStatusClockNotSupported, "GRF3w clock frequency not supported in auto mode"},
    {kStatusImageOpenError, "Failed to open image source"},
    {kStatusImageReadError, "Error reading image data"},
    {kStatusImageTooLarge, "The image is larger than the flash"},
    {kStatusCrcMismatch, "CRC mismatch"},
    {kStatusCancelled, "Stopped on request"},
};

}  // namespace

const char* StatusText(Status code) {
  // Matches the unsigned type of the table's codes; -1 becomes 4294967295.
  const unsigned key = static_cast<unsigned>(code);
  for (const StatusEntry& entry : kStatusTexts) {
    if (entry.code == key) return entry.text;
  }
  // A string constant here too, so callers get a usable pointer for any code and must not free it.
  return "Unknown error";
}

std::string ErrorBoxText(std::string_view text) {
  // Starting at 0 is valid even for an empty text, and a shorter one comes back whole; of 200
  // characters the first 127 stay.
  return std::string(text.substr(0, kErrorBoxTextChars));
}

int ShowErrorBox(const char* text) {
  // Null is replaced first, because building a string_view from a null pointer is undefined; the
  // box then shows an empty text.
  const std::string message = ErrorBoxText(text != nullptr ? text : "");
  ShowMessageBox({message, "Error", BoxIcon::kInformation});
  return 0;
}

}  // namespace engine
