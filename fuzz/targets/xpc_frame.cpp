// A peer's bytes on an XPC socket: cut into frames in pieces of the sizes the input's first byte picks,
// each frame decoded; a decoded frame encodes to bytes that decode and encode to the same bytes (values are
// compared by their bytes, as a NaN is not equal to itself).
#include <algorithm>

#include "Platform/xpc/XPCWire.h"
#include "fuzz/FuzzSupport.h"

using namespace platform::xpcwire;

namespace {

void checkRoundTrip(const Frame& frame) {
    std::string bytes;
    try {
        bytes = encodeFrame(frame);
    } catch (const XPCWireError&) {
        return;  // too large to send again
    }
    const auto* payload = reinterpret_cast<const std::uint8_t*>(bytes.data()) + kHeaderSize;
    fuzzing::check(encodeFrame(decodeFrame(payload, bytes.size() - kHeaderSize)) == bytes,
                   "a frame reads back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    ++data, --size;
    try {
        checkRoundTrip(decodeFrame(data, size));
    } catch (const XPCWireError&) {
    }
    FrameReader reader;
    try {
        for (std::size_t at = 0; at < size; at += piece) {
            reader.append(data + at, std::min(piece, size - at));
            while (auto frame = reader.next()) checkRoundTrip(*frame);
        }
    } catch (const XPCWireError&) {
    }
    return 0;
}
