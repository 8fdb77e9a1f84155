// The hostile modes of the xpc-ping peer program, each a real process against a service:
//   nsImpostor: connects, enters a user and pid namespace of its own, starts the allowed executable in it
//       and writes the hello stamped with that process's pid (SCM_CREDENTIALS, allowed to it there).
//   helloFlood: connects and says hello again and again until its standard input ends.
// Threading: each runs on the program's main thread (the flood also on one thread of its own).
// Lifetime: helloFlood returns the program's exit status; nsImpostor ends the process itself (no exit-time
// checks run inside its namespaces).
#pragma once

#include <string>

namespace xpcping {

// Prints "accepted", "refused" or "closed" (the service's answer), or "unsupported <why>" when this machine
// gives no unprivileged user and pid namespaces.
[[noreturn]] void nsImpostor(const std::string& service, const std::string& allowedExecutable);
// Prints "flooding" once the first hello went out, then "sent <count>" when its input ends.
int helloFlood(const std::string& service);

}  // namespace xpcping
