// FuzzScript: a fuzz input read front to back as a script: bytes, small or large numbers, fixed-size
// scalars and short texts; once the input is used up every read gives zeros (an empty text).
// Threading: one thread at a time. Lifetime: the input outlives the script.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace fuzzing {

class Script {
  public:
    Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool exhausted() const { return size_ == 0; }
    std::uint8_t byte() {
        if (size_ == 0) return 0;
        --size_;
        return *data_++;
    }
    // Mostly small numbers, sometimes any 64-bit one.
    std::uint64_t number() {
        const std::uint8_t head = byte();
        if (head < 0xF0) return head;
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) value = value << 8 | byte();
        return value;
    }
    // The next sizeof(T) bytes as they are.
    template <typename T>
    T scalar() {
        T value{};
        const std::size_t count = std::min(sizeof(T), size_);
        std::memcpy(&value, data_, count);
        data_ += count;
        size_ -= count;
        return value;
    }
    // A length byte (0xFF: two more bytes give it) and that many bytes, as far as the input goes.
    std::string text() {
        std::size_t length = byte();
        if (length == 0xFF) length = std::size_t{byte()} << 8 | byte();
        length = std::min(length, size_);
        std::string result(reinterpret_cast<const char*>(data_), length);
        data_ += length;
        size_ -= length;
        return result;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
};

}  // namespace fuzzing
