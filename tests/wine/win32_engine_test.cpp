// The Windows build's engine and job on a COM port, worked as the dialog works them:
// through the default engine's described free functions and the job's described form.
// The Win32 port (open by number, exclusive use, the read rule through COMMTIMEOUTS,
// settings given back at close), a session through the packet link, and a whole flash
// job. Runs under Wine with the simulated module mapped to the COM port named by
// MAROVALE_TEST_PORT (see scripts/wine-with-sim).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/default_engine.h"
#include "engine/port_names.h"
#include "engine/session.h"
#include "engine/status_text.h"
#include "job/flash_job.h"
#include "tests/support/test_bytes.h"

namespace {

using Clock = std::chrono::steady_clock;

// The COM number that the simulated module sits on.
int ModulePort() {
  const char* name = std::getenv("MAROVALE_TEST_PORT");
  return name != nullptr && std::strncmp(name, "COM", 3) == 0 ? std::atoi(name + 3) : 0;
}

bool RunningUnderWine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string ComPath(int number) { return "\\\\.\\COM" + std::to_string(number); }

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Reads until a whole sentence is heard, for up to ten seconds. The firmware speaks
// every second, but after a session it first boots again, and a loaded machine running
// Wine and the simulator beside other tests can take several seconds for that.
bool HeardASentence(const std::string& heard) {
  const size_t start = heard.find("$GP");
  return start != std::string::npos && heard.find('\n', start) != std::string::npos;
}

std::string Listen() {
  std::string heard;
  uint8_t buffer[512];
  uint32_t done = 0;
  const auto start = Clock::now();
  while (!HeardASentence(heard) && heard.size() < 4096 && MillisecondsSince(start) < 10000) {
    if (!engine::PortRead(buffer, sizeof buffer, done)) break;
    heard.append(reinterpret_cast<const char*>(buffer), done);
  }
  return heard;
}

std::string SwitchSentence() {
  char sentence[32] = {};
  std::snprintf(sentence, sizeof sentence - engine::kNmeaTrailerSize, "%s", job::kSwitchSentence);
  engine::NmeaAddChecksum(sentence);
  return sentence;
}

class Win32Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = ModulePort();
    ASSERT_GT(port_, 0) << "MAROVALE_TEST_PORT must name the simulator's COM port";
  }
  void TearDown() override {
    engine::FlashClose();
    if (engine::SessionClose() != engine::kStatusOk) engine::PortClose();
  }
  int port_ = 0;
};

