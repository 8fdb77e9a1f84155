#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "Platform/power/PowerSupplyReader.h"
#include "Platform/runtime/TaskEnvironment.h"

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

namespace {

// The power sources following a fake power-supply folder, in virtual time.
class FollowedPowerSuppliesTest : public PowerSupplyReaderTest {
  protected:
    void SetUp() override {
        supply("AC", {{"type", "Mains"}, {"online", "1"}});
        supply("BAT0", {{"type", "Battery"},
                        {"status", "Discharging"},
                        {"capacity", "80"},
                        {"time_to_empty_now", "7200"}});
        PowerTable table = readPowerSupplies(folder_);
        table.rootDomainProperties = runningRootDomainProperties();
        sources.install(std::move(table));
        observation = sources.addPowerSourceObserver(env.main(), [this] { ++changes; });
        sources.followPowerSupplies(folder_, env.pool(), &env.clock());
    }
    void set(const std::string& name, const char* attribute, const std::string& value) {
        std::ofstream(folder_ / name / attribute) << value << "\n";
    }
    std::optional<PlistValue> firstState() const {
        const PowerTable table = sources.table();
        if (!table.powerSourcesList || !table.powerSourcesList->asArray()) return std::nullopt;
        return table.powerSourcesList->asArray()->at(0).asDictionary()->at("Power Source State");
    }

    rt::TaskEnvironment env;
    PowerSources sources;
    std::optional<platform::Cancellable> observation;
    int changes = 0;
};

}  // namespace

TEST_F(FollowedPowerSuppliesTest, UnpluggingAndANewEstimateAreToldAfterOnePollAndNothingElseIs) {
    EXPECT_EQ(sources.table().timeRemainingEstimate, kTimeRemainingUnlimited);
    set("AC", "online", "0");
    env.advance(kPowerSupplyPollInterval - std::chrono::milliseconds(1));
    EXPECT_EQ(changes, 0);
    env.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(firstState(), PlistValue("Battery Power"));
    EXPECT_EQ(sources.table().timeRemainingEstimate, 7200.0);

    set("BAT0", "time_to_empty_now", "3600");
    env.advance(kPowerSupplyPollInterval);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(sources.table().timeRemainingEstimate, 3600.0);

    env.advance(kPowerSupplyPollInterval * 3);  // nothing changed: nothing told
    EXPECT_EQ(changes, 2);
    // The root domain is not the power supplies' to change.
    EXPECT_EQ(sources.table().rootDomainProperties, runningRootDomainProperties());

    sources.stopFollowingPowerSupplies();
    set("AC", "online", "1");
    env.advance(kPowerSupplyPollInterval * 2);
    EXPECT_EQ(changes, 2);
}
