#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host_files.h"

namespace cli {
namespace {

// The exit code of the first interrupt, 0 before one came: 130 for Ctrl-C or
// Ctrl-Break, 143 (as SIGTERM) for the console's closing, log-off and shutdown.
std::atomic<int> interruptCode{0};
// What a second interrupt prints; set before the handler is installed.
std::string againText;

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    int none = 0;
    interruptCode.compare_exchange_strong(none, 143);
    // Windows ends the process as soon as this returns (and after a few seconds in any
    // case). This thread waits instead, while the run ends the exchange under way,
    // closes the flash, ends the session and the program returns from main, which ends
    // this thread too.
    Sleep(INFINITE);
    return TRUE;
  }
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  int none = 0;
  if (interruptCode.compare_exchange_strong(none, 130)) return TRUE;
  std::fputs(againText.c_str(), stderr);
  std::fflush(stderr);
  _exit(130);
}

std::string SystemMessage(DWORD code) {
  char text[256] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                      text, sizeof text, nullptr);
  std::string message(text, length);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "Windows error " + std::to_string(code) : message;
}

}  // namespace

bool AppendWhole(const std::string& path, const std::string& text, std::string& error) {
  // With only the append right, every write goes to the end of the file as one piece.
  const HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = SystemMessage(GetLastError());
    return false;
  }
  DWORD written = 0;
  const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  const DWORD writeError = GetLastError();
  const bool synced = FlushFileBuffers(file) != 0;
  CloseHandle(file);
  if (!ok || written != text.size()) {
    error = ok ? "short write" : SystemMessage(writeError);
    return false;
  }
  if (!synced) error = "not synced";
  return true;
}

bool OutputTarget(const std::string& path, std::string& target, std::string& error) {
  target = path;
  // Opened without access rights, following links; directories open only this way, and
  // device names (NUL, CON, COM1) open as character devices.
  const HANDLE found = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (found == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A new file (its folder shows when it is made); a link that leads nowhere is
    // replaced itself.
    if (code == ERROR_FILE_NOT_FOUND) return true;
    error = "cannot read into " + path + ": " + SystemMessage(code);
    return false;
  }
  const char* what = nullptr;
  BY_HANDLE_FILE_INFORMATION facts{};
  if (GetFileType(found) == FILE_TYPE_CHAR) {
    what = "a device";
  } else if (GetFileType(found) == FILE_TYPE_PIPE) {
    what = "a pipe";
  } else if (GetFileInformationByHandle(found, &facts) && (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    what = "a directory";
  }
  const DWORD attributes = GetFileAttributesA(path.c_str());
  char resolved[MAX_PATH + 8] = {};
  if (what == nullptr && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A symbolic link: the file that it leads to, as "\\?\C:\..." or "\\?\UNC\server\...".
    const DWORD length = GetFinalPathNameByHandleA(found, resolved, MAX_PATH, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    const std::string name(resolved, length > 0 && length < MAX_PATH ? length : 0);
    if (name.starts_with("\\\\?\\UNC\\")) {
      target = "\\\\" + name.substr(8);
    } else if (name.starts_with("\\\\?\\")) {
      target = name.substr(4);
    } else if (!name.empty()) {
      target = name;
    }
  }
  CloseHandle(found);
  if (what == nullptr) return true;
  error = path + " is " + what + ": read writes only into a regular file";
  return false;
}

std::string PortOpenProblem(const std::string& path) {
  const HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (port != INVALID_HANDLE_VALUE) {
    CloseHandle(port);
    return "";
  }
  const DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
    return path + ": no such device (is the module's adapter plugged in?)";
  }
  // Windows gives a COM port to one program at a time.
  if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) {
    return path + " is busy: another program has it open";
  }
  return path + ": " + SystemMessage(code);
}

PartialFile::PartialFile(const std::string& path) : path_(path) {
  // A name beside the real one that nothing else uses: the process id and a counter.
  for (unsigned attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temp_ = path + ".partial-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
    fd_ = _open(temp_.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd_ < 0 && errno != EEXIST) break;
  }
}

PartialFile::~PartialFile() {
  if (fd_ >= 0) _close(fd_);
  if (!kept_) DeleteFileA(temp_.c_str());
}

bool PartialFile::Ok() const { return fd_ >= 0; }

bool PartialFile::Write(const uint8_t* data, uint32_t length) {
  while (length > 0) {
    const int put = _write(fd_, data, length);
    if (put <= 0) return false;
    data += put;
    length -= static_cast<uint32_t>(put);
  }
  return true;
}

bool PartialFile::Keep() {
  if (_commit(fd_) != 0 || _close(fd_) != 0) return false;
  fd_ = -1;
  if (!MoveFileExA(temp_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    errno = EACCES;
    return false;
  }
  kept_ = true;
  return true;
}

void KeepRunningWithoutReaders() {
  // Windows has no SIGPIPE: a write into a pipe whose reader went away fails, and the
  // printing drops it.
}

InterruptGuard::InterruptGuard(const std::string& again) {
  interruptCode = 0;
  againText = again;
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

InterruptGuard::~InterruptGuard() { SetConsoleCtrlHandler(OnConsoleControl, FALSE); }

bool Interrupted() { return interruptCode != 0; }

int InterruptExitCode() { return interruptCode != 0 ? interruptCode.load() : 130; }

}  // namespace cli
