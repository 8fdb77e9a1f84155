// The camera's 'scpi' text: the process identifiers of its viewers, read by the agent. Every identifier
// read is a process identifier (greater than zero) and none comes twice; the identifiers written back as an
// 'scpi' text read back the same.
#include <set>
#include <string>

#include "CameraExtensionHost/CMIOObjectAccess.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto pids = parseStreamingClients(fuzzing::text(data, size));
    std::set<std::int32_t> seen;
    std::string joined;
    for (const auto pid : pids) {
        fuzzing::check(pid > 0, "a process identifier is greater than zero");
        fuzzing::check(seen.insert(pid).second, "no process identifier comes twice");
        joined += (joined.empty() ? "" : ",") + std::to_string(pid);
    }
    fuzzing::check(parseStreamingClients(joined) == pids, "the identifiers read back");
    return 0;
}
