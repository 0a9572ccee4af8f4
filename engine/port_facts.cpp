// The lines that front ends show for an adapter and for the latency of a port.
#include "port_facts.h"

namespace engine {

std::string AdapterText(const AdapterFacts& facts) {
  switch (facts.kind) {
    case AdapterKind::kUsb: {
      const UsbAdapter& usb = facts.usb;
      std::string text = "USB " + usb.vendorId + ":" + usb.productId;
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
  return (facts.Low() ? "" : "not possible: ") + flag + "; " + timer + why;
}

}  // namespace engine
