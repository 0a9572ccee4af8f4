// The receiver's port on the module's UART, and the few system calls that the C library
// needs from a program without an operating system (its heap, its output).
#include <errno.h>
#include <stdint.h>
#include <sys/stat.h>

#include "firmware.h"

namespace firmware {
namespace {

constexpr uint32_t kUart = 0x80030000;
volatile uint16_t& Reg16(uint32_t address) { return *reinterpret_cast<volatile uint16_t*>(address); }

}  // namespace

void PortWrite(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    while (Reg16(kUart + 2) & 0x40) {
    }
    Reg16(kUart + 4) = static_cast<uint8_t>(text[i]);
  }
}

// One line up to its newline, without it; 0 when nothing waits.
size_t PortRead(char* line, size_t room) {
  size_t used = 0;
  while (used + 1 < room) {
    if (!(Reg16(kUart + 2) & 0x10)) {
      if (used == 0) return 0;
      continue;
    }
    const char c = static_cast<char>(Reg16(kUart + 6));
    if (c == '\n') break;
    if (c != '\r') line[used++] = c;
  }
  line[used] = '\0';
  return used;
}

}  // namespace firmware

extern "C" {
extern char __heap_start[], __heap_end[];

void* _sbrk(ptrdiff_t increment) {
  static char* top = __heap_start;
  if (increment > __heap_end - top) {
    errno = ENOMEM;
    return reinterpret_cast<void*>(-1);
  }
  char* old = top;
  top += increment;
  return old;
}

int _write(int, const char* text, int length) {
  firmware::PortWrite(text, static_cast<size_t>(length));
  return length;
}
int _read(int, char*, int) { return 0; }
int _close(int) { return -1; }
int _lseek(int, int, int) { return 0; }
int _isatty(int) { return 1; }
int _fstat(int, struct stat* status) {
  status->st_mode = S_IFCHR;
  return 0;
}
int _getpid() { return 1; }
int _kill(int, int) {
  errno = EINVAL;
  return -1;
}
void _exit(int) {
  for (;;) {
  }
}
}
