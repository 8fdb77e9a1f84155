// XPCWire: the bytes that cross an XPC stand-in socket. Every frame is a 4-byte little-endian payload length
// followed by the payload; a payload is at most kMaxFramePayload bytes. A payload starts with its kind:
//   hello     the connecting side's first frame: the service name it asked for
//   accepted  the listener took the connection           refused   the listener turned it away
//   message   id, whether the sender waits for a reply, selector, arguments
//   reply     id, reply values (an empty reply answers a one-way message once it was delivered)
//   error     id, domain, code, text: the message with that id was not delivered
// Values are property-list values in a compact binary form with a depth limit; every count and length is
// checked against the bytes that are left before anything is allocated, so a peer's frame can never cost
// more than its own size. Everything a peer sends is outside input: decoding throws XPCWireError, never
// crashes.
// Threading: plain functions and values; a FrameReader is used by one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/foundation/PropertyList.h"

namespace platform::xpcwire {

inline constexpr std::size_t kMaxFramePayload = 1024 * 1024;
inline constexpr std::size_t kHeaderSize = 4;
inline constexpr int kMaxValueDepth = 64;

class XPCWireError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class FrameKind : std::uint8_t {
    hello = 1,
    accepted = 2,
    refused = 3,
    message = 4,
    reply = 5,
    error = 6
};

struct Frame {
    FrameKind kind = FrameKind::hello;
    std::uint64_t id = 0;
    bool wantsReply = false;
    std::string text;  // hello: service name; message: selector; error: message text
    std::string domain;
    std::int64_t code = 0;
    std::vector<PlistValue> values;
};

// The whole frame, header included. Throws XPCWireError when the payload would pass kMaxFramePayload.
std::string encodeFrame(const Frame& frame);
// Decodes one payload (without its header). Throws XPCWireError when it is malformed.
Frame decodeFrame(const std::uint8_t* payload, std::size_t size);

// Collects the bytes of a stream and cuts them into frame payloads.
class FrameReader {
  public:
    // Appends received bytes. Throws XPCWireError as soon as a header announces an oversized payload.
    void append(const std::uint8_t* bytes, std::size_t size);
    // The next complete payload, decoded, or absent when more bytes are needed. Throws XPCWireError.
    std::optional<Frame> next();

  private:
    void checkHeader() const;
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
};

}  // namespace platform::xpcwire
