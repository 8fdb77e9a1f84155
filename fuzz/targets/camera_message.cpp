// A peer's message on a camera socket, and the property value its text carries: a decoded message encodes
// to bytes that decode and encode to the same bytes.
#include "Platform/cmio/socket/CameraWire.h"
#include "fuzz/FuzzSupport.h"

using namespace cmiosocket;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Message message;
    try {
        message = decode(data, size);
    } catch (const CameraWireError&) {
        return 0;
    }
    const std::string bytes = encode(message);
    const auto again = decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    fuzzing::check(encode(again) == bytes, "a message reads back");
    try {
        (void)valueText(valueFrom(message.text));
    } catch (const CameraWireError&) {
    }
    return 0;
}
