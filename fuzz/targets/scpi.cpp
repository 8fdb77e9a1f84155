// The camera's 'scpi' text: the process identifiers of its viewers, read by the agent.
#include <string>

#include "CameraExtensionHost/CMIOObjectAccess.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto pids = parseStreamingClients(fuzzing::text(data, size));
    std::string joined;
    for (const auto pid : pids) joined += (joined.empty() ? "" : ",") + std::to_string(pid);
    fuzzing::check(parseStreamingClients(joined) == pids, "the identifiers read back");
    return 0;
}
