// CameraWire: the messages that cross a camera socket between the camera extension process and a host
// process. The socket keeps message boundaries (SOCK_SEQPACKET); one message is
//   kind (1 byte), field count (1 byte), that many 64-bit little-endian numbers, text length (4 bytes),
//   the text (a property value or the device tree in JSON form, or nothing)
// and at most one file descriptor rides along (SCM_RIGHTS) where the kind allows one. A batch carries several
// such messages in one datagram (its text is their encodings one after another), so the messages one turn of
// a sender writes wake the peer once; none of them carries a descriptor, is a hello or a batch. Each kind has
// a fixed number of fields (see the table in CameraWire.cpp), the whole message is at most kMaxMessage bytes
// and the text is at most what is left: everything a peer sends is outside input, and decode() refuses what
// does not fit with CameraWireError before anything proportional to it is allocated. Threading: plain
// functions and values.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/foundation/PropertyList.h"

namespace cmiosocket {

inline constexpr std::size_t kMaxMessage = 256 * 1024;
inline constexpr std::size_t kMaxFields = 12;

class CameraWireError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What a message is; the fields of each kind in order.
enum class Kind : std::uint8_t {
    // host -> extension
    hello = 1,    // (none)                          the host's first message
    request = 2,  // id, op, object, selector, scope, element; text: value for set
    enqueue = 3,  // stream, buffer, width, height, format, pts value, pts scale, fd attached
    release = 4,  // frame                            the host is done with a delivered frame
    forget = 5,   // buffer                           the sender no longer refers to this buffer id
    // extension -> host
    welcome = 10,    // (none); text: the device tree
    reply = 11,      // id, status; text: value
    event = 12,      // object, selector, scope, element, has value; text: value
    frame = 13,      // stream, frame, buffer, width, height, format, pts value, pts scale, fd attached
    consumed = 14,   // stream                           the oldest queued sink buffer was taken
    released = 15,   // buffer                           the extension holds no more of this buffer
    scheduled = 16,  // stream, sequence number, host time in nanoseconds
    busy = 17,       // (none)                           in place of a welcome: every host it serves is kept
    // either way
    batch = 18,  // (none); text: whole messages one after another
};

enum class Op : std::uint8_t {
    has = 1,
    settable = 2,
    size = 3,
    get = 4,
    set = 5,
    subscribe = 6,
    unsubscribe = 7,
    copyQueue = 8,
    start = 9,
    stop = 10,
};

struct Message {
    Kind kind = Kind::hello;
    std::array<std::uint64_t, kMaxFields> fields{};
    std::string text;

    // Sets the first fields in order.
    void set(std::initializer_list<std::uint64_t> values) {
        std::size_t i = 0;
        for (const auto value : values) fields[i++] = value;
    }
    std::uint64_t at(std::size_t index) const { return fields[index]; }
    std::uint32_t u32(std::size_t index) const { return static_cast<std::uint32_t>(fields[index]); }
};

// The number of fields of `kind`; absent for a kind that does not exist.
std::optional<std::size_t> fieldCount(std::uint8_t kind);
// Whether a message of `kind` may carry a descriptor (then its last field says whether it does).
bool carriesDescriptor(Kind kind);

// Throws CameraWireError when the text would pass kMaxMessage.
std::string encode(const Message& message);
// Throws CameraWireError for a malformed message.
Message decode(const std::uint8_t* bytes, std::size_t size);

// Whether an encoded message may travel in a batch: no descriptor rides with it, and it is no hello (a
// listener judges a first message by itself) and no batch.
bool batchable(std::string_view encoded, bool withDescriptor);
// Makes `out` the header of a batch whose messages take `textSize` bytes; append their encodings after it.
// Throws CameraWireError when the batch would pass kMaxMessage.
void beginBatch(std::string& out, std::size_t textSize);
// Hands each message of a datagram to `each`, in order: the message itself, or each of a batch's. Throws
// CameraWireError for a malformed datagram or a malformed or misplaced message in a batch; `each` has run
// for the messages before it. `each` returns false to stop.
void forEachMessage(const std::uint8_t* bytes, std::size_t size, const std::function<bool(Message&&)>& each);
// The messages of a datagram, as forEachMessage finds them.
std::vector<Message> decodeAll(const std::uint8_t* bytes, std::size_t size);

// Values as texts: a property-list value in JSON form (empty text: no value). fromText throws
// CameraWireError for a text that is not one.
std::string valueText(const platform::PlistValue& value);
platform::PlistValue valueFrom(const std::string& text);

}  // namespace cmiosocket
