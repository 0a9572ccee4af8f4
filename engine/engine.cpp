/*
 * Forwards port opening and closing to port_, and unwinds a run in CloseAll.
 */
#include "engine.h"

#include "status_text.h"

namespace engine {

Status Engine::OpenPort(const char* path, uint32_t speed) { return port_.OpenPath(path, speed); }

Status Engine::OpenDevice(std::unique_ptr<PortDevice> device, uint32_t speed) {
  return port_.Attach(std::move(device), speed);
}

void Engine::ClosePort() { port_.Close(); }

void Engine::CloseAll() {
  FlashClose();
  // With a session open, SessionClose closes the port itself; only 101 leaves that to this line.
  if (SessionClose() == kStatusSessionNotStarted) port_.Close();
}

}  // namespace engine
