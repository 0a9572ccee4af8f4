// dialog_driver MAROVALEFLASH.EXE COM IMAGE PICTURE.BMP: starts the native dialog and
// drives it as an operator would, from outside its process with window messages only:
// checks template 102 as built (controls, hidden ones, lists, size) and the program's
// resources, Start without an image, then a whole run on COM to "Success To Upload
// Flash..", with a picture of the dialog taken while it programs; then a second run
// and Close while it works. Exit code 0 when every check held. The dialog gets a copy of
// IMAGE at a neutral path of the prefix, so that the picture shows no machine's own.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "app/dialog_template.h"

namespace {

using namespace app;

constexpr int kBoxTextId = 0xFFFF;  // the text of a message box
const wchar_t* kDialogClass = L"#32770";

int failures = 0;

void Check(bool held, const std::string& what) {
  std::printf("%s %s\n", held ? "ok  " : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!held) ++failures;
}

std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  return narrow;
}

std::wstring Text(HWND window) {
  wchar_t text[512] = {};
  SendMessageW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
  return text;
}

std::wstring ItemText(HWND dialog, int id) { return Text(GetDlgItem(dialog, id)); }

LRESULT Send(HWND dialog, int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
  return SendMessageW(GetDlgItem(dialog, id), message, wParam, lParam);
}

// Waits up to seconds for a top-level dialog window with this caption to be shown
// (it exists before its initialisation has run).
HWND WaitForWindow(const wchar_t* caption, double seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    HWND window = FindWindowW(kDialogClass, caption);
    if (window != nullptr && IsWindowVisible(window)) return window;
    Sleep(100);
  }
  return nullptr;
}

void Press(HWND dialog, int id) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// Closes the application box with this text; false if none came within seconds.
bool AnswerBox(const std::wstring& text, double seconds) {
  HWND box = WaitForWindow(L"MarovaleFlash", seconds);
  if (box == nullptr) return false;
  const std::wstring said = ItemText(box, kBoxTextId);
  Check(said == text, "the box says \"" + Narrow(text) + "\" (it says \"" + Narrow(said) + "\")");
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  for (int i = 0; i < 50 && IsWindow(box); ++i) Sleep(100);
  return !IsWindow(box);
}

