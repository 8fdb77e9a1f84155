#include "Platform/xpc/XPCWire.h"

#include <cstring>

#include "Platform/foundation/url/PercentEncoding.h"

namespace platform::xpcwire {
namespace {

enum Tag : std::uint8_t {
    tagNull = 0,
    tagFalse = 1,
    tagTrue = 2,
    tagInteger = 3,
    tagReal = 4,
    tagText = 5,
    tagBytes = 6,
    tagDate = 7,
    tagArray = 8,
    tagDictionary = 9,
};

class Writer {
  public:
    explicit Writer(std::string& out) : out_(out) {}
    void byte(std::uint8_t value) { out_.push_back(static_cast<char>(value)); }
    void u32(std::uint32_t value) { little(value); }
    void u64(std::uint64_t value) { little(value); }
    void length(std::size_t size) {
        if (size > kMaxFramePayload) throw XPCWireError("The value is too large to cross the connection.");
        u32(static_cast<std::uint32_t>(size));
    }
    void list(const std::vector<PlistValue>& values) {
        byte(tagArray);
        length(values.size());
        for (const auto& item : values) value(item, 1);
    }
    void text(const std::string& value) {
        length(value.size());
        out_.append(value);
    }
    void value(const PlistValue& value, int depth) {
        if (depth > kMaxValueDepth)
            throw XPCWireError("The value is nested too deeply to cross the connection.");
        switch (value.kind()) {
            case PlistValue::Kind::null:
                byte(tagNull);
                break;
            case PlistValue::Kind::boolean:
                byte(*value.asBool() ? tagTrue : tagFalse);
                break;
            case PlistValue::Kind::integer:
                byte(tagInteger);
                u64(static_cast<std::uint64_t>(*value.asInteger()));
                break;
            case PlistValue::Kind::real: {
                byte(tagReal);
                std::uint64_t bits;
                std::memcpy(&bits, value.asReal(), sizeof bits);
                u64(bits);
                break;
            }
            case PlistValue::Kind::text:
                byte(tagText);
                text(*value.asText());
                break;
            case PlistValue::Kind::bytes: {
                const auto& bytes = *value.asBytes();
                byte(tagBytes);
                length(bytes.size());
                out_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                break;
            }
            case PlistValue::Kind::date:
                byte(tagDate);
                u64(static_cast<std::uint64_t>(value.asDate()->time_since_epoch().count()));
                break;
            case PlistValue::Kind::array:
                byte(tagArray);
                length(value.asArray()->size());
                for (const auto& item : *value.asArray()) this->value(item, depth + 1);
                break;
            case PlistValue::Kind::dictionary:
                byte(tagDictionary);
                length(value.asDictionary()->size());
                for (const auto& [key, item] : *value.asDictionary()) {
                    text(key);
                    this->value(item, depth + 1);
                }
                break;
        }
        if (out_.size() > kMaxFramePayload + kHeaderSize) {
            throw XPCWireError("The message is larger than a connection carries.");
        }
    }

  private:
    // Little-endian, appended in one piece.
    template <typename Unsigned>
    void little(Unsigned value) {
        char bytes[sizeof(Unsigned)];
        for (std::size_t i = 0; i < sizeof(Unsigned); ++i) bytes[i] = static_cast<char>(value >> (8 * i));
        out_.append(bytes, sizeof bytes);
    }
    std::string& out_;
};

class Reader {
  public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool atEnd() const { return position_ == size_; }
    std::size_t left() const { return size_ - position_; }
    std::uint8_t byte() {
        need(1);
        return data_[position_++];
    }
    std::uint32_t u32() {
        need(4);
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= std::uint32_t{data_[position_++]} << (8 * i);
        return value;
    }
    std::uint64_t u64() {
        need(8);
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) value |= std::uint64_t{data_[position_++]} << (8 * i);
        return value;
    }
    // A count of items that take at least one byte each: never more than the bytes left.
    std::size_t count() {
        const std::size_t value = u32();
        if (value > left()) throw XPCWireError("malformed frame: a count passes the end of the frame");
        return value;
    }
    std::string text() {
        const std::size_t size = count();
        std::string value(reinterpret_cast<const char*>(data_ + position_), size);
        position_ += size;
        if (!isValidUtf8(value)) throw XPCWireError("malformed frame: a text is not valid UTF-8");
        return value;
    }
    PlistValue value(int depth) {
        if (depth > kMaxValueDepth) throw XPCWireError("malformed frame: values nested too deeply");
        switch (byte()) {
            case tagNull:
                return PlistValue();
            case tagFalse:
                return PlistValue(false);
            case tagTrue:
                return PlistValue(true);
            case tagInteger:
                return PlistValue(static_cast<std::int64_t>(u64()));
            case tagReal: {
                const std::uint64_t bits = u64();
                double real;
                std::memcpy(&real, &bits, sizeof real);
                return PlistValue(real);
            }
            case tagText:
                return PlistValue(text());
            case tagBytes: {
                const std::size_t size = count();
                PlistValue::Bytes bytes(data_ + position_, data_ + position_ + size);
                position_ += size;
                return PlistValue(std::move(bytes));
            }
            case tagDate:
                return PlistValue(PlistValue::Date(rt::Duration(static_cast<std::int64_t>(u64()))));
            case tagArray: {
                const std::size_t size = count();
                PlistValue::Array array;
                array.reserve(size);
                for (std::size_t i = 0; i < size; ++i) array.push_back(value(depth + 1));
                return PlistValue(std::move(array));
            }
            case tagDictionary: {
                const std::size_t size = count();
                PlistValue::Dictionary dictionary;
                for (std::size_t i = 0; i < size; ++i) {
                    std::string key = text();
                    PlistValue item = value(depth + 1);
                    if (!dictionary.emplace(std::move(key), std::move(item)).second) {
                        throw XPCWireError("malformed frame: a dictionary repeats a key");
                    }
                }
                return PlistValue(std::move(dictionary));
            }
            default:
                throw XPCWireError("malformed frame: unknown value tag");
        }
    }

