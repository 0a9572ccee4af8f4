// Session opening and closing: taking a module from NMEA operation to a running
// flash burner at the final line speed, and ending that again.
//
// Opening: the switch sentence at the NMEA speed, the first-stage loader sent to the
// module's resident loader at 38400 bit/s, chip id, RF clock set-up where the chip
// needs it, the speed change, and the flash burner uploaded and started. Closing:
// the end-session command, after which the burner leaves the module through its
// exit sequence, and the port given back.
//
// One engine-wide session, used by one thread at a time; no lock. Operations return
// the status codes of status_text.h.
#pragma once

#include <cstdint>

#include "protocol.h"

namespace engine {

// The speed at which the module's firmware speaks NMEA; the front end stores it
// before each run.
extern uint32_t NmeaSpeed;
// The GRF3w RF clock in Hz; 0 means detect it. A detected value is kept here for the
// rest of the process, so later sessions skip the detection.
extern uint32_t Grf3wClockHz;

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

// Whether a session can run at this speed: the open port can take it and every chip
// has a divisor for it.
bool SessionSpeedUsable(uint32_t speed);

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

// Opens a session on the port of this number (see port_names.h), leaving the link at
// speed bit/s. sentence may be null (no switch sentence is sent). Returns 0, 100,
// 102, 103, 104 or 105. A failure after the port was taken leaves it open; PortClose
// gives it back.
int SessionOpen(const char* sentence, int portNumber, uint32_t speed);
// The same on a device path, for the command line and tests.
int SessionOpenPath(const char* sentence, const char* path, uint32_t speed);

// Ends the session: end-session command, port closed. When that exchange fails, the
// burner is brought back in step and asked again (see recovery.h), so that a lost or
// garbled frame earlier does not leave the module in the burner. 0, or 101 when no
// session is open.
int SessionClose();

// True from a successful SessionOpen until SessionClose.
bool SessionStarted();

// What the last SessionOpen learned from the first-stage loader (for the front ends'
// and tests' information): chip id, and the RF variant (0 when not read).
uint8_t SessionChipId();
uint8_t SessionRfVariant();
// The line speed of the burner phase that the last SessionOpen set: the speed asked
// for, or kFallbackSpeed when the module's chip does not reach it.
uint32_t SessionLineSpeed();

}  // namespace engine
