// busNameOwner: the unique name of the client that owns a well-known name on a D-Bus bus (the bus daemon's
// GetNameOwner), empty when nobody owns it or the bus does not answer.
// Threading: on the thread that uses `bus`, as every sd-bus call. Lifetime: returns a plain string.
#pragma once

#include <string>

typedef struct sd_bus sd_bus;  // as the sd-bus header declares it

namespace platform::logind {

std::string busNameOwner(sd_bus* bus, const char* name);

}  // namespace platform::logind
