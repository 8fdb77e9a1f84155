#include "Platform/foundation/system/Sysctl.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

namespace platform {
namespace {

std::mutex& tableMutex() {
    static std::mutex mutex;
    return mutex;
}
std::optional<SysctlTable>& installedTable() {
    static std::optional<SysctlTable> table;
    return table;
}

std::optional<std::string> firstLine(const char* path) {
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line)) return std::nullopt;
    while (!line.empty() && (line.back() == '\0' || line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    if (line.empty()) return std::nullopt;
    return line;
}

// The processor's highest frequency in hertz, from cpufreq or /proc/cpuinfo; absent when neither has one.
std::optional<std::int64_t> cpuFrequency() {
    if (auto khz = firstLine("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq")) {
        try {
            return static_cast<std::int64_t>(std::stoll(*khz)) * 1000;
        } catch (const std::exception&) {
        }
    }
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("cpu MHz", 0) != 0) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        try {
            return static_cast<std::int64_t>(std::stod(line.substr(colon + 1)) * 1e6);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The kernel release "6.1.0-13-amd64" as one number: major * 10000 + minor * 100 + patch.
std::int32_t releaseNumber(const std::string& release) {
    int major = 0, minor = 0, patch = 0;
    std::sscanf(release.c_str(), "%d.%d.%d", &major, &minor, &patch);
    return major * 10000 + minor * 100 + patch;
}

SysctlTable currentTable() {
    std::lock_guard lock(tableMutex());
    if (installedTable()) return *installedTable();
    return systemSysctlTable();
}

const SysctlEntry* findPath(const SysctlTable& table, const int* name, unsigned length) {
    for (const auto& entry : table) {
        if (entry.keyPath.size() == length && std::equal(entry.keyPath.begin(), entry.keyPath.end(), name)) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

SysctlEntry SysctlEntry::text(std::string name, std::vector<int> keyPath, const std::string& value) {
    std::vector<std::uint8_t> bytes(value.begin(), value.end());
    bytes.push_back(0);
    return {std::move(name), std::move(keyPath), std::move(bytes)};
}

SysctlTable systemSysctlTable() {
    SysctlTable table;
    struct utsname names {};
    if (::uname(&names) == 0) {
        table.push_back(SysctlEntry::text("kern.ostype", {CTL_KERN, KERN_OSTYPE}, names.sysname));
        table.push_back(SysctlEntry::text("kern.osrelease", {CTL_KERN, KERN_OSRELEASE}, names.release));
        table.push_back(
            SysctlEntry::number("kern.osrevision", {CTL_KERN, KERN_OSREV}, releaseNumber(names.release)));
        table.push_back(SysctlEntry::text("kern.hostname", {CTL_KERN, KERN_HOSTNAME}, names.nodename));
        table.push_back(SysctlEntry::text("kern.osversion", {CTL_KERN, KERN_OSVERSION}, names.version));
        table.push_back(SysctlEntry::text("hw.machine", {CTL_HW, HW_MACHINE}, names.machine));
        auto model = firstLine("/sys/devices/virtual/dmi/id/product_name");
        if (!model) model = firstLine("/sys/firmware/devicetree/base/model");
        table.push_back(SysctlEntry::text("hw.model", {CTL_HW, HW_MODEL}, model.value_or(names.machine)));
        const auto version = firstLine("/proc/version");
        table.push_back(
            SysctlEntry::text("kern.version", {CTL_KERN, KERN_VERSION},
                              version.value_or(std::string(names.sysname) + " " + names.version)));
    }
    struct sysinfo info {};
    if (::sysinfo(&info) == 0) {
        const std::uint64_t memory = static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
        table.push_back(SysctlEntry::number("hw.memsize", {CTL_HW, HW_MEMSIZE}, memory));
    }
    const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (processors > 0) {
        table.push_back(
            SysctlEntry::number("hw.availcpu", {CTL_HW, HW_AVAILCPU}, static_cast<std::int32_t>(processors)));
    }
    if (auto frequency = cpuFrequency()) {
        table.push_back(SysctlEntry::number("hw.cpufrequency", {CTL_HW, HW_CPU_FREQ}, *frequency));
    }
    return table;
}

ScopedSysctlTable::ScopedSysctlTable(SysctlTable table) {
    std::lock_guard lock(tableMutex());
    previous_ = std::move(installedTable());
    installedTable() = std::move(table);
}

ScopedSysctlTable::~ScopedSysctlTable() {
    std::lock_guard lock(tableMutex());
    installedTable() = std::move(previous_);
}

int sysctl(const int* name, unsigned namelen, void* oldp, std::size_t* oldlenp, const void* newp,
           std::size_t newlen) {
    if (name == nullptr || namelen < 2 || namelen > CTL_MAXNAME) {
        errno = EINVAL;
        return -1;
    }
    const SysctlTable table = currentTable();
    const SysctlEntry* entry = findPath(table, name, namelen);
    if (entry == nullptr) {
        errno = ENOENT;
        return -1;
    }
    if (newp != nullptr || newlen != 0) {
        errno = EPERM;
        return -1;
    }
    if (oldlenp == nullptr) {
        if (oldp == nullptr) return 0;
        errno = EINVAL;
        return -1;
    }
    if (oldp == nullptr) {
        *oldlenp = entry->bytes.size();
        return 0;
    }
    if (*oldlenp < entry->bytes.size()) {
        errno = ENOMEM;
        return -1;
    }
    std::memcpy(oldp, entry->bytes.data(), entry->bytes.size());
    *oldlenp = entry->bytes.size();
    return 0;
}

int sysctlnametomib(const char* name, int* mibp, std::size_t* sizep) {
    if (name == nullptr || mibp == nullptr || sizep == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const SysctlTable table = currentTable();
    for (const auto& entry : table) {
        if (entry.name != name) continue;
        if (*sizep < entry.keyPath.size()) {
            errno = ENOMEM;
            return -1;
        }
        std::copy(entry.keyPath.begin(), entry.keyPath.end(), mibp);
        *sizep = entry.keyPath.size();
        return 0;
    }
    errno = ENOENT;
    return -1;
}

}  // namespace platform
