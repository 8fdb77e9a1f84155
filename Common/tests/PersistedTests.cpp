#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "Common/Persisted/BoundedValues.h"
#include "Common/Persisted/Persisted.h"
#include "Platform/tests/PlatformTestSupport.h"

using platform::PlistValue;
using platform::UserDefaults;

namespace {

// Records every value a publisher delivers.
template <typename T>
struct Recorder {
    explicit Recorder(platform::CurrentValueSubject<T> subject)
        : token(subject.sink([this](const T& value) { values.push_back(value); })) {}
    std::vector<T> values;
    platform::Cancellable token;
};

class PersistedTest : public testing::Test {
  protected:
    UserDefaults store() { return *UserDefaults::suite("persisted.tests"); }
    std::string storedText(const std::string& key) {
        const auto data = store().data(key);
        return data ? std::string(data->begin(), data->end()) : "<none>";
    }

    testsupport::PlatformSandbox sandbox;
};

TEST_F(PersistedTest, StoresJsonAsThePlatformEncoderWritesIt) {
    Persisted<int> count(store(), "count", Persisted<int>::Default::value(3));
    Persisted<std::string> path(store(), "path", Persisted<std::string>::Default::value(""));
    Persisted<std::vector<std::string>> list(store(), "list",
                                             Persisted<std::vector<std::string>>::Default::value({}));
    Persisted<PlistValue::Bytes> bytes(store(), "bytes", Persisted<PlistValue::Bytes>::Default::value({}));
    Persisted<rt::WallTime> date(store(), "date", Persisted<rt::WallTime>::Default::value({}));

    EXPECT_EQ(count.wrappedValue(), 3);
    count.setWrappedValue(7);
    path.setWrappedValue("a/b \"c\"");
    list.setWrappedValue({"x", "y"});
    bytes.setWrappedValue({0xFF, 0x00});
    date.setWrappedValue(rt::WallTime(std::chrono::seconds(978307200 + 10)));

    EXPECT_EQ(storedText("count"), "7");
    EXPECT_EQ(storedText("path"), R"("a\/b \"c\"")");
    EXPECT_EQ(storedText("list"), R"(["x","y"])");
    EXPECT_EQ(storedText("bytes"), R"("\/wA=")");
    EXPECT_EQ(storedText("date"), "10.0");

    Persisted<int> second(store(), "count",
                          Persisted<int>::Default::value(0));  // the same key, another wrapper
    EXPECT_EQ(second.wrappedValue(), 7);
    EXPECT_EQ(path.wrappedValue(), "a/b \"c\"");
    EXPECT_EQ(bytes.wrappedValue(), (PlistValue::Bytes{0xFF, 0x00}));
    EXPECT_EQ(date.wrappedValue(), rt::WallTime(std::chrono::seconds(978307200 + 10)));
}

TEST_F(PersistedTest, UnusableStoredValuesReadAsDefaultAndStay) {
    struct Case {
        const char* name;
        PlistValue stored;
    };
    const Case cases[] = {
        {"not JSON", PlistValue::Bytes{'{', 'x'}},
        {"wrong kind", PlistValue::Bytes{'"', '5', '"'}},
        {"fraction for an integer", PlistValue::Bytes{'1', '.', '5'}},
        {"not data", PlistValue(5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store().set("n", c.stored);
        Persisted<int> value(store(), "n", Persisted<int>::Default::value(42));
        Recorder<int> recorder(value.projectedValue());
        EXPECT_EQ(value.wrappedValue(), 42);
        EXPECT_EQ(recorder.values, std::vector<int>{42});
        EXPECT_EQ(store().object("n"), c.stored);
    }
}

TEST_F(PersistedTest, ValueWithoutJsonFormIsDroppedAndNotPublished) {
    Persisted<double> value(store(), "d", Persisted<double>::Default::value(1.0));
    Recorder<double> recorder(value.projectedValue());
    value.setWrappedValue(2.5);
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) value.setWrappedValue(bad);
    EXPECT_EQ(storedText("d"), "2.5");
    EXPECT_EQ(recorder.values,
              (std::vector<double>{1.0, 2.5}));  // current value at subscription, then the write

    value.modify([](double& v) { v *= 2; });
    EXPECT_EQ(value.wrappedValue(), 5.0);
    EXPECT_EQ(recorder.values.back(), 5.0);
}

TEST_F(PersistedTest, DefaultsComeFromInfoDictionaryValueOrClosureOnce) {
    const auto bundleFolder = sandbox.root() / "Some.app";
    std::filesystem::create_directories(bundleFolder / "Contents");
    std::ofstream(bundleFolder / "Contents" / "Info.json") << R"({"Limit": 9, "Name": "text"})";
    const auto bundle = *platform::Bundle::open(bundleFolder);

    EXPECT_EQ(
        Persisted<int>(store(), "a", Persisted<int>::Default::infoPlist("Limit", 1), bundle).defaultValue, 9);
    EXPECT_EQ(
        Persisted<int>(store(), "a", Persisted<int>::Default::infoPlist("Name", 1), bundle).defaultValue, 1);
    EXPECT_EQ(
        Persisted<int>(store(), "a", Persisted<int>::Default::infoPlist("Missing", 2), bundle).defaultValue,
        2);

    int calls = 0;
    Persisted<int> made(store(), "a", Persisted<int>::Default::closure([&] { return ++calls * 10; }));
    EXPECT_EQ(made.wrappedValue(), 10);
    EXPECT_EQ(made.wrappedValue(), 10);
    EXPECT_EQ(calls, 1);
}

TEST(BoundedValues, ClampedFollowsTheRange) {
    const ClosedRange<double> range{0, 10};
    EXPECT_EQ(clamped(-1.0, range), 0);
    EXPECT_EQ(clamped(11.0, range), 10);
    EXPECT_EQ(clamped(4.0, range), 4);
    EXPECT_TRUE(std::isnan(clamped(std::nan(""), range)));

    Clamped<int> value({0, 10}, 20);
    Recorder<int> recorder(value.projectedValue());
    EXPECT_EQ(value.wrappedValue(), 10);
    EXPECT_EQ(value.projectedValue().value(), 20);  // the default as passed, until the first write
    value.setWrappedValue(15);
    value.setWrappedValue(-3);
    value.setWrappedValue(8);
    value.modify([](int& v) { v += 5; });
    EXPECT_EQ(value.wrappedValue(), 10);
    EXPECT_EQ(recorder.values, (std::vector<int>{20, 10, 0, 8, 10}));
}

TEST(BoundedValues, ModuloRotatedTurnsIntoOneTurn) {
    const std::pair<double, double> cases[] = {{-30, 330}, {370, 10},   {720, 0},    {-360, 0},
                                               {360, 0},   {-1e-20, 0}, {45.5, 45.5}};
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(moduloRotated(in), out) << in;
        EXPECT_FALSE(std::signbit(moduloRotated(in))) << in;
    }
    EXPECT_TRUE(std::isnan(moduloRotated(std::numeric_limits<double>::infinity())));
    EXPECT_TRUE(std::isnan(moduloRotated(std::nan(""))));

    ModuloRotated<float> angle(-30.0f);
    EXPECT_EQ(angle.wrappedValue(), 330.0f);
    EXPECT_EQ(angle.projectedValue().value(), -30.0f);
    Recorder<float> recorder(angle.projectedValue());
    angle.modify([](float& v) { v += 60; });
    EXPECT_EQ(recorder.values, (std::vector<float>{-30.0f, 30.0f}));
}

TEST(BoundedValues, CopiesShareOnePublisherButNotTheValue) {
    Clamped<int> first({0, 10}, 5);
    Clamped<int> copy = first;
    Recorder<int> recorder(first.projectedValue());
    copy.setWrappedValue(7);
    EXPECT_EQ(first.wrappedValue(), 5);
    EXPECT_EQ(recorder.values, (std::vector<int>{5, 7}));
}

}  // namespace
