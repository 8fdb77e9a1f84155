// A peer's bytes on an XPC socket: cut into frames in pieces of the sizes the input's first byte picks,
// each frame decoded; a decoded frame encodes and decodes to the same frame.
#include <algorithm>

#include "Platform/xpc/XPCWire.h"
#include "fuzz/FuzzSupport.h"

using namespace platform::xpcwire;

namespace {

bool sameFrame(const Frame& a, const Frame& b) {
    return a.kind == b.kind && a.id == b.id && a.wantsReply == b.wantsReply && a.text == b.text &&
           a.domain == b.domain && a.code == b.code && a.values == b.values;
}

void checkRoundTrip(const Frame& frame) {
    std::string bytes;
    try {
        bytes = encodeFrame(frame);
    } catch (const XPCWireError&) {
        return;  // too large to send again
    }
    const auto* payload = reinterpret_cast<const std::uint8_t*>(bytes.data()) + kHeaderSize;
    fuzzing::check(sameFrame(decodeFrame(payload, bytes.size() - kHeaderSize), frame), "a frame reads back");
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
