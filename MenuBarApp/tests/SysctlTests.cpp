#include "MenuBarApp/Configuration/Sysctl.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "Platform/foundation/system/Sysctl.h"

namespace {

using platform::SysctlEntry;

platform::SysctlTable testTable() {
    return {
        SysctlEntry::text("kern.hostname", {1, 10}, "host"),
        SysctlEntry::number("hw.memsize", {6, 24}, std::uint64_t{1} << 34),
        SysctlEntry::number("hw.cpufrequency", {6, 15}, std::int64_t{2400000000}),
        SysctlEntry::number("hw.availcpu", {6, 25}, std::int32_t{8}),
        {"kern.broken", {1, 99}, {0xC3, 0x28, 0}},
        {"kern.unterminated", {1, 98}, {'a', 'b'}},
    };
}

TEST(Sysctl, ReadsTypedValuesByKeyPathAndName) {
    platform::ScopedSysctlTable table(testTable());
    EXPECT_EQ(Sysctl::hostName(), "host");
    EXPECT_EQ(Sysctl::memSize(), std::uint64_t{1} << 34);
    EXPECT_EQ(Sysctl::cpuFreq(), 2400000000);
    EXPECT_EQ(Sysctl::activeCPUs(), 8);
    EXPECT_EQ(Sysctl::keys("hw.cpufrequency"), (Sysctl::KeyPath{6, 15}));  // two entries, not twelve
    EXPECT_EQ(Sysctl::string("kern.hostname"), "host");
    EXPECT_EQ(Sysctl::data({1, 10}).size(), 5u);
    EXPECT_EQ(Sysctl::string(Sysctl::KeyPath{1, 98}), "ab");
}

TEST(Sysctl, FailuresCarryTheirCase) {
    platform::ScopedSysctlTable table(testTable());
    EXPECT_EQ(([] {
                  try {
                      Sysctl::data({1, 4242});
                  } catch (const Sysctl::Error& error) {
                      return error;
                  }
                  return Sysctl::Error::unknown();
              }()),
              Sysctl::Error::posixError(ENOENT));
    EXPECT_THROW(Sysctl::value<std::int32_t>(Sysctl::KeyPath{6, 24}), Sysctl::Error);
    try {
        Sysctl::value<std::int32_t>(Sysctl::KeyPath{6, 24});
    } catch (const Sysctl::Error& error) {
        EXPECT_EQ(error, Sysctl::Error::invalidSize());
    }
    try {
        Sysctl::string(Sysctl::KeyPath{1, 99});
        ADD_FAILURE() << "malformed text accepted";
    } catch (const Sysctl::Error& error) {
        EXPECT_EQ(error, Sysctl::Error::malformedUTF8());
    }
    try {
        Sysctl::keys("no.such.name");
        ADD_FAILURE() << "unknown name resolved";
    } catch (const Sysctl::Error& error) {
        EXPECT_EQ(error, Sysctl::Error::posixError(ENOENT));
    }
}

TEST(SysctlStandIn, FollowsThePlatformsErrnoRules) {
    platform::ScopedSysctlTable table(testTable());
    const int path[] = {1, 10};
    char buffer[2];
    std::size_t size = sizeof buffer;
    EXPECT_EQ(platform::sysctl(path, 2, buffer, &size, nullptr, 0), -1);
    EXPECT_EQ(errno, ENOMEM);
    int keys[1];
    std::size_t count = 1;
    EXPECT_EQ(platform::sysctlnametomib("hw.memsize", keys, &count), -1);
    EXPECT_EQ(errno, ENOMEM);
    const int value = 1;
    size = 0;
    EXPECT_EQ(platform::sysctl(path, 2, nullptr, &size, &value, sizeof value), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(platform::sysctl(path, 13, nullptr, &size, nullptr, 0), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST(SysctlStandIn, ReadsThisMachine) {
    EXPECT_EQ(Sysctl::osType(), "Linux");
    EXPECT_FALSE(Sysctl::osRelease().empty());
    EXPECT_FALSE(Sysctl::machine().empty());
    EXPECT_FALSE(Sysctl::hostName().empty());
    EXPECT_GT(Sysctl::activeCPUs(), 0);
    EXPECT_GT(Sysctl::memSize(), 0u);
    EXPECT_GT(Sysctl::osRev(), 0);
}

}  // namespace
