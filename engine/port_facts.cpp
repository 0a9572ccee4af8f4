// The lines that front ends show for an adapter and for the latency of a port.
#include "port_facts.h"

#include <cctype>

namespace engine {
namespace {

// What is kept of a name: USB string descriptors hold at most 126 characters.
constexpr size_t kNameMax = 128;

// The 4 hex digits after key (VID_, PID_) in a hardware id, lowercase; empty if none.
std::string IdAfter(const std::string& upper, const std::string& key) {
  const size_t at = upper.find(key);
  // The length test guarantees four characters after the key: a hardware id ending in "VID_04"
  // gives an empty id, where substr alone would return the shorter "04".
  if (at == std::string::npos || upper.size() < at + key.size() + 4) return "";
  std::string id = upper.substr(at + key.size(), 4);
  // Uppercase digits suffice because the caller passes an uppercased string; only the first
  // occurrence of the key is looked at.
  if (id.find_first_not_of("0123456789ABCDEF") != std::string::npos) return "";
  // Lowercase is the form that sysfs lookups return and that the speed table is written in, so
  // "10C4" has to become "10c4" to match there.
  for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return id;
}

}  // namespace

// The comparison is exact and case-sensitive, and both ids must match: a known vendor with an
// unlisted product gives nothing, not the vendor's usual speed.
std::optional<uint32_t> AdapterLargestSpeed(const UsbAdapter& usb) {
  static constexpr struct {
    const char* vendorId;
    const char* productId;
    uint32_t largest;
  } kChips[] = {
      {"0403", "6001", 3'000'000},   // FTDI FT232R
      {"0403", "6015", 3'000'000},   // FTDI FT231X, FT230X
      {"0403", "6010", 12'000'000},  // FTDI FT2232H
      {"0403", "6011", 12'000'000},  // FTDI FT4232H
      {"0403", "6014", 12'000'000},  // FTDI FT232H
      {"10c4", "ea60", 921'600},     // Silicon Labs CP2102, CP2104
      {"1a86", "7523", 2'000'000},   // WCH CH340, CH341
      {"067b", "2303", 1'228'800},   // Prolific PL2303
  };
  for (const auto& chip : kChips) {
    if (usb.vendorId == chip.vendorId && usb.productId == chip.productId) return chip.largest;
  }
  return std::nullopt;
}

uint32_t AdapterLargestSpeedAt(const std::string& devicePath) {
  const AdapterFacts facts = LookUpAdapter(devicePath);
  if (facts.kind != AdapterKind::kUsb) return 0;
  return AdapterLargestSpeed(facts.usb).value_or(0);
}

std::string PrintableName(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // Trimming has to come before this loop, or a final line end would turn into '?'. Bytes from
  // 0x80 up are replaced whether char is signed (negative, so below 0x20) or unsigned (above
  // 0x7E).
  for (char& c : text) {
    if (c < 0x20 || c > 0x7E) c = '?';
  }
  if (text.size() > kNameMax) text = text.substr(0, kNameMax) + "...";
  return text;
}

AdapterFacts AdapterFromHardwareId(const std::string& hardwareId, const std::string& product,
                                   const std::string& manufacturer, const std::string& driver) {
  // The search runs on an uppercase copy, so "vid_0403" is found too, while the id as given is
  // kept for the text in why.
  std::string upper = hardwareId;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  AdapterFacts facts;
  facts.usb.vendorId = IdAfter(upper, "VID_");
  facts.usb.productId = IdAfter(upper, "PID_");
  if (facts.usb.vendorId.empty() || facts.usb.productId.empty()) {
    facts.kind = AdapterKind::kNotUsb;
    // Clears an id that was found alone, so that an adapter that is not USB never carries half a
    // pair.
    facts.usb = UsbAdapter{};
    facts.why = "hardware id " + PrintableName(hardwareId);
    return facts;
  }
  facts.kind = AdapterKind::kUsb;
  facts.usb.product = PrintableName(product);
  facts.usb.manufacturer = PrintableName(manufacturer);
  facts.usb.driver = PrintableName(driver);
  return facts;
}

std::string AdapterText(const AdapterFacts& facts) {
  switch (facts.kind) {
    case AdapterKind::kUsb: {
      const UsbAdapter& usb = facts.usb;
      std::string text = "USB " + usb.vendorId + ":" + usb.productId;
      // Empty names are skipped together with their space, so a device that gives neither name
      // reads "USB 0403:6001, driver ftdi_sio".
      for (const std::string* name : {&usb.manufacturer, &usb.product}) {
        if (!name->empty()) text += " " + *name;
      }
      if (!usb.serial.empty()) text += ", serial " + usb.serial;
      return text + ", driver " + (usb.driver.empty() ? "not known" : usb.driver);
    }
    case AdapterKind::kNotUsb: return "not a USB adapter (" + facts.why + ")";
    case AdapterKind::kNotKnown: break;
  }
  return facts.why.empty() ? "not known" : "not known (" + facts.why + ")";
}

std::string LatencyText(const LatencyFacts& facts) {
  // Only when both halves are unknown is the short answer given; with one known, the line below
  // still names the other as not known.
  if (facts.flag == LatencyFlag::kNotKnown && facts.timer == LatencyTimer::kNotKnown) return "not known";
  const std::string found = std::to_string(facts.foundMs) + " ms";
  std::string flag;
  switch (facts.flag) {
    case LatencyFlag::kSet: flag = "driver flag set"; break;
    case LatencyFlag::kWasSet: flag = "driver flag on already"; break;
    case LatencyFlag::kRefused: flag = "the driver has no low-latency flag"; break;
    case LatencyFlag::kNotKnown: flag = "driver flag not known"; break;
  }
  std::string timer;
  switch (facts.timer) {
    case LatencyTimer::kLowered: timer = "latency timer lowered from " + found + " to 1 ms"; break;
    case LatencyTimer::kWasLow: timer = "latency timer at " + found + " already"; break;
    case LatencyTimer::kNotWritable: timer = "latency timer stays at " + found; break;
    case LatencyTimer::kUnreadable: timer = "latency timer unreadable"; break;
    case LatencyTimer::kNone: timer = "no latency timer"; break;
    case LatencyTimer::kNotKnown: timer = "latency timer not known"; break;
  }
  const std::string why = facts.why.empty() ? "" : " (" + facts.why + ")";
  // One success is enough to drop the prefix: kRefused with kLowered from 16 gives "the driver has
  // no low-latency flag; latency timer lowered from 16 ms to 1 ms", followed by why in parentheses
  // if there is one.
  return (facts.Low() ? "" : "not possible: ") + flag + "; " + timer + why;
}

}  // namespace engine