  private:
    void need(std::size_t bytes) const {
        if (left() < bytes) throw XPCWireError("malformed frame: it ends inside a value");
    }
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

}  // namespace

std::string encodeFrame(const Frame& frame) {
    std::string out;
    out.reserve(64 + frame.text.size() + frame.domain.size());  // a small frame in one allocation
    out.resize(kHeaderSize);
    Writer writer(out);
    writer.byte(static_cast<std::uint8_t>(frame.kind));
    switch (frame.kind) {
        case FrameKind::hello:
            writer.text(frame.text);
            break;
        case FrameKind::accepted:
        case FrameKind::refused:
            break;
        case FrameKind::message:
            writer.u64(frame.id);
            writer.byte(frame.wantsReply ? 1 : 0);
            writer.text(frame.text);
            writer.list(frame.values);
            break;
        case FrameKind::reply:
            writer.u64(frame.id);
            writer.list(frame.values);
            break;
        case FrameKind::error:
            writer.u64(frame.id);
            writer.text(frame.domain);
            writer.u64(static_cast<std::uint64_t>(frame.code));
            writer.text(frame.text);
            break;
    }
    const std::size_t payload = out.size() - kHeaderSize;
    if (payload > kMaxFramePayload) throw XPCWireError("The message is larger than a connection carries.");
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>(payload >> (8 * i));
    return out;
}

Frame decodeFrame(const std::uint8_t* payload, std::size_t size) {
    Reader reader(payload, size);
    Frame frame;
    const std::uint8_t kind = reader.byte();
    if (kind < static_cast<std::uint8_t>(FrameKind::hello) ||
        kind > static_cast<std::uint8_t>(FrameKind::error)) {
        throw XPCWireError("malformed frame: unknown frame kind");
    }
    frame.kind = static_cast<FrameKind>(kind);
    auto values = [&] {
        PlistValue list = reader.value(0);
        if (!list.asArray()) throw XPCWireError("malformed frame: values are not a list");
        return std::move(*list.asArray());
    };
    switch (frame.kind) {
        case FrameKind::hello:
            frame.text = reader.text();
            break;
        case FrameKind::accepted:
        case FrameKind::refused:
            break;
        case FrameKind::message: {
            frame.id = reader.u64();
            const std::uint8_t flag = reader.byte();
            if (flag > 1) throw XPCWireError("malformed frame: bad reply flag");
            frame.wantsReply = flag == 1;
            frame.text = reader.text();
            frame.values = values();
            break;
        }
        case FrameKind::reply:
            frame.id = reader.u64();
            frame.values = values();
            break;
        case FrameKind::error:
            frame.id = reader.u64();
            frame.domain = reader.text();
            frame.code = static_cast<std::int64_t>(reader.u64());
            frame.text = reader.text();
            break;
    }
    if (!reader.atEnd()) throw XPCWireError("malformed frame: bytes after the end");
    return frame;
}

void FrameReader::checkHeader() const {
    if (buffer_.size() - start_ < kHeaderSize) return;
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < kHeaderSize; ++i) length |= std::uint32_t{buffer_[start_ + i]} << (8 * i);
    if (length > kMaxFramePayload) throw XPCWireError("oversized frame: the peer announced more than 1 MiB");
    if (length == 0) throw XPCWireError("malformed frame: empty payload");
}

void FrameReader::append(const std::uint8_t* bytes, std::size_t size) {
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    checkHeader();
}

std::optional<Frame> FrameReader::next() {
    if (buffer_.size() - start_ < kHeaderSize) return std::nullopt;
    checkHeader();
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < kHeaderSize; ++i) length |= std::uint32_t{buffer_[start_ + i]} << (8 * i);
    if (buffer_.size() - start_ - kHeaderSize < length) return std::nullopt;
    Frame frame = decodeFrame(buffer_.data() + start_ + kHeaderSize, length);
    start_ += kHeaderSize + length;
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ > 64 * 1024) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    return frame;
}

}  // namespace platform::xpcwire
