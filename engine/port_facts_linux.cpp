// The adapter behind a tty and its latency timer, from sysfs. The kernel shows a tty as
// <root>/class/tty/<name>, a link into <root>/devices; its "device" link leads to the
// device that drives it: a usb-serial port (ttyUSB0, under the USB interface), the USB
// interface itself (ttyACM0), a platform or PnP device (ttyS0), or nothing (virtual
// terminals, ptmx). Above a USB interface sits the USB device, whose folder holds idVendor.
// Pseudo-terminals under /dev/pts have no entry at all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "port_facts.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

// sysfs attributes are short; a file that goes on is not one.
constexpr size_t kAttributeReadMax = 512;
// Folders walked up from a tty's device before giving up on finding its USB device; real
// trees need fewer than ten.
constexpr int kWalkMax = 24;

// The first kAttributeReadMax bytes of a regular file, or nothing. Opened without
// blocking, so that a FIFO in its place does not hang the lookup.
std::optional<std::string> ReadAttribute(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> text;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    char buffer[kAttributeReadMax];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got >= 0) text.emplace(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return text;
}

std::string NameIn(const fs::path& path) {
  const std::optional<std::string> text = ReadAttribute(path);
  return text ? PrintableName(*text) : "";
}

// A USB id: 4 hex digits and the line end, lowercase as the kernel writes them.
std::optional<std::string> UsbId(const fs::path& path) {
  std::optional<std::string> text = ReadAttribute(path);
  if (!text) return std::nullopt;
  if (text->ends_with('\n')) text->pop_back();
  if (text->size() != 4 || text->find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
  for (char& c : *text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The name of the driver bound to the device in folder: where its "driver" link leads.
std::string DriverOf(const fs::path& folder) {
  std::error_code error;
  const fs::path driver = fs::read_symlink(folder / "driver", error);
  return error ? "" : PrintableName(driver.filename().string());
}

bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// The folders from a tty's device up towards the root of the tree, the device's first;
// the walk ends at the first that holds idVendor (the USB device), which is last.
struct DeviceChain {
  std::vector<fs::path> folders;
  bool usb = false;  // the last folder is a USB device
  std::string why;   // when the device could not be followed
};

DeviceChain ChainOf(const std::string& ttyName, const std::string& sysfsRoot) {
  DeviceChain chain;
  const fs::path link = fs::path(sysfsRoot) / "class" / "tty" / ttyName / "device";
  std::error_code error;
  const fs::path root = fs::weakly_canonical(sysfsRoot, error);
  fs::path folder = fs::canonical(link, error);
  if (error) {
    chain.why = "cannot follow " + link.string() + ": " + error.message();
    return chain;
  }
  for (int depth = 0; depth < kWalkMax && folder != root && folder.has_relative_path(); ++depth) {
    chain.folders.push_back(folder);
    if (Exists(folder / "idVendor")) {
      chain.usb = true;
      return chain;
    }
    folder = folder.parent_path();
  }
  return chain;
}

}  // namespace

std::string TtyName(const std::string& devicePath) {
  std::error_code error;
  const fs::path resolved = fs::canonical(devicePath, error);
  return (error ? fs::path(devicePath) : resolved).filename().string();
}

AdapterFacts LookUpAdapter(const std::string& devicePath, const std::string& sysfsRoot) {
  AdapterFacts facts;
  std::error_code error;
  const fs::path resolved = fs::canonical(devicePath, error);
  const fs::path device = error ? fs::path(devicePath).lexically_normal() : resolved;
  if (device.parent_path() == "/dev/pts") {
    facts.kind = AdapterKind::kNotUsb;
    facts.why = "a pseudo-terminal";
    return facts;
  }
  const std::string name = device.filename().string();
  const fs::path tty = fs::path(sysfsRoot) / "class" / "tty" / name;
  if (name.empty() || !Exists(tty)) {
    facts.why = "no tty " + PrintableName(name) + " in " + (fs::path(sysfsRoot) / "class" / "tty").string();
    return facts;
  }
  if (!Exists(tty / "device")) {
    facts.kind = AdapterKind::kNotUsb;
    facts.why = "no device behind " + PrintableName(name) + ": a virtual tty";
    return facts;
  }
  const DeviceChain chain = ChainOf(name, sysfsRoot);
  if (chain.folders.empty()) {
    facts.why = chain.why;
    return facts;
  }
  if (!chain.usb) {
    // Since Linux 6.5 a UART's tty hangs off the serial core's own port and controller
    // devices (bus serial-base, drivers "port" and "ctrl"); the UART's driver is above.
    std::string driver;
    for (const fs::path& folder : chain.folders) {
      const fs::path link = fs::read_symlink(folder / "driver", error);
      if (error || link.string().find("/serial-base/") != std::string::npos) continue;
      driver = PrintableName(link.filename().string());
      break;
    }
    facts.kind = AdapterKind::kNotUsb;
    facts.why = "a built-in serial port" + (driver.empty() ? "" : ", driver " + driver);
    return facts;
  }
  const fs::path& usbDevice = chain.folders.back();
  const std::optional<std::string> vendor = UsbId(usbDevice / "idVendor");
  const std::optional<std::string> product = UsbId(usbDevice / "idProduct");
  if (!vendor || !product) {
    facts.why = (usbDevice / (vendor ? "idProduct" : "idVendor")).string() + " holds no USB id (4 hex digits)";
    return facts;
  }
  facts.kind = AdapterKind::kUsb;
  UsbAdapter& usb = facts.usb;
  usb.vendorId = *vendor;
  usb.productId = *product;
  usb.product = NameIn(usbDevice / "product");
  usb.manufacturer = NameIn(usbDevice / "manufacturer");
  usb.serial = NameIn(usbDevice / "serial");
  // The interface's driver is the kernel module's name (ch341, where its usb-serial port
  // says ch341-uart); a device bound without an interface below it has only its own.
  const size_t below = chain.folders.size() >= 2 ? chain.folders.size() - 2 : 0;
  usb.driver = DriverOf(chain.folders[below]);
  if (usb.driver.empty()) usb.driver = DriverOf(chain.folders.front());
  return facts;
}

std::string FindLatencyTimer(const std::string& ttyName, const std::string& sysfsRoot) {
  const DeviceChain chain = ChainOf(ttyName, sysfsRoot);
  if (!chain.usb) return "";
  // The folders below the USB device: the usb-serial port and its interface.
  for (size_t i = 0; i + 1 < chain.folders.size(); ++i) {
    const fs::path timer = chain.folders[i] / "latency_timer";
    if (Exists(timer)) return timer.string();
  }
  return "";
}

std::optional<uint32_t> ReadLatencyTimer(const std::string& path) {
  std::optional<std::string> text = ReadAttribute(path);
  if (!text) return std::nullopt;
  if (text->ends_with('\n')) text->pop_back();
  uint32_t ms = 0;
  const char* last = text->data() + text->size();
  const auto [end, error] = std::from_chars(text->data(), last, ms);
  if (text->empty() || error != std::errc() || end != last || ms > 255) return std::nullopt;
  return ms;
}

bool WriteLatencyTimer(const std::string& path, uint32_t ms, std::string& why) {
  // O_TRUNC as a shell's redirection: sysfs ignores it.
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    why = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  const std::string text = std::to_string(ms);
  bool written = false;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    why = path + " is not a sysfs attribute";
  } else if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    why = "cannot write " + path + ": " + std::strerror(errno);
  } else {
    written = true;
  }
  close(fd);
  return written;
}

}  // namespace engine
