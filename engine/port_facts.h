// What the host learns of the device behind a port besides its bytes: the USB serial
// adapter that carries it (vendor and product ids, names, serial number, kernel driver),
// and how far the port's latency was lowered when it opened.
//
// On Linux both come from the driver and from sysfs, whose files are read as untrusted
// input: bounded, with characters that a terminal would act on replaced, and ids that
// are not 4 hex digits refused. On Windows the adapter comes from the COM port's device
// in SetupAPI (its hardware id, description, maker and driver service; no serial
// number), and the latency is not known.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace engine {

// The USB device that carries a tty, as sysfs names it. Empty strings where the device
// does not say (many have no serial number).
struct UsbAdapter {
  std::string vendorId;      // "0403": 4 lowercase hex digits
  std::string productId;     // "6001"
  std::string product;       // "FT232R USB UART"
  std::string manufacturer;  // "FTDI"
  std::string serial;        // "A50285BI"
  std::string driver;        // the kernel driver of its interface: "ftdi_sio", "cp210x", "ch341", "cdc_acm"
};

enum class AdapterKind {
  kUsb,       // usb holds the adapter
  kNotUsb,    // a pseudo-terminal, a built-in UART, a virtual tty; why says which
  kNotKnown,  // no answer (Windows, sysfs unreadable or inconsistent); why says what failed
};

struct AdapterFacts {
  AdapterKind kind = AdapterKind::kNotKnown;
  UsbAdapter usb;
  std::string why;
};

// The adapter behind the terminal device at devicePath (/dev/ttyUSB0, a /dev/serial/by-id
// link, /dev/pts/3), found by walking the links from <sysfsRoot>/class/tty/<name> up to
// the USB device. sysfsRoot is "/sys" but for tests, which build a tree of their own.
AdapterFacts LookUpAdapter(const std::string& devicePath, const std::string& sysfsRoot = "/sys");

// The adapter that a Windows hardware id names ("FTDIBUS\COMPORT&VID_0403&PID_6001",
// "USB\VID_10C4&PID_EA60&REV_0100"): USB when it holds VID_ and PID_ with 4 hex digits
// each, with the names given; otherwise not a USB adapter ("ACPI\PNP0501").
AdapterFacts AdapterFromHardwareId(const std::string& hardwareId, const std::string& product,
                                   const std::string& manufacturer, const std::string& driver);

// A name that the system gives, as a terminal may show it: without the line end, every
// byte that is not printable ASCII replaced by '?', at most 128 characters.
std::string PrintableName(std::string text);

// The largest speed, in bit/s, of the USB serial chips that benches use, by their USB
// ids; nothing for an id not in the table (the port's own table then limits).
std::optional<uint32_t> AdapterLargestSpeed(const UsbAdapter& usb);
// The largest speed of the USB adapter behind the device at devicePath, by the table
// above; 0 when it is not known (no USB adapter, or one not in the table).
uint32_t AdapterLargestSpeedAt(const std::string& devicePath);

// One line for people: "USB 0403:6001 FTDI FT232R USB UART, serial A50285BI, driver
// ftdi_sio", "not a USB adapter (a pseudo-terminal)", "not known (...)".
std::string AdapterText(const AdapterFacts& facts);

// The driver's low-latency flag (TIOCSSERIAL, ASYNC_LOW_LATENCY) at the last open.
enum class LatencyFlag {
  kNotKnown,  // no open yet, or a system without the flag (Windows)
  kSet,       // this open set it; close clears it again
  kWasSet,    // it was on already
  kRefused,   // the driver has no such flag or refused it; why says how
};

// An adapter's latency timer in sysfs (FTDI: latency_timer, in milliseconds) at the last
// open.
enum class LatencyTimer {
  kNotKnown,     // no open yet, or Windows
  kNone,         // the device has no latency timer (not an FTDI adapter, a pseudo-terminal)
  kLowered,      // this open set it from foundMs to 1 ms; close puts foundMs back
  kWasLow,       // it was at 1 ms or below already
  kNotWritable,  // it stays at foundMs; why says why (usually: no permission)
  kUnreadable,   // the file holds no number of milliseconds; left alone
};

struct LatencyFacts {
  LatencyFlag flag = LatencyFlag::kNotKnown;
  LatencyTimer timer = LatencyTimer::kNotKnown;
  uint32_t foundMs = 0;  // the timer as found, where it has one
  std::string why;       // what the driver or sysfs said, for kRefused, kNotWritable, kUnreadable

  // Whether received bytes reach the host without waiting for the adapter: the flag is
  // on, or the timer is at 1 ms.
  bool Low() const {
    return flag == LatencyFlag::kSet || flag == LatencyFlag::kWasSet || timer == LatencyTimer::kLowered ||
           timer == LatencyTimer::kWasLow;
  }
};

// One line for people: "flag set; latency timer lowered from 16 ms to 1 ms", "not
// possible: the driver has no low-latency flag (...); no latency timer", "not known".
std::string LatencyText(const LatencyFacts& facts);

#ifndef _WIN32
// The latency timer file of the tty named ttyName (ttyUSB0) under sysfsRoot: found in its
// device's folder or in a folder above it, up to the USB device. Empty: it has none.
std::string FindLatencyTimer(const std::string& ttyName, const std::string& sysfsRoot = "/sys");
// What a latency timer file holds: a number of milliseconds from 0 to 255, or nothing.
std::optional<uint32_t> ReadLatencyTimer(const std::string& path);
// Writes ms into a latency timer file; false with why filled when it cannot be written.
bool WriteLatencyTimer(const std::string& path, uint32_t ms, std::string& why);
#endif

// The tty's name in sysfs for a device path: the last part of the path that its links
// lead to (/dev/serial/by-id/usb-FTDI... -> ttyUSB0).
std::string TtyName(const std::string& devicePath);

}  // namespace engine
