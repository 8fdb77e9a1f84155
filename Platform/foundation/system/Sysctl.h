// The platform's sysctl interface over a table of kernel and hardware facts read from /proc, /sys and
// uname: sysctl() reads a value by its numeric key path (management information base name) and
// sysctlnametomib() resolves a dotted name to its key path, with the platform's errno behaviour: ENOENT
// for an unknown name or key path, ENOMEM for a buffer too short, EINVAL for a malformed request, EPERM
// for a write (nothing can be set). Known names: kern.ostype, kern.osrelease, kern.osrevision,
// kern.version, kern.hostname, kern.osversion, hw.machine, hw.model, hw.memsize, hw.availcpu and, where the
// kernel publishes a processor frequency, hw.cpufrequency. Strings carry their terminating zero byte;
// numbers are in the machine's byte order.
// Tests install a table of their own (ScopedSysctlTable).
// Threading: any thread; the system table is read afresh at each call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

inline constexpr int CTL_KERN = 1;
inline constexpr int CTL_HW = 6;
inline constexpr int KERN_OSTYPE = 1;
inline constexpr int KERN_OSRELEASE = 2;
inline constexpr int KERN_OSREV = 3;
inline constexpr int KERN_VERSION = 4;
inline constexpr int KERN_HOSTNAME = 10;
inline constexpr int KERN_OSVERSION = 65;
inline constexpr int HW_MACHINE = 1;
inline constexpr int HW_MODEL = 2;
inline constexpr int HW_CPU_FREQ = 15;
inline constexpr int HW_MEMSIZE = 24;
inline constexpr int HW_AVAILCPU = 25;
inline constexpr std::size_t CTL_MAXNAME = 12;

struct SysctlEntry {
    std::string name;
    std::vector<int> keyPath;
    std::vector<std::uint8_t> bytes;

    static SysctlEntry text(std::string name, std::vector<int> keyPath, const std::string& value);
    template <typename T>
    static SysctlEntry number(std::string name, std::vector<int> keyPath, T value) {
        std::vector<std::uint8_t> bytes(sizeof(T));
        __builtin_memcpy(bytes.data(), &value, sizeof(T));
        return {std::move(name), std::move(keyPath), std::move(bytes)};
    }
};
using SysctlTable = std::vector<SysctlEntry>;

// The facts of this machine.
SysctlTable systemSysctlTable();

// Replaces the system table with `table` for its lifetime (process-wide; tests only).
class ScopedSysctlTable {
  public:
    explicit ScopedSysctlTable(SysctlTable table);
    ~ScopedSysctlTable();
    ScopedSysctlTable(const ScopedSysctlTable&) = delete;
    ScopedSysctlTable& operator=(const ScopedSysctlTable&) = delete;

  private:
    std::optional<SysctlTable> previous_;
};

// oldp null: the value's size in *oldlenp. Otherwise copies the value when *oldlenp holds it (and sets
// *oldlenp to its size). Returns 0, or -1 with errno set.
int sysctl(const int* name, unsigned namelen, void* oldp, std::size_t* oldlenp, const void* newp,
           std::size_t newlen);
// Writes the key path of `name` into mibp (room for *sizep entries) and its length into *sizep.
int sysctlnametomib(const char* name, int* mibp, std::size_t* sizep);

}  // namespace platform
