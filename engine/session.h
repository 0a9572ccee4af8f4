// Session opening and closing: taking a module from NMEA operation to a running
// flash burner at the final line speed, and ending that again.
//
// Opening: the switch sentence at the NMEA speed, the first-stage loader sent to the
// module's resident loader at 38400 bit/s, chip id, RF clock set-up where the chip
// needs it, the speed change, and the flash burner uploaded and started. Closing:
// the end-session command, after which the burner leaves the module through its
// exit sequence, and the port given back.
//
// A session is an engine's (engine.h: SessionOpen, SessionClose, and what the opening
// learned); here are its constants and the speed rules. Operations return the status
// codes of status_text.h.
#pragma once

#include <cstdint>

#include "protocol.h"

namespace engine {

// Speed of the module's resident loader and of the first-stage loader until the
// speed change.
inline constexpr uint32_t kLoaderSpeed = 38400;
// The pause after each switch sentence, in which the firmware hands over.
inline constexpr uint32_t kSwitchSentenceWaitMs = 500;
// Burner upload block size (load-block command).
inline constexpr uint32_t kBurnerBlockSize = wire::kLoaderBlockSize;
// Room that NmeaAddChecksum needs behind the sentence: "*", two digits, CR, LF, NUL.
inline constexpr uint32_t kNmeaTrailerSize = 6;

// The chip id that needs no RF clock set-up and rounds its divisor to 16.
inline constexpr uint8_t kChipIdNoRfClock = 0x23;

// Appends the NMEA checksum trailer "*hh" CR LF to a NUL-terminated sentence in
// place: the XOR of every character after the leading "$", as two uppercase hex
// digits. The buffer needs room for kNmeaTrailerSize more bytes.
void NmeaAddChecksum(char* sentence);

// The UART divisor the first-stage loader gets for speed: 49107000 / speed, plus 8
// with the low 4 bits cleared on chip 0x23, else plus 2 with the low 2 bits cleared.
// 0 when the speed has no divisor: 0 bit/s, or a divisor that is 0 or does not fit
// the UART's 16-bit register.
uint16_t SpeedDivisor(uint32_t speed, uint8_t chipId);

// The module's UART garbles bytes when its rate (49107000 / divisor) is off the host's
// by more than this many per cent.
inline constexpr double kSpeedTolerancePercent = 3.0;
// The rate error of speed's divisor on that chip, in per cent of speed (positive: the
// module runs faster); 100 when the speed has no divisor.
double SpeedErrorPercent(uint32_t speed, uint8_t chipId);
// Whether the chip's UART reaches speed within kSpeedTolerancePercent.
bool SpeedWorksOnChip(uint32_t speed, uint8_t chipId);
// The speed that every chip reaches, taken when the one asked for does not work on the
// module's chip (known only from the first-stage loader, once the module has left its
// firmware: the session then goes on at this speed rather than failing).
inline constexpr uint32_t kFallbackSpeed = 115200;

}  // namespace engine
