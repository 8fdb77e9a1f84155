#include "Platform/foundation/process/ProcessInfo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

namespace platform {
namespace {

// `target`, read from the /proc link `link` of a process's executable, without the " (deleted)" the kernel
// appends once the file was removed or replaced, unless the executable really is named so.
std::string withoutDeletedMark(const std::string& link, std::string target) {
    constexpr std::string_view kMark = " (deleted)";
    if (!target.ends_with(kMark)) return target;
    struct stat executable {};
    struct stat named {};
    if (::stat(link.c_str(), &executable) == 0 && ::stat(target.c_str(), &named) == 0 &&
        executable.st_dev == named.st_dev && executable.st_ino == named.st_ino) {
        return target;
    }
    target.resize(target.size() - kMark.size());
    return target;
}

}  // namespace

std::string ProcessInfo::executablePath() {
    constexpr char kLink[] = "/proc/self/exe";
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t length = ::readlink(kLink, buffer.data(), buffer.size());
        if (length < 0) return {};
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return withoutDeletedMark(kLink, std::string(buffer.data(), std::size_t(length)));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string ProcessInfo::processName() {
    const std::string path = executablePath();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::int32_t ProcessInfo::processIdentifier() {
    return static_cast<std::int32_t>(::getpid());
}

std::string ProcessInfo::globallyUniqueString() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    unsigned char bytes[16];
    for (int i = 0; i < 16; i += 8) {
        const std::uint64_t word = generator();
        std::memcpy(bytes + i, &word, 8);
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // variant 1
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

std::optional<std::string> ProcessInfo::environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

int proc_pidpath(std::int32_t pid, void* buffer, std::uint32_t size) {
    if (pid <= 0) return 0;
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::vector<char> target(std::size_t(size) + 1);  // one more byte tells a path that does not fit
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length < 0) return errno == ENOENT || errno == ESRCH ? 0 : -1;
    if (static_cast<std::size_t>(length) >= target.size()) return 0;
    const std::string path = withoutDeletedMark(link, std::string(target.data(), std::size_t(length)));
    if (path.size() >= size) return 0;
    std::memcpy(buffer, path.data(), path.size());
    return static_cast<int>(path.size());
}

}  // namespace platform
