#include "engine.h"

namespace engine {

Engine& DefaultEngine() {
  static Engine* const engine = new Engine;
  return *engine;
}

}  // namespace engine
