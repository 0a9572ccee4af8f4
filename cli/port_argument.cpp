/*
 * Turns the port as typed into a device path: a path passes through unchanged, while a number,
 * with or without COM in either case, is checked and looked up by the engine.
 */
#include "port_argument.h"

#include <cctype>

#include "engine/port_names.h"

namespace cli {
namespace {

#ifdef _WIN32
constexpr const char* kPathExample = "\\\\.\\COM17";
bool IsDevicePath(const std::string& text) { return text.starts_with("\\\\"); }
#else
constexpr const char* kPathExample = "/dev/ttyUSB0";
bool IsDevicePath(const std::string& text) { return text.starts_with('/'); }
#endif

}  // namespace

std::optional<std::string> ParsePortArgument(const std::string& text, std::string& error) {
  if (IsDevicePath(text)) return text;
  std::string digits = text;
  // The length test keeps the three reads inside the text and leaves a bare "COM" whole, so that
  // it fails the digit check below.
  if (digits.size() > 3 && std::toupper(static_cast<unsigned char>(digits[0])) == 'C' &&
      std::toupper(static_cast<unsigned char>(digits[1])) == 'O' &&
      std::toupper(static_cast<unsigned char>(digits[2])) == 'M') {
    digits = digits.substr(3);
  }
  int number = 0;
  // Leading zeros count towards the three digits: "017" is 17, "0017" is refused.
  bool valid = !digits.empty() && digits.size() <= 3;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) valid = false;
    number = number * 10 + (c - '0');
  }
  if (!valid || number < 1 || number > 255) {
    error = "unknown port \"" + text + "\": give COM1 to COM255 (or 1 to 255) or a device path such as " +
            kPathExample;
    return std::nullopt;
  }
  return engine::PortDevicePath(number);
}

}  // namespace cli