TEST_F(Win32Engine, OpensTheComPortByNumberAndHearsTheModule) {
  const auto start = Clock::now();
  ASSERT_EQ(engine::PortOpen(port_, 57600), 1);
  EXPECT_GE(MillisecondsSince(start), 500.0) << "an open settles for 500 ms";
  EXPECT_EQ(engine::PortSpeed(), 57600u);
  EXPECT_NE(Listen().find("$GP"), std::string::npos);

  // The device is ours alone while it is open. Windows gives a COM port to one handle
  // at a time; Wine does not enforce that for a device behind a Unix file, so there
  // the second open goes through (the README says so).
  const HANDLE other = CreateFileA(ComPath(port_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!RunningUnderWine()) {
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
  }
  if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  // The engine holds one port at a time.
  EXPECT_EQ(engine::PortOpen(port_, 57600), 0);
  EXPECT_EQ(engine::PortSetSpeed(57600), 1);
  engine::PortClose();

  // Numbers are taken modulo 256.
  ASSERT_EQ(engine::PortOpen(port_ + 256, 57600), 1);
  engine::PortClose();
}

TEST_F(Win32Engine, MissingPortsOpenNothing) {
  const int missing = port_ == 200 ? 201 : 200;  // no dosdevices entry for it
  EXPECT_EQ(engine::PortOpen(missing, 57600), 0);
  EXPECT_EQ(engine::PortOpen(0, 57600), 0);
  EXPECT_FALSE(engine::PortIsOpen());
  uint8_t byte = 0;
  uint32_t done = 7;
  EXPECT_EQ(engine::PortRead(&byte, 1, done), 0);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(engine::PortWrite(&byte, 1, done), 0);
  EXPECT_EQ(done, 0u);
  engine::PortClose();  // touches nothing
}

// Line settings through a handle of our own: applies apply (unless null), then reads
// what the port has.
DCB LineSettings(int number, const DCB* apply) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  const HANDLE handle = CreateFileA(ComPath(number).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(handle, INVALID_HANDLE_VALUE);
  if (handle == INVALID_HANDLE_VALUE) return dcb;
  if (apply != nullptr) {
    EXPECT_TRUE(SetCommState(handle, const_cast<DCB*>(apply)));
  }
  EXPECT_TRUE(GetCommState(handle, &dcb));
  CloseHandle(handle);
  return dcb;
}

TEST_F(Win32Engine, CloseGivesBackTheLineSettingsFoundAtOpen) {
  const DCB before = LineSettings(port_, nullptr);
  DCB odd = before;
  odd.BaudRate = 19200;
  odd.ByteSize = 7;
  odd.Parity = EVENPARITY;
  odd.StopBits = TWOSTOPBITS;
  const DCB found = LineSettings(port_, &odd);

  ASSERT_EQ(engine::PortOpen(port_, 57600), 1);
  ASSERT_EQ(engine::PortSetSpeed(38400), 1);
  engine::PortClose();

  const DCB after = LineSettings(port_, nullptr);
  LineSettings(port_, &before);
  EXPECT_EQ(after.BaudRate, 19200u);
  EXPECT_EQ(after.ByteSize, found.ByteSize);
  EXPECT_EQ(after.Parity, found.Parity);
  EXPECT_EQ(after.StopBits, found.StopBits);
}

TEST_F(Win32Engine, SessionThroughTheLinkAndTheReadRuleOnASilentLine) {
  const std::string sentence = SwitchSentence();
  engine::NmeaSpeed = 57600;
  ASSERT_EQ(engine::SessionOpen(sentence.c_str(), port_, job::kFinalSpeed), engine::kStatusOk);
  EXPECT_EQ(engine::PortSpeed(), job::kFinalSpeed);

  // The burner waits for a request and says nothing: a read of 10 bytes ends after
  // 2000 + 4 x 10 ms with nothing and succeeds.
  uint8_t buffer[10];
  uint32_t done = 99;
  const auto start = Clock::now();
  EXPECT_EQ(engine::PortRead(buffer, sizeof buffer, done), 1);
  const double waited = MillisecondsSince(start);
  EXPECT_EQ(done, 0u);
  EXPECT_GE(waited, 2000.0);
  EXPECT_LT(waited, 2600.0);

  engine::FlashDescriptorStorage storage;
  uint32_t chips = 0;
  ASSERT_EQ(engine::FlashOpen(0, 0, chips, storage.descriptor), engine::kStatusOk);
  EXPECT_EQ(chips, 1u);
  EXPECT_STREQ(storage.part_name, "AM29LV800BB");
  EXPECT_EQ(engine::FlashClose(), engine::kStatusOk);
  EXPECT_EQ(engine::SessionClose(), engine::kStatusOk);

  // The module is back in its NMEA firmware.
  ASSERT_EQ(engine::PortOpen(port_, 57600), 1);
  EXPECT_NE(Listen().find("$GP"), std::string::npos);
  engine::PortClose();
}

TEST_F(Win32Engine, FlashJobWritesAndVerifiesAnImage) {
  const std::vector<uint8_t> image = test_support::RandomBytes(20000, 13);
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "marovale-wine-job.bin";
  {
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(image.data(), 1, image.size(), file), image.size());
    std::fclose(file);
  }
  engine::Engine engine;
  job::CMyThread run(engine);
  ASSERT_TRUE(run.SetImagePath(path.string().c_str()));
  EXPECT_EQ(run.ImageSize.load(), image.size());
  job::JobOptions options;
  options.nmeaSpeed = 57600;
  run.SetOptions(options);
  run.SetPortPath(engine::PortDevicePath(port_));
  ASSERT_TRUE(run.Start());
  const auto start = Clock::now();
  while (run.IsRunning() && MillisecondsSince(start) < 120000) {
  }
  run.Stop();
  EXPECT_EQ(run.State(), job::kJobVerified);
  EXPECT_EQ(run.CrcMatched.load(), 1);
  EXPECT_EQ(run.BytesProgrammed.load(), image.size());
  std::filesystem::remove(path);
}

}  // namespace
