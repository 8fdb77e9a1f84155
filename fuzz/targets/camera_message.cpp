// A peer's message on a camera socket, and the property value its text carries: a decoded message encodes
// to bytes that decode and encode to the same bytes; the messages of a batch that reads, batched again, give
// the same bytes.
#include "Platform/cmio/socket/CameraWire.h"
#include "fuzz/FuzzSupport.h"

using namespace cmiosocket;

namespace {

void checkBatch(const std::uint8_t* data, std::size_t size) {
    std::vector<Message> messages;
    try {
        messages = decodeAll(data, size);
    } catch (const CameraWireError&) {
        return;
    }
    std::string text;
    for (const auto& each : messages) {
        const std::string bytes = encode(each);
        fuzzing::check(batchable(bytes, false), "a batch holds only what a batch may");
        text += bytes;
    }
    std::string batch;
    beginBatch(batch, text.size());
    fuzzing::check(batch + text == std::string(reinterpret_cast<const char*>(data), size),
                   "a batch reads back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0 && data[0] == static_cast<std::uint8_t>(Kind::batch)) checkBatch(data, size);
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
