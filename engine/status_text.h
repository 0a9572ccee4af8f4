// Status codes of the flash engine and of the burner's flash commands, and their texts.
//
// 0 is success; 1 to 21 are computed by the burner on the module and passed through
// unchanged; 100 to 105 are the engine's own.
#pragma once

namespace engine {

inline constexpr int kStatusOk = 0;
inline constexpr int kStatusFlashAlreadyOpened = 1;
inline constexpr int kStatusBadChipSelect = 2;
inline constexpr int kStatusEraseSectorError = 3;
inline constexpr int kStatusFlashWriteError = 4;
inline constexpr int kStatusFlashNotFound = 5;
inline constexpr int kStatusFlashNotOpened = 6;
inline constexpr int kStatusUnknownFlashType = 7;
inline constexpr int kStatusInvalidOffset = 8;
inline constexpr int kStatusInvalidEraseSize = 9;
inline constexpr int kStatusBadBusWidth = 10;
inline constexpr int kStatusCannotReprogram = 11;
inline constexpr int kStatusAreaNotBlank = 12;
inline constexpr int kStatusBadSectorNumber = 13;
inline constexpr int kStatusBadWriteBufferSize = 14;  // no text of its own
inline constexpr int kStatusBadOpenOptions = 15;      // no text of its own
inline constexpr int kStatusChipFlavorNotSupported = 16;
inline constexpr int kStatusBadDescriptorPointer = 17;
inline constexpr int kStatusBadDescriptor = 18;
inline constexpr int kStatusSpecifiedFlashNotFound = 19;
inline constexpr int kStatusUnsupportedGsp3Config = 20;  // reserved
inline constexpr int kStatusInvalidParameter = 21;       // the burner: a request that does not fit its buffers
inline constexpr int kStatusSessionAlreadyStarted = 100;
inline constexpr int kStatusSessionNotStarted = 101;
inline constexpr int kStatusPortOpenError = 102;
inline constexpr int kStatusInitialLoadError = 103;
inline constexpr int kStatusCommunicationError = 104;
inline constexpr int kStatusClockNotSupported = 105;

// The text of a status code; codes without a text of their own give "Unknown error".
// The code is compared as unsigned, so negative codes are unknown too. The text is
// constant and lives for the whole run.
const char* StatusText(int code);

// Shows text in the "Error" box (information icon, OK) through the message-box
// service and returns 0 once the operator has closed it. The text goes through a
// 128-character buffer first, so longer texts are cut to 127 characters.
int ShowErrorBox(const char* text);

}  // namespace engine
