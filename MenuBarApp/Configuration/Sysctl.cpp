#include "MenuBarApp/Configuration/Sysctl.h"

#include <cerrno>

#include "Platform/foundation/system/Sysctl.h"
#include "Platform/foundation/url/PercentEncoding.h"

namespace {

// The highest errno value the C library knows (EHWPOISON on Linux).
constexpr int kLastPosixCode = 133;

[[noreturn]] void throwForErrno() {
    const int code = errno;
    if (code > 0 && code <= kLastPosixCode) throw Sysctl::Error::posixError(code);
    throw Sysctl::Error::unknown();
}

}  // namespace

const char* Sysctl::Error::what() const noexcept {
    switch (case_) {
        case Case::posixError:
            return "Sysctl.Error.posixError";
        case Case::unknown:
            return "Sysctl.Error.unknown";
        case Case::malformedUTF8:
            return "Sysctl.Error.malformedUTF8";
        case Case::invalidSize:
            return "Sysctl.Error.invalidSize";
    }
    return "Sysctl.Error";
}

std::vector<std::int8_t> Sysctl::data(const KeyPath& keys) {
    std::size_t size = 0;
    const unsigned count = static_cast<unsigned>(keys.size());
    if (platform::sysctl(keys.data(), count, nullptr, &size, nullptr, 0) != 0) throwForErrno();
    std::vector<std::int8_t> bytes(size, 0);
    if (platform::sysctl(keys.data(), count, bytes.data(), &size, nullptr, 0) != 0) throwForErrno();
    bytes.resize(size);
    return bytes;
}

Sysctl::KeyPath Sysctl::keys(const std::string& name) {
    KeyPath keys(platform::CTL_MAXNAME, 0);
    std::size_t count = keys.size();
    if (platform::sysctlnametomib(name.c_str(), keys.data(), &count) != 0) throwForErrno();
    keys.resize(count);
    return keys;
}

std::string Sysctl::string(const KeyPath& keys) {
    const auto bytes = data(keys);
    std::size_t length = 0;
    while (length < bytes.size() && bytes[length] != 0) ++length;
    std::string text(reinterpret_cast<const char*>(bytes.data()), length);
    if (!platform::isValidUtf8(text)) throw Error::malformedUTF8();
    return text;
}

std::string Sysctl::string(const std::string& name) {
    return string(keys(name));
}

std::string Sysctl::hostName() {
    return string(KeyPath{platform::CTL_KERN, platform::KERN_HOSTNAME});
}
std::string Sysctl::machine() {
    return string(KeyPath{platform::CTL_HW, platform::HW_MACHINE});
}
std::string Sysctl::model() {
    return string(KeyPath{platform::CTL_HW, platform::HW_MODEL});
}
std::int32_t Sysctl::activeCPUs() {
    return value<std::int32_t>(KeyPath{platform::CTL_HW, platform::HW_AVAILCPU});
}
std::string Sysctl::osRelease() {
    return string(KeyPath{platform::CTL_KERN, platform::KERN_OSRELEASE});
}
std::string Sysctl::osType() {
    return string(KeyPath{platform::CTL_KERN, platform::KERN_OSTYPE});
}
std::string Sysctl::osVersion() {
    return string(KeyPath{platform::CTL_KERN, platform::KERN_OSVERSION});
}
std::string Sysctl::version() {
    return string(KeyPath{platform::CTL_KERN, platform::KERN_VERSION});
}
std::int32_t Sysctl::osRev() {
    return value<std::int32_t>(KeyPath{platform::CTL_KERN, platform::KERN_OSREV});
}
std::int64_t Sysctl::cpuFreq() {
    return value<std::int64_t>(std::string("hw.cpufrequency"));
}
std::uint64_t Sysctl::memSize() {
    return value<std::uint64_t>(KeyPath{platform::CTL_HW, platform::HW_MEMSIZE});
}
