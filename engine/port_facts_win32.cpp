// On Windows the adapter behind a COM port is not looked up: the port is a number that
// the system hands out, and the engine asks nothing more of it.
#include "port_facts.h"

namespace engine {

AdapterFacts LookUpAdapter(const std::string&, const std::string&) { return AdapterFacts{}; }

}  // namespace engine
