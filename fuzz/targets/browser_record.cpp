// A record on the browser channel between the browser process and a renderer helper (typed value trees):
// a decoded record encodes to bytes that decode and encode to the same bytes.
#include <string>
#include <vector>

#include "Platform/cef/process/ChannelRecord.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    cef_process::Record record;
    std::string error;
    if (!cef_process::Decode(data, size, record, error)) return 0;
    std::vector<unsigned char> bytes;
    fuzzing::check(cef_process::Encode(record, bytes, error), "a decoded record encodes");
    cef_process::Record again;
    fuzzing::check(cef_process::Decode(bytes.data(), bytes.size(), again, error),
                   "an encoded record decodes");
    std::vector<unsigned char> bytesAgain;
    fuzzing::check(cef_process::Encode(again, bytesAgain, error) && bytesAgain == bytes,
                   "a record reads back");
    return 0;
}
