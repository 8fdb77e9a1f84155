#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>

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

// What a Persisted<T> over stored JSON `text` reads, with `fallback` as its default.
template <typename T>
T readStored(const UserDefaults& store, const std::string& text, T fallback) {
    store.set("stored", PlistValue::Bytes(text.begin(), text.end()));
    return Persisted<T>(store, "stored", Persisted<T>::Default::value(fallback)).wrappedValue();
}

TEST_F(PersistedTest, NumbersOutsideTheAskedTypeAndWrongKindsInsideListsReadAsDefault) {
    for (const char* text : {"1e300", "-1e300", "9223372036854775808", "-9223372036854775809", "9.3e18",
                             "1.5", "true", "\"1\""}) {
        EXPECT_EQ(readStored<std::int64_t>(store(), text, 7), 7) << text;
    }
    EXPECT_EQ(readStored<std::int64_t>(store(), "9223372036854775807", 7), INT64_MAX);
    EXPECT_EQ(readStored<std::int64_t>(store(), "-9223372036854775808", 7), INT64_MIN);
    EXPECT_EQ(readStored<std::int64_t>(store(), "-4.0e3", 7), -4000);
    for (const char* text : {"18446744073709551616", "-1", "1e20"}) {
        EXPECT_EQ(readStored<std::uint64_t>(store(), text, 7u), 7u) << text;
    }
    EXPECT_EQ(readStored<std::uint64_t>(store(), "18446744073709551615", 7u), UINT64_MAX);
    EXPECT_EQ(readStored<std::int16_t>(store(), "40000", 7), 7);
    EXPECT_EQ(readStored<std::int16_t>(store(), "-32768", 7), -32768);
    EXPECT_EQ(readStored<float>(store(), "1e300", 7.0f), 7.0f);

    using Ints = std::vector<int>;
    for (const char* text : {"[1e300]", "[1.5]", "[true]", "[1,\"2\"]", "{\"a\":1}"}) {
        EXPECT_EQ(readStored<Ints>(store(), text, Ints{7}), Ints{7}) << text;
    }
    EXPECT_EQ(readStored<Ints>(store(), "[1, 2.0, -3]", Ints{7}), (Ints{1, 2, -3}));
    using Table = std::map<std::string, int>;
    EXPECT_EQ(readStored<Table>(store(), R"({"a":2.5})", Table{{"d", 7}}), (Table{{"d", 7}}));
    EXPECT_EQ(readStored<Table>(store(), R"({"a":2,"b":3})", Table{}), (Table{{"a", 2}, {"b", 3}}));
    using Nested = std::vector<std::vector<bool>>;
    EXPECT_EQ(readStored<Nested>(store(), "[[true],[0]]", Nested{}), Nested{});

    const rt::WallTime fallback(std::chrono::seconds(5));
    for (const char* text : {"1e300", "-1e300", "9e9"}) {
        EXPECT_EQ(readStored(store(), text, fallback), fallback) << text;
    }
    EXPECT_EQ(readStored(store(), "0", fallback), rt::WallTime(std::chrono::seconds(978307200)));
}

TEST_F(PersistedTest, FloatsAreStoredAsTheShortestTextThatReadsBack) {
    Persisted<float> single(store(), "f", Persisted<float>::Default::value(0));
    single.setWrappedValue(0.1f);
    EXPECT_EQ(storedText("f"), "0.1");
    EXPECT_EQ(single.wrappedValue(), 0.1f);
    single.setWrappedValue(16777217.0f);  // not a float: stored as the float it became
    EXPECT_EQ(storedText("f"), "16777216.0");
    single.setWrappedValue(std::numeric_limits<float>::infinity());
    EXPECT_EQ(storedText("f"), "16777216.0");

    Persisted<std::vector<float>> list(store(), "fs", Persisted<std::vector<float>>::Default::value({}));
    list.setWrappedValue({0.1f, 1.0f / 3});
    EXPECT_EQ(storedText("fs"), "[0.1,0.33333334]");
    EXPECT_EQ(list.wrappedValue(), (std::vector<float>{0.1f, 1.0f / 3}));

    Persisted<double> wide(store(), "d", Persisted<double>::Default::value(0));
    wide.setWrappedValue(double(0.1f));  // a double keeps every digit it has
    EXPECT_EQ(storedText("d"), "0.10000000149011612");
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
