// sendForgedSignals: a hostile client of a test's bus that plays the login manager without owning its name:
// on a connection of its own it sends PrepareForSleep(true), PrepareForShutdown(true) and the fake session's
// PropertiesChanged (`Active` false, `LockedHint` true), each straight to every other client of the bus
// except the name's owner (addressed signals, which no match rule on the bus daemon filters), and returns
// once the daemon has taken them. False with `failure` set when the bus cannot be reached.
// Threading: any thread. Lifetime: the connection is closed before it returns.
#pragma once

#include <string>

namespace platform::session::testing {

bool sendForgedSignals(const std::string& busAddress, std::string* failure);

}  // namespace platform::session::testing
