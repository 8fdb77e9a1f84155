#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "Platform/power/PowerSupplyReader.h"

namespace {

using platform::PlistValue;
using namespace platform::power;

class PowerSupplyReaderTest : public ::testing::Test {
  protected:
    PowerSupplyReaderTest() {
        char pattern[] = "/tmp/vur-power-XXXXXX";
        if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
    }
    ~PowerSupplyReaderTest() override { std::filesystem::remove_all(folder_); }

    void supply(const std::string& name, const std::map<std::string, std::string>& attributes) {
        std::filesystem::create_directories(folder_ / name);
        for (const auto& [key, value] : attributes) std::ofstream(folder_ / name / key) << value << "\n";
    }

    static PlistValue description(const char* state, std::optional<std::int64_t> capacity) {
        PlistValue::Dictionary entries{{"Power Source State", PlistValue(state)}};
        if (capacity) entries["Current Capacity"] = PlistValue(*capacity);
        return PlistValue(entries);
    }

    std::filesystem::path folder_;
};

TEST_F(PowerSupplyReaderTest, NoBatteryMeansUnlimitedTimeAndNoSourceList) {
    supply("AC", {{"type", "Mains"}, {"online", "1"}});
    const PowerTable table = readPowerSupplies(folder_);
    EXPECT_EQ(table.timeRemainingEstimate, kTimeRemainingUnlimited);
    EXPECT_FALSE(table.powerSourcesList);

    EXPECT_EQ(readPowerSupplies(folder_ / "missing").timeRemainingEstimate, kTimeRemainingUnlimited);
}

TEST_F(PowerSupplyReaderTest, DischargingBatteryIsOnBatteryWithItsChargeAndTimeToEmpty) {
    supply("AC", {{"type", "Mains"}, {"online", "0"}});
    supply(
        "BAT0",
        {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "57"}, {"time_to_empty_now", "5400"}});
    const PowerTable table = readPowerSupplies(folder_);
    ASSERT_TRUE(table.powerSourcesList);
    EXPECT_EQ(*table.powerSourcesList, PlistValue(PlistValue::Array{description("Battery Power", 57)}));
    EXPECT_EQ(table.timeRemainingEstimate, 5400.0);
}

TEST_F(PowerSupplyReaderTest, BatteryOnMainsIsOnMainsAndMalformedAttributesAreLeftOut) {
    supply("AC", {{"type", "Mains"}, {"online", "1"}});
    supply("BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "5x"}});
    supply("BAT1", {{"type", "Battery"}, {"status", "Charging"}, {"capacity", "90"}});
    const PowerTable table = readPowerSupplies(folder_);
    ASSERT_TRUE(table.powerSourcesList);
    EXPECT_EQ(*table.powerSourcesList, PlistValue(PlistValue::Array{description("AC Power", std::nullopt),
                                                                    description("AC Power", 90)}));
    EXPECT_EQ(table.timeRemainingEstimate, kTimeRemainingUnlimited);
}

TEST_F(PowerSupplyReaderTest, DischargingWithoutTimeToEmptyIsAnUnknownEstimate) {
    supply("BAT0", {{"type", "Battery"}, {"status", "Discharging"}});
    EXPECT_EQ(readPowerSupplies(folder_).timeRemainingEstimate, kTimeRemainingUnknown);
}

TEST_F(PowerSupplyReaderTest, OversizedOrNonFileAttributesAreNotRead) {
    supply("BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", std::string(5000, '7')}});
    std::filesystem::create_directories(folder_ / "odd" / "type");  // a folder where a file belongs
    const PowerTable table = readPowerSupplies(folder_);
    ASSERT_TRUE(table.powerSourcesList);
    EXPECT_EQ(*table.powerSourcesList,
              PlistValue(PlistValue::Array{description("Battery Power", std::nullopt)}));
}

}  // namespace