// The window as the screen shows it, as a 24-bit BMP file.
bool SavePicture(HWND window, const char* path) {
  RECT rect;
  GetWindowRect(window, &rect);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
  SelectObject(memory, old);
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biCompression = BI_RGB;
  const int row = (width * 3 + 3) / 4 * 4;
  std::vector<char> pixels(static_cast<size_t>(row) * height);
  GetDIBits(memory, bitmap, 0, height, pixels.data(), reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof header;
  file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(&file, sizeof file, 1, out) == 1 && std::fwrite(&header, sizeof header, 1, out) == 1 &&
                       std::fwrite(pixels.data(), 1, pixels.size(), out) == pixels.size();
  return std::fclose(out) == 0 && written;
}

void CheckTemplate(HWND dialog) {
  Check(Text(dialog) == L"MarovaleFlash 1.0.0.1", "caption");
  for (int id : {kIdStart, kIdClose, kIdBrowse, kIdComList, kIdImagePath, kIdStatus, kIdProgress, kIdSpeedList}) {
    Check(IsWindowVisible(GetDlgItem(dialog, id)) != 0, "control " + std::to_string(id) + " shown");
  }
  for (int id : {kIdHiddenEdit1004, kIdHiddenEdit1005, kIdHiddenEdit1006}) {
    HWND control = GetDlgItem(dialog, id);
    Check(control != nullptr && !IsWindowVisible(control), "control " + std::to_string(id) + " present and hidden");
  }
  // Every control where the template puts it: dialog units scaled by the base units
  // that the client area shows (MapDialogRect works only inside the dialog's process).
  const DialogTemplate& layout = MainDialogTemplate();
  RECT client;
  GetClientRect(dialog, &client);
  BaseUnits base = {0, 0};
  for (int units = 1; units < 64; ++units) {
    if (HorizontalPixels(layout.width, {units, 1}) == client.right) base.x = units;
    if (VerticalPixels(layout.height, {1, units}) == client.bottom) base.y = units;
  }
  Check(base.x > 0 && base.y > 0,
        "client area of " + std::to_string(layout.width) + " x " + std::to_string(layout.height) +
            " dialog units (" + std::to_string(client.right) + " x " + std::to_string(client.bottom) + " pixels)");
  for (const ControlTemplate& control : layout.controls) {
    if (control.id == kIdStatic) continue;
    HWND window = GetDlgItem(dialog, control.id);
    RECT rect;
    GetWindowRect(window, &rect);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    const PixelRect expected = ToPixels(control.rect, base);
    const bool combo = control.kind == ControlKind::kComboBox;  // its template height is the open list's
    const auto nearby = [](long a, int b) { return a - b <= 1 && b - a <= 1; };
    Check(nearby(rect.left, expected.x) && nearby(rect.top, expected.y) && nearby(rect.right - rect.left, expected.width) &&
              (combo || nearby(rect.bottom - rect.top, expected.height)),
          "control " + std::to_string(control.id) + " at its template place");
  }
  Check(Send(dialog, kIdComList, CB_GETCOUNT) == 255, "COM list of 255 entries");
  Check(Send(dialog, kIdComList, CB_GETCURSEL) == 0 && ItemText(dialog, kIdComList) == L"COM1", "COM1 selected");
  wchar_t last[16] = {};
  Send(dialog, kIdComList, CB_GETLBTEXT, 254, reinterpret_cast<LPARAM>(last));
  Check(std::wstring(last) == L"COM255", "last COM entry COM255");
  Check(Send(dialog, kIdSpeedList, CB_GETCOUNT) == 6, "speed list of 6 entries");
  Check(Send(dialog, kIdSpeedList, CB_GETCURSEL) == 4 && ItemText(dialog, kIdSpeedList) == L"57600",
        "57600 selected");
  Check(ItemText(dialog, kIdImagePath).empty() && ItemText(dialog, kIdStatus).empty(), "empty path and status");
}

// The program's resources besides the dialog: icon 128 at both sizes and the version
// block.
void CheckResources(const wchar_t* program) {
  HMODULE image = LoadLibraryExW(program, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  Check(image != nullptr, "the program's resources can be read");
  if (image == nullptr) return;
  for (int size : {32, 16}) {
    HANDLE icon = LoadImageW(image, MAKEINTRESOURCEW(128), IMAGE_ICON, size, size, 0);
    Check(icon != nullptr, "icon 128 at " + std::to_string(size) + " pixels");
    if (icon != nullptr) DestroyIcon(static_cast<HICON>(icon));
  }
  Check(FindResourceW(image, MAKEINTRESOURCEW(102), MAKEINTRESOURCEW(5)) != nullptr, "dialog template 102");
  FreeLibrary(image);

  std::vector<char> block(GetFileVersionInfoSizeW(program, nullptr));
  const bool read = !block.empty() && GetFileVersionInfoW(program, 0, static_cast<DWORD>(block.size()), block.data());
  Check(read, "version block");
  if (!read) return;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  Check(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed != nullptr &&
            fixed->dwFileVersionMS == 0x00010000 && fixed->dwFileVersionLS == 1 &&
            fixed->dwProductVersionMS == 0x00010000 && fixed->dwProductVersionLS == 1,
        "file and product version 1.0.0.1");
  const std::pair<const wchar_t*, const wchar_t*> strings[] = {
      {L"FileDescription", L"MarovaleFlash MFC Application"},
      {L"InternalName", L"MarovaleFlash"},
      {L"OriginalFilename", L"MarovaleFlash.EXE"},
      {L"ProductName", L"MarovaleFlash Application"},
  };
  for (const auto& [name, value] : strings) {
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040404B0\\") + name;
    wchar_t* text = nullptr;
    const bool found = VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&text), &length);
    Check(found && text != nullptr && std::wstring(text) == value, Narrow(name) + " \"" + Narrow(value) + "\"");
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: dialog_driver MAROVALEFLASH.EXE COMn IMAGE PICTURE.BMP\n");
    return 2;
  }
  const std::wstring com = argv[2];
  const std::wstring image = L"C:\\firmware\\gps-firmware.bin";
  const std::string picture = Narrow(argv[4]);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring command = L"\"" + std::wstring(argv[1]) + L"\"";
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "dialog_driver: cannot start the dialog (error %lu)\n", GetLastError());
    return 1;
  }
  HWND dialog = WaitForWindow(L"MarovaleFlash 1.0.0.1", 60);
  Check(dialog != nullptr, "the dialog appears");
  if (dialog == nullptr) {
    TerminateProcess(process.hProcess, 1);
    return 1;
  }
  CheckTemplate(dialog);
  CheckResources(argv[1]);
  CreateDirectoryW(L"C:\\firmware", nullptr);
  Check(CopyFileW(argv[3], image.c_str(), FALSE) != 0, "the image copied to " + Narrow(image));

  // Start without an image.
  Press(dialog, kIdStart);
  Check(AnswerBox(L"Pls select Bin file first.....", 10), "Start without an image is answered with a box");

  // A whole run on the module.
  const int comIndex = _wtoi(com.c_str() + 3) - 1;
  Send(dialog, kIdComList, CB_SETCURSEL, comIndex);
  SendMessageW(GetDlgItem(dialog, kIdImagePath), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(image.c_str()));
  Press(dialog, kIdStart);
  Sleep(300);
  Check(!IsWindowEnabled(GetDlgItem(dialog, kIdStart)) && !IsWindowEnabled(GetDlgItem(dialog, kIdComList)),
        "Start and the COM list disabled during the run");
  bool pictured = false;
  HWND box = nullptr;
  for (int i = 0; i < 1800 && box == nullptr; ++i) {
    const std::wstring progress = ItemText(dialog, kIdProgress);
    if (!pictured && progress.rfind(L"Programming..", 0) == 0 && _wtoi(progress.c_str() + 13) >= 10) {
      // Z: is the Linux root: a path there would show this machine's folders.
      Check(ItemText(dialog, kIdImagePath).rfind(L"Z:", 0) == std::wstring::npos,
            "the picture's image path is not on Z:");
      pictured = SavePicture(dialog, picture.c_str());
      Check(pictured, "picture during programming (" + Narrow(progress) + ") saved to " + picture);
    }
    box = FindWindowW(kDialogClass, L"MarovaleFlash");
    if (box == nullptr) Sleep(100);
  }
  Check(box != nullptr, "the run ends with a box");
  Check(ItemText(dialog, kIdStatus) == L"One AMD AM29LV800BB chip found", "identification in status line 1");
  Check(AnswerBox(L"Success To Upload Flash..", 5), "success box answered");
  Sleep(1500);
  Check(ItemText(dialog, kIdProgress) == L"Upload Complete", "Upload Complete in status line 2");
  Check(IsWindowEnabled(GetDlgItem(dialog, kIdStart)) && IsWindowEnabled(GetDlgItem(dialog, kIdBrowse)),
        "controls enabled again");

  // A second run, closed while it works: Close waits until the job has run to its end
  // (the module then holds the whole image again), and the program ends. Close goes in
  // as soon as the run is under way (Start disabled): the session's opening alone has
  // seconds of fixed waits, however quickly the module erases and programs. (Waiting for
  // a programming figure below 50 % missed it once the simulated module took a 64 KiB
  // image in well under the driver's 100 ms look.)
  Press(dialog, kIdStart);
  bool working = false;
  for (int i = 0; i < 50 && !working; ++i) {
    working = !IsWindowEnabled(GetDlgItem(dialog, kIdStart));
    if (!working) Sleep(100);
  }
  Check(working, "the second run is under way (Start disabled)");
  Press(dialog, kIdClose);
  Check(WaitForSingleObject(process.hProcess, 500) == WAIT_TIMEOUT, "Close waits for the running job");
  const bool ended = WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0;
  DWORD code = 99;
  GetExitCodeProcess(process.hProcess, &code);
  Check(ended && code == 0, "then the program ends with 0");
  if (!ended) TerminateProcess(process.hProcess, 1);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::printf("%d checks failed\n", failures);
  return failures == 0 ? 0 : 1;
}
