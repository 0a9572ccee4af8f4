// Session opening time: the engine takes a module from NMEA to a running burner and
// back, and this prints how long each step of that took, beside the time the bytes
// need on the wire at the line rates. Against the in-process simulator in fast and in
// realtime mode, or against any module on a port (--port PATH).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "device_images.h"
#include "engine/engine.h"
#include "engine/session.h"
#include "engine/status_text.h"
#include "sim/module.h"
#include "wire_model.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// One session on the port: open, ask the burner's version, close. Returns false on failure.
bool RunSession(const char* label, const std::string& port, uint32_t nmea_speed) {
  char sentence[32] = "$PSRF105,583";
  engine::NmeaAddChecksum(sentence);
  engine::Engine engine;

  std::printf("%s: opening a session on %s (module speaks NMEA at %u bit/s)\n", label, port.c_str(), nmea_speed);
  auto start = Clock::now();
  int status = engine.SessionOpen(sentence, port.c_str(), nmea_speed, 115200);
  double open_seconds = Seconds(start);
  if (status != engine::kStatusOk) {
    std::printf("%s: session opening failed: %d \"%s\"\n", label, status, engine::StatusText(status));
    engine.ClosePort();
    return false;
  }
  std::printf("%s:   chip id 0x%02X, RF variant %u, GRF3w clock %u Hz, link at %u bit/s\n", label,
              engine.SessionChipId(), engine.SessionRfVariant(), engine.Grf3wClockHz(), engine.LineSpeed());
  char version[16] = "?";
  bool answered = engine.BurnerVersion(version, sizeof version) == engine::kStatusOk;
  std::printf("%s:   burner running, version %s\n", label, answered ? version : "(no answer)");
  start = Clock::now();
  status = engine.SessionClose();
  double close_seconds = Seconds(start);

  const double fixed = 4 * 0.5;  // two port openings and two switch-sentence pauses
  const double wire = bench::SessionUploadSeconds(115200);
  std::printf("%s:   session opened in %.2f s: %.2f s fixed waits, %.2f s the rest; the uploads and loader commands need %.2f s on the wire"
              " (%.2f x)\n",
              label, open_seconds, fixed, open_seconds - fixed, wire, (open_seconds - fixed) / wire);
  std::printf("%s:   session closed in %.3f s (status %d)\n", label, close_seconds, status);
  return answered && status == engine::kStatusOk;
}

bool RunSimulated(bool realtime) {
  sim::ModuleOptions options;
  options.realtime = realtime;
  options.trace_line_bytes = false;
  std::string error;
  auto module = sim::Module::Create(options, error);
  if (!module) {
    std::fprintf(stderr, "bench_session: %s\n", error.c_str());
    return false;
  }
  module->Start();
  return RunSession(realtime ? "realtime" : "fast", module->PortPath(), options.nmea_speed);
}

}  // namespace

int main(int argc, char** argv) {
  std::string port;
  uint32_t nmea_speed = 57600;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--port") && i + 1 < argc) {
      port = argv[++i];
    } else if (!std::strcmp(argv[i], "--nmea-speed") && i + 1 < argc) {
      nmea_speed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      std::fprintf(stderr,
                   "usage: bench_session [--port PATH [--nmea-speed BPS]]\n"
                   "  without --port: one session each against the simulator in fast and realtime mode\n");
      return 2;
    }
  }
  std::printf("images: first-stage loader %zu bytes, burner %zu bytes\n", kLoaderImage_length, kBurnerImage_length);
  bool ok = port.empty() ? RunSimulated(false) && RunSimulated(true) : RunSession("module", port, nmea_speed);
  return ok ? 0 : 1;
}
