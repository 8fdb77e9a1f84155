/*
 * Turns a Message into the bytes of one datagram and back, and packs several encoded messages into
 * a batch. The table in fieldCount() drives both directions: encode() sizes its header from it,
 * and decodeFirst() refuses a message whose count differs. decode() wants exactly one message in
 * its input, while forEachMessage() also walks a batch, running decodeFirst() from one inner
 * message to the next. Property values travel separately, as JSON in a message's text.
 */
#include "Platform/cmio/socket/CameraWire.h"

#include <cstring>
#include <nlohmann/json.hpp>

namespace cmiosocket {

// Kind has a fixed underlying type, so casting an arbitrary byte to it is well defined; a value
// without a case falls out of the switch to nullopt.
std::optional<std::size_t> fieldCount(std::uint8_t kind) {
    switch (static_cast<Kind>(kind)) {
        case Kind::hello:
        case Kind::welcome:
        case Kind::busy:
        case Kind::batch:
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
    // For example, 0x0102 in 4 bytes is written as 02 01 00 00, whatever the byte order of the
    // machine.
    for (int i = 0; i < bytes; ++i) *at++ = static_cast<char>((value >> (8 * i)) & 0xFF);
    return at;
}
std::uint64_t getLE(const std::uint8_t* bytes, int count) {
    std::uint64_t value = 0;
    // Starts at the last byte, the most significant one, so that each shift makes room for the
    // next lower byte.
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}
}  // namespace

std::string encode(const Message& message) {
    const auto count = fieldCount(static_cast<std::uint8_t>(message.kind)).value_or(0);
    // A request has 6 fields, so its header takes 2 + 48 + 4 = 54 bytes and the text starts at
    // offset 54.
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

namespace {
constexpr std::size_t kBatchHeader = 2 + 4;  // kind, no fields, text length

// Reads the message at the start of `bytes` (`size` bytes or more); `length` becomes its size.
Message decodeFirst(const std::uint8_t* bytes, std::size_t size, std::size_t& length) {
    // Kind and count are read only after this check, and the fields and text length only after the
    // one against header.
    if (size < 2) throw CameraWireError("message shorter than its header");
    const auto count = fieldCount(bytes[0]);
    if (!count) throw CameraWireError("unknown message kind " + std::to_string(bytes[0]));
    if (bytes[1] != *count) throw CameraWireError("wrong field count for its kind");
    const std::size_t header = 2 + 8 * *count + 4;
    if (size < header) throw CameraWireError("message shorter than its fields");
    Message message;
    message.kind = static_cast<Kind>(bytes[0]);
    for (std::size_t i = 0; i < *count; ++i) message.fields[i] = getLE(bytes + 2 + 8 * i, 8);
    const std::uint64_t textSize = getLE(bytes + 2 + 8 * *count, 4);
    // Compared by subtraction, which cannot wrap because size is at least header here; the text is
    // copied only once its length is known to fit.
    if (textSize > size - header) throw CameraWireError("text longer than the message");
    message.text.assign(reinterpret_cast<const char*>(bytes + header), textSize);
    length = header + textSize;
    return message;
}
}  // namespace

Message decode(const std::uint8_t* bytes, std::size_t size) {
    if (size > kMaxMessage) throw CameraWireError("message too large");
    std::size_t length = 0;
    Message message = decodeFirst(bytes, size, length);
    // Bytes left over after the text are refused too, not ignored.
    if (length != size) throw CameraWireError("text length does not match the message");
    return message;
}

bool batchable(std::string_view encoded, bool withDescriptor) {
    if (withDescriptor || encoded.empty()) return false;
    const auto kind = static_cast<Kind>(encoded[0]);
    return kind != Kind::hello && kind != Kind::batch;
}

void beginBatch(std::string& out, std::size_t textSize) {
    if (kBatchHeader + textSize > kMaxMessage) throw CameraWireError("batch too large");
    // Cuts off an earlier batch but keeps the string's capacity, so a buffer used again seldom
    // allocates. The six bytes are then all overwritten.
    out.resize(kBatchHeader);
    out[0] = static_cast<char>(Kind::batch);
    out[1] = 0;
    putLE(out.data() + 2, textSize, 4);
}

void forEachMessage(const std::uint8_t* bytes, std::size_t size, const std::function<bool(Message&&)>& each) {
    // Empty input also takes this path, where decode() throws. The result of the callback does not
    // matter, as there is no second message to stop before.
    if (size == 0 || bytes[0] != static_cast<std::uint8_t>(Kind::batch)) {
        each(decode(bytes, size));
        return;
    }
    if (size > kMaxMessage) throw CameraWireError("message too large");
    // The size test comes first, so the count and length bytes are read only when they exist.
    if (size < kBatchHeader || bytes[1] != 0 || getLE(bytes + 2, 4) != size - kBatchHeader)
        throw CameraWireError("a malformed batch");
    const std::uint8_t* at = bytes + kBatchHeader;
    std::size_t left = size - kBatchHeader;
    if (left == 0) throw CameraWireError("an empty batch");
    // A busy (6 bytes) and a release (14 bytes) make a text of 20: left goes from 20 to 14 to 0. A
    // decoded message takes at least 6 bytes, so the loop ends.
    while (left > 0) {
        std::size_t length = 0;
        Message inner = decodeFirst(at, left, length);
        if (inner.kind == Kind::batch || inner.kind == Kind::hello)
            throw CameraWireError("a batch holding a hello or a batch");
        // The last field is the descriptor flag, index 7 for enqueue and 8 for frame. With the
        // flag at 0 such a message may be in a batch.
        if (carriesDescriptor(inner.kind) && inner.at(*fieldCount(static_cast<std::uint8_t>(inner.kind)) - 1))
            throw CameraWireError("a batch holding a message with a descriptor");
        at += length;
        left -= length;
        if (!each(std::move(inner))) return;
    }
}

// When a later message is malformed the exception passes through and the caller gets none of them,
// unlike with forEachMessage(), whose callback has already run for the earlier ones.
std::vector<Message> decodeAll(const std::uint8_t* bytes, std::size_t size) {
    std::vector<Message> messages;
    forEachMessage(bytes, size, [&](Message&& message) {
        messages.push_back(std::move(message));
        return true;
    });
    return messages;
}

std::string valueText(const platform::PlistValue& value) {
    return value.toJson().dump();
}

platform::PlistValue valueFrom(const std::string& text) {
    if (text.empty()) return {};
    // With exceptions turned off, the parser reports bad syntax as a discarded value, checked
    // next.
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) throw CameraWireError("a value that is not JSON");
    try {
        return platform::PlistValue::fromJson(json);
    } catch (const std::exception& error) {
        // Conversion errors are rethrown as CameraWireError, so a caller handles bad syntax and an
        // unacceptable value alike.
        throw CameraWireError(std::string("a value out of bounds: ") + error.what());
    }
}

}  // namespace cmiosocket
