// A simulated module with the burner running and its flash open through an engine of
// its own, as the benchmarks that program it start.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "engine/session.h"
#include "sim/module.h"

namespace bench {

struct SimulatedFlash {
  std::unique_ptr<sim::Module> module;  // nullptr when it could not be made (said on stderr)
  engine::Engine engine;                 // the module's
  int status = engine::kStatusOk;       // of the session opening, then of the flash open
  bool session_open = false;
  engine::FlashDescriptorStorage storage;
  uint32_t chips = 0;
};

// Makes and starts the module (with the trace kept in memory or not), opens a session
// on its port with the burner at speed, and opens the flash at chip select 0.
inline void OpenSimulatedFlash(SimulatedFlash& flash, const sim::ModuleOptions& options, uint32_t speed,
                               bool trace_kept, const char* program) {
  std::string error;
  flash.module = sim::Module::Create(options, error);
  if (!flash.module) {
    std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    return;
  }
  if (!trace_kept) flash.module->trace().KeepInMemory(0);
  flash.module->Start();
  char sentence[32] = "$PSRF105,583";
  engine::NmeaAddChecksum(sentence);
  flash.status = flash.engine.SessionOpen(sentence, flash.module->PortPath().c_str(), options.nmea_speed, speed);
  flash.session_open = flash.status == engine::kStatusOk;
  if (flash.session_open) flash.status = flash.engine.FlashOpen(0, 0, flash.chips, flash.storage.descriptor);
}

}  // namespace bench
