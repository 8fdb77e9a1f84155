// Sysctl: typed reads of kernel and hardware facts through the platform's sysctl interface: raw bytes,
// strings and fixed-size numbers, by numeric key path or by dotted name, and a few named readings.
// No state; every operation reads afresh and may throw Sysctl::Error.
// Threading: any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

class Sysctl {
  public:
    // A plain error, compared by case and value.
    class Error : public std::exception {
      public:
        enum class Case { posixError, unknown, malformedUTF8, invalidSize };

        static Error posixError(int code) { return Error(Case::posixError, code); }
        static Error unknown() { return Error(Case::unknown, 0); }
        static Error malformedUTF8() { return Error(Case::malformedUTF8, 0); }
        static Error invalidSize() { return Error(Case::invalidSize, 0); }

        Case errorCase() const { return case_; }
        // The POSIX code of posixError, 0 otherwise.
        int code() const { return code_; }
        const char* what() const noexcept override;
        bool operator==(const Error& other) const { return case_ == other.case_ && code_ == other.code_; }

      private:
        Error(Case errorCase, int code) : case_(errorCase), code_(code) {}
        Case case_;
        int code_;
    };

    using KeyPath = std::vector<std::int32_t>;

    static std::vector<std::int8_t> data(const KeyPath& keys);
    static KeyPath keys(const std::string& name);

    template <typename T>
    requires std::is_trivially_copyable_v<T>
    static T value(const KeyPath& keys) {
        const auto bytes = data(keys);
        if (bytes.size() != sizeof(T)) throw Error::invalidSize();
        T result;
        std::memcpy(&result, bytes.data(), sizeof(T));  // the bytes need not be aligned
        return result;
    }
    template <typename T>
    requires std::is_trivially_copyable_v<T>
    static T value(const std::string& name) { return value<T>(keys(name)); }

    // UTF-8 up to the first zero byte (the whole data when it holds none).
    static std::string string(const KeyPath& keys);
    static std::string string(const std::string& name);

    static std::string hostName();
    static std::string machine();
    static std::string model();
    static std::int32_t activeCPUs();
    static std::string osRelease();
    static std::string osType();
    static std::string osVersion();
    static std::string version();
    static std::int32_t osRev();
    static std::int64_t cpuFreq();
    static std::uint64_t memSize();
};
