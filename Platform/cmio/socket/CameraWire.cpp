#include "Platform/cmio/socket/CameraWire.h"

#include <cstring>
#include <nlohmann/json.hpp>

namespace cmiosocket {

std::optional<std::size_t> fieldCount(std::uint8_t kind) {
    switch (static_cast<Kind>(kind)) {
        case Kind::hello:
        case Kind::welcome:
        case Kind::busy:
            return 0;
        case Kind::request:
            return 6;
        case Kind::enqueue:
            return 8;
        case Kind::release:
        case Kind::forget:
        case Kind::consumed:
        case Kind::released:
            return 1;
        case Kind::reply:
            return 2;
        case Kind::event:
            return 5;
        case Kind::frame:
            return 9;
        case Kind::scheduled:
            return 3;
    }
    return std::nullopt;
}

bool carriesDescriptor(Kind kind) {
    return kind == Kind::enqueue || kind == Kind::frame;
}

namespace {
// Writes `bytes` bytes of `value` at `at`, least significant first; the position after them.
char* putLE(char* at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) *at++ = static_cast<char>((value >> (8 * i)) & 0xFF);
    return at;
}
std::uint64_t getLE(const std::uint8_t* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}
}  // namespace

std::string encode(const Message& message) {
    const auto count = fieldCount(static_cast<std::uint8_t>(message.kind)).value_or(0);
    const std::size_t header = 2 + 8 * count + 4;
    if (header + message.text.size() > kMaxMessage) throw CameraWireError("message too large");
    std::string out(header + message.text.size(), '\0');
    char* at = out.data();
    *at++ = static_cast<char>(message.kind);
    *at++ = static_cast<char>(count);
    for (std::size_t i = 0; i < count; ++i) at = putLE(at, message.fields[i], 8);
    at = putLE(at, message.text.size(), 4);
    message.text.copy(at, message.text.size());
    return out;
}

Message decode(const std::uint8_t* bytes, std::size_t size) {
    if (size < 2) throw CameraWireError("message shorter than its header");
    if (size > kMaxMessage) throw CameraWireError("message too large");
    const auto count = fieldCount(bytes[0]);
    if (!count) throw CameraWireError("unknown message kind " + std::to_string(bytes[0]));
    if (bytes[1] != *count) throw CameraWireError("wrong field count for its kind");
    const std::size_t header = 2 + 8 * *count + 4;
    if (size < header) throw CameraWireError("message shorter than its fields");
    Message message;
    message.kind = static_cast<Kind>(bytes[0]);
    for (std::size_t i = 0; i < *count; ++i) message.fields[i] = getLE(bytes + 2 + 8 * i, 8);
    const std::uint64_t textSize = getLE(bytes + 2 + 8 * *count, 4);
    if (textSize != size - header) throw CameraWireError("text length does not match the message");
    message.text.assign(reinterpret_cast<const char*>(bytes + header), textSize);
    return message;
}

std::string valueText(const platform::PlistValue& value) {
    return value.toJson().dump();
}

platform::PlistValue valueFrom(const std::string& text) {
    if (text.empty()) return {};
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) throw CameraWireError("a value that is not JSON");
    try {
        return platform::PlistValue::fromJson(json);
    } catch (const std::exception& error) {
        throw CameraWireError(std::string("a value out of bounds: ") + error.what());
    }
}

}  // namespace cmiosocket
