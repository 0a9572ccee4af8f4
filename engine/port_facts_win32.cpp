// The adapter behind a COM port from SetupAPI: the present devices of the Ports class,
// the one whose PortName is the port's, and its hardware id, description, maker and
// driver service. Each property is read into a bounded buffer. The latency is not
// looked at on Windows.
#include <windows.h>
#include <setupapi.h>

#include <string>

#include "port_facts.h"

namespace engine {
namespace {

// The Ports (COM & LPT) device class.
constexpr GUID kPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// A device's string property (for a list, its first string); empty when it has none.
std::string Property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  char buffer[1024] = {};
  DWORD type = 0;
  if (!SetupDiGetDeviceRegistryPropertyA(set, &device, property, &type, reinterpret_cast<BYTE*>(buffer),
                                         sizeof buffer - 2, nullptr) ||
      (type != REG_SZ && type != REG_MULTI_SZ)) {
    return "";
  }
  return std::string(buffer);  // the buffer's last two bytes stay zero
}

// The PortName of a device of the Ports class ("COM5"); empty when it has none.
std::string PortNameOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
  const HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return "";
  char name[64] = {};
  DWORD size = sizeof name - 1;
  DWORD type = 0;
  const bool read = RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) ==
                        ERROR_SUCCESS && type == REG_SZ;
  RegCloseKey(key);
  return read ? std::string(name) : "";
}

}  // namespace

AdapterFacts LookUpAdapter(const std::string& devicePath, const std::string&) {
  // \\.\COM5 -> COM5
  const std::string port = devicePath.substr(devicePath.find_last_of("\\/") + 1);
  AdapterFacts facts;
  facts.why = "no device of the Ports class is " + PrintableName(port);
  const HDEVINFO set = SetupDiGetClassDevsA(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return facts;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    if (lstrcmpiA(PortNameOf(set, device).c_str(), port.c_str()) != 0) continue;
    facts = AdapterFromHardwareId(Property(set, device, SPDRP_HARDWAREID), Property(set, device, SPDRP_DEVICEDESC),
                                  Property(set, device, SPDRP_MFG), Property(set, device, SPDRP_SERVICE));
    break;
  }
  SetupDiDestroyDeviceInfoList(set);
  return facts;
}

}  // namespace engine
