// The remote-control state's JSON form (compact, strict, bounded), the web-application catalogue, the two
// XPC interfaces' selectors and type encodings, the exported object without a delegate, and the link's
// queue of hot-key operations.
#include <set>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "Common/XPC/XPCBaseProtocol.h"
#include "MenuBarApp/RemoteControl/DecodingError.h"
#include "MenuBarApp/RemoteControl/RemoteControlLink.h"
#include "MenuBarApp/RemoteControl/RemoteControlProtocols.h"
#include "MenuBarApp/RemoteControl/RemoteControlState.h"
#include "MenuBarApp/RemoteControl/VistrelMenuBarProxy.h"
#include "MenuBarApp/tests/RemoteControlTestSupport.h"
#include "Platform/runtime/Sleep.h"

using Recorder = RemoteControlState::ScreenRecorderState;
using WebApp::WebAppType;

namespace {

// The raw-string pieces join into one line without spaces, its keys in the encoder's order,
// because the first test compares the text byte for byte. The other tests cut or swap literal
// fragments of it, so a fragment respelled here must be respelled there too.
const std::string kFull =
    R"({"lookEnabled":true,"awayEnabled":false,"nameTagEnabled":true,"filterEnabled":false,"cameraEnabled":true,)"
    R"("slideStatus":"2 / 9","hasPreviousSlide":true,"hasNextSlide":true,"slideVisible":false,)"
    R"("presenterFullscreen":false,"gesturesEnabled":true,"isSignedIn":true,"screenRecorderState":"countdown",)"
    R"("virtualCameraIsAvailable":true,"webApps":["camera","creator"]})";

// Removes the first occurrence only. The piece has to take one neighbouring comma with it to leave
// valid JSON: a trailing one for keys in the middle, the leading one for webApps, which comes
// last. A piece that isn't found gives npos, and erase then throws std::out_of_range, so a stale
// fragment fails the test instead of leaving the text unchanged.
std::string without(std::string json, const std::string& piece) {
    json.erase(json.find(piece), piece.size());
    return json;
}

// Swaps the first occurrence only, and throws like without() when there is none. Quotes belong in
// the piece: "camera" with both quotes skips the key "cameraEnabled" and hits the array element,
// and the lone "}" of kFull is its closing brace.
std::string replaced(std::string json, const std::string& piece, const std::string& by) {
    return json.replace(json.find(piece), piece.size(), by);
}

// An empty result means the text decoded, so comparing it with an expected case fails when a bad
// input is accepted. An exception of another type isn't caught here and fails the calling test.
std::optional<DecodingError::Case> failureOf(const std::string& json) {
    try {
        RemoteControlState::fromJson(json);
    } catch (const DecodingError& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

TEST(RemoteControlStateTest, EncodesCompactlyInFieldOrderAndDecodesBack) {
    // awayEnabled, filterEnabled, slideVisible and presenterFullscreen are not set here although
    // kFull spells them out as false, so the comparison also pins their defaults and shows that
    // false flags are written, not omitted.
    const RemoteControlState state({.lookEnabled = true,
                                    .nameTagEnabled = true,
                                    .cameraEnabled = true,
                                    .slideStatus = "2 / 9",
                                    .hasPreviousSlide = true,
                                    .hasNextSlide = true,
                                    .gesturesEnabled = true,
                                    .isSignedIn = true,
                                    .screenRecorderState = Recorder::countdown,
                                    .virtualCameraIsAvailable = true,
                                    .webApps = {WebAppType::camera, WebAppType::creator}});
    EXPECT_EQ(state.json(), kFull);
    EXPECT_EQ(RemoteControlState::fromJson(kFull), state);
    EXPECT_EQ(RemoteControlState(state.xpcTransportValue()), state);
    // The same state also has to survive the generic XPC conversion, not just its own transport
    // value.
    EXPECT_EQ(fromXPCValue<RemoteControlState>(toXPCValue(state)), state);
}

TEST(RemoteControlStateTest, AbsentOptionalsAreLeftOutAndNullReadsAsAbsent) {
    // Each removed piece includes its trailing comma, so what remains is still valid JSON with two
    // keys fewer.
    const auto bare =
        without(without(kFull, R"("slideStatus":"2 / 9",)"), R"("screenRecorderState":"countdown",)");
    const auto state = RemoteControlState::fromJson(bare);
    EXPECT_FALSE(state.slideStatus);
    EXPECT_FALSE(state.screenRecorderState);
    // Encoding gives back the shortened text exactly, which shows that an absent optional loses
    // its key rather than being written as null.
    EXPECT_EQ(state.json(), bare);
    // Null is accepted here because the recorder state is optional; the same null for lookEnabled
    // is refused with valueNotFound in the strict test.
    EXPECT_FALSE(RemoteControlState::fromJson(replaced(kFull, R"("countdown")", "null")).screenRecorderState);
    EXPECT_TRUE(
        RemoteControlState::fromJson(replaced(kFull, R"(["camera","creator"])", "[]")).webApps.empty());
    // An unknown key is ignored along with its nested value. The replacement takes the place of
    // the closing brace, so its last two braces close first "future" and then the state itself.
    EXPECT_EQ(RemoteControlState::fromJson(replaced(kFull, "}", R"(,"future":{"a":[1,2]}})")).webApps,
              (std::vector<WebAppType>{WebAppType::camera, WebAppType::creator}));
}

TEST(RemoteControlStateTest, StrictDecodingRefusesTheWholeState) {
    using Case = DecodingError::Case;
    // Each row damages kFull in one way or replaces it whole. A string of the right type that
    // names no case, such as "Camera" or "paused", is dataCorrupted, while a number in its place
    // is typeMismatch. The 40 nested arrays sit under an unknown key, which is harmless when
    // shallow, so it is the depth that is refused. The last row's slideStatus alone has
    // kMaxEncodedBytes characters, so the rest of the text pushes the total over the limit.
    const std::vector<std::pair<std::string, Case>> cases{
        {without(kFull, R"(,"webApps":["camera","creator"])"), Case::keyNotFound},
        {without(kFull, R"("isSignedIn":true,)"), Case::keyNotFound},
        {replaced(kFull, R"("lookEnabled":true)", R"("lookEnabled":1)"), Case::typeMismatch},
        {replaced(kFull, R"("lookEnabled":true)", R"("lookEnabled":null)"), Case::valueNotFound},
        {replaced(kFull, R"("2 / 9")", "7"), Case::typeMismatch},
        {replaced(kFull, R"("camera")", R"("Camera")"), Case::dataCorrupted},
        {replaced(kFull, R"("camera")", "3"), Case::typeMismatch},
        {replaced(kFull, R"("countdown")", R"("paused")"), Case::dataCorrupted},
        {replaced(kFull, R"(["camera","creator"])", R"("camera")"), Case::typeMismatch},
        {"[]", Case::typeMismatch},
        {"{", Case::dataCorrupted},
        {"", Case::dataCorrupted},
        {"\xff", Case::dataCorrupted},
        {replaced(kFull, "}", ",\"deep\":" + std::string(40, '[') + std::string(40, ']') + "}"),
         Case::dataCorrupted},
        {replaced(kFull, R"("2 / 9")", "\"" + std::string(RemoteControlState::kMaxEncodedBytes, 'x') + "\""),
         Case::dataCorrupted},
    };
    for (const auto& [json, expected] : cases) {
        // The message shows only the first 200 characters, since the oversized row would otherwise
        // flood the output.
        EXPECT_EQ(failureOf(json), expected) << json.substr(0, 200);
    }
    std::string many = "[";
    // The <= makes kMaxWebApps + 1 entries, one above the limit. With a limit of 2 it would write
    // three.
    for (std::size_t index = 0; index <= RemoteControlState::kMaxWebApps; ++index) many += "\"camera\",";
    // Turns the comma after the last entry into the closing bracket, so the list is well formed
    // and the syntax can't be the reason for the refusal.
    many.back() = ']';
    EXPECT_EQ(failureOf(replaced(kFull, R"(["camera","creator"])", many)), Case::dataCorrupted);
}

TEST(RemoteControlStateTest, RecorderFlags) {
    // The columns are canToggleRecording, canSelectTarget and isRecording. Countdown already
    // counts as recording, so a target can no longer be chosen then, and processing permits
    // nothing.
    const std::vector<std::tuple<Recorder, bool, bool, bool>> flags{
        {Recorder::idle, false, true, false},
        {Recorder::ready, true, true, false},
        {Recorder::countdown, true, false, true},
        {Recorder::recording, true, false, true},
        {Recorder::processing, false, false, false}};
    for (const auto& [recorder, toggle, select, recording] : flags) {
        EXPECT_EQ(recorder.canToggleRecording(), toggle) << recorder.rawValue();
        EXPECT_EQ(recorder.canSelectTarget(), select) << recorder.rawValue();
        EXPECT_EQ(recorder.isRecording(), recording) << recorder.rawValue();
        // Reading the raw value back must give the same case, so no two of these five can share
        // one.
        EXPECT_EQ(Recorder::fromRawValue(recorder.rawValue()), recorder);
    }
}

TEST(WebAppTypeTest, RawValuesAndDisplayNames) {
    // Every case once, in case order, under a raw value of its own.
    std::set<std::string_view> rawValues;
    for (std::size_t index = 0; index < WebAppType::kCount; ++index) {
        EXPECT_EQ(WebAppType::allCases()[index], static_cast<WebAppType::Case>(index));
        // insert() reports false in second when the value is already in the set, which catches two
        // cases with the same raw value.
        EXPECT_TRUE(rawValues.insert(WebAppType::allCases()[index].rawValue()).second);
    }
    // Pins a position by number: the loop above would still pass if the enumeration and the list
    // were reordered together.
    EXPECT_EQ(WebAppType::allCases()[2], WebAppType::quolt);
    EXPECT_EQ(WebAppType::fromRawValue("quolt"), WebAppType::quolt);
    EXPECT_EQ(WebAppType(WebAppType::quolt).userFriendlyName(), "quolt");
    EXPECT_EQ(WebAppType(WebAppType::screenRecorder).userFriendlyName(), "Recorder");
    EXPECT_EQ(WebAppType(WebAppType::localHost).userFriendlyName(), "localhost");
    EXPECT_EQ(WebAppType(WebAppType::voveveAPIDocs).userFriendlyName(), "Varero API Documentation");
    // The lookup is case-sensitive and answers an unknown name with an empty result, whereas the
    // constructor from a string below throws.
    EXPECT_FALSE(WebAppType::fromRawValue("Camera"));
    for (const auto type : WebAppType::allCases()) EXPECT_EQ(WebAppType(type.xpcTransportValue()), type);
    try {
        WebAppType(std::string("nothing"));
        ADD_FAILURE() << "no error";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.errorCase(), DecodingError::Case::dataCorrupted);
        // The path is empty because the value is decoded on its own, with no key around it.
        EXPECT_EQ(error.codingPath(), "");
        EXPECT_EQ(error.debugDescription(), "Invalid WebAppType value");
    }
}

// Collects selector to encoding for a protocol and the protocols it refines directly; deeper
// levels are not followed. Should both define a selector, the refined protocol's encoding would
// replace the first.
std::map<std::string, std::string> encodings(const platform::XPCProtocolRef& protocol) {
    std::map<std::string, std::string> result;
    const platform::XPCInterface interface(protocol);
    for (const auto& method : protocol->methods()) result[method.selector] = method.typeEncoding();
    for (const auto& refined : protocol->refines())
        for (const auto& method : refined->methods()) result[method.selector] = method.typeEncoding();
    return result;
}

TEST(RemoteControlProtocolsTest, SelectorsAndTypeEncodings) {
    // In the Objective-C encoding, v24@0:8@"NSData"16 reads as: returns void, 24 bytes of
    // arguments, self at offset 0, the selector at 8 and an NSData at 16. The form @?<...> is a
    // block with its own signature inside the brackets, where the first @? is the block itself.
    EXPECT_EQ(encodings(RemoteControllingXPCProtocol::protocol()),
              (std::map<std::string, std::string>{
                  {"updateWith:", R"(v24@0:8@"NSData"16)"},
                  {"versionWithCompletionHandler:", R"(v24@0:8@?<v@?@"NSString">16)"},
                  {"pingWith:", "v24@0:8@?<v@?>16"}}));
    const auto controlled = encodings(RemoteControlledXPCProtocol::protocol());
    // The map holds a selector once, so the sum comes out only if no selector occurs in two of the
    // three lists.
    EXPECT_EQ(controlled.size(), RemoteControlledBase::kCommandCount +
                                     RemoteControlledXPCProtocol::kMethodCount +
                                     XPCBaseProtocol::protocol()->methods().size());
    EXPECT_EQ(controlled.at("updatedStateWithCompletionHandler:"), R"(v24@0:8@?<v@?@"NSData">16)");
    EXPECT_EQ(controlled.at("openWebApp:"), R"(v24@0:8@"NSString"16)");
    std::vector<std::string> commands;
    for (const auto& method : RemoteControlledBase::protocol()->methods()) {
        // The commands take no arguments: self and the selector fill the 16 bytes.
        EXPECT_EQ(method.typeEncoding(), "v16@0:8");
        commands.push_back(method.selector);
    }
    // The first, seventh and last positions are pinned, so moving a command in the list can fail
    // here even when its selector is unchanged.
    EXPECT_EQ(commands.front(), "previousSlide");
    EXPECT_EQ(commands[6], "quitApp");
    EXPECT_EQ(commands.back(), "searchVisuals");
    EXPECT_TRUE(RemoteControlledXPCProtocol::protocol()->conformsTo(*XPCBaseProtocol::protocol()));
}

TEST(VistrelMenuBarProxyTest, WithoutADelegatePingIsAnsweredOnceAndTheVersionIsUnknown) {
    testsupport::PlatformSandbox sandbox;
    rctest::LineLogger logger;
    ScopedLoggerReplacement replacement(logger);
    VistrelMenuBarProxy proxy;
    // The weights tell the outcomes apart: one proper answer gives 1, a second would give 2, and a
    // reply without values would add 100.
    int pings = 0;
    (*proxy.method("pingWith:"))({},
                                 platform::XPCReplyBlock([&](auto values) { pings += values ? 1 : 100; }));
    EXPECT_EQ(pings, 1);
    EXPECT_EQ(logger.texts(), std::vector<std::string>{"Responding to ping."});
    // Stays empty unless the reply holds exactly one text value, so a malformed reply fails the
    // comparison below.
    std::string version;
    (*proxy.method("versionWithCompletionHandler:"))(
        {}, platform::XPCReplyBlock([&](std::optional<std::vector<platform::PlistValue>> values) {
            if (values && values->size() == 1 && values->front().asText())
                version = *values->front().asText();
        }));
    EXPECT_EQ(version, "Unknown");
    // A push without a delegate is dropped.
    (*proxy.method("updateWith:"))({platform::PlistValue(platform::PlistValue::Bytes{'{', '}'})}, {});
}

class RemoteControlLinkQueueTest : public rctest::RemoteControlFixture {
  protected:
    // Drives the queue (in virtual time) until its last operation has ended.
    void drainQueue() {
        // The handle is taken once, before driving, so an operation enqueued later is not waited
        // for.
        const auto last = link_->hotKeyProcessorOperation();
        env_.driveUntil([&] { return last.isDone(); });
        env_.runUntilIdle();
    }
};

TEST_F(RemoteControlLinkQueueTest, HotKeyOperationsRunInQueueOrderEachAfterThePreviousEnded) {
    std::vector<std::string> steps;
    // The name is copied into the returned lambda because that runs only when the queue reaches
    // it, after this call has ended. steps is captured by reference and outlives the drain.
    auto operation = [&steps, this](std::string name) {
        return [&steps, this, name]() -> rt::Task<void> {
            steps.push_back(name + " begins");
            // The pause gives the other operation a chance to start. If the two overlapped,
            // "resume begins" would land before "suspend ends".
            co_await rt::sleepFor(std::chrono::seconds(1));  // virtual time
            steps.push_back(name + " ends");
        };
    };
    link_->enqueueHotKeyProcessorOperation(operation("suspend"));
    link_->enqueueHotKeyProcessorOperation(operation("resume"));
    drainQueue();
    EXPECT_EQ(steps,
              (std::vector<std::string>{"suspend begins", "suspend ends", "resume begins", "resume ends"}));
}

TEST_F(RemoteControlLinkQueueTest, QueuedUpdatesStartUpdateAndStopTheProcessor) {
    const auto& defaults = HotKeyRegistrations::defaultList();
    link_->queueHotKeyProcessorSuspend();  // not running: nothing
    // The flag is false, yet this registers the defaults, because the processor is not running
    // yet.
    link_->queueHotKeyProcessorUpdate(defaults, false);
    auto changed = defaults;
    // Only the first entry differs from the defaults, so the later update has one hot key to drop
    // and none to add.
    changed[0].hotKey.reset();
    link_->queueHotKeyProcessorUpdate(changed, false);  // unchanged flag: nothing
    link_->queueHotKeyProcessorUpdate(changed, true);
    link_->queueHotKeyProcessorSuspend();
    drainQueue();
    // The count equals the defaults that have a hot key, so neither of the later updates
    // registered an entry again.
    EXPECT_EQ(logger_.count("Registered hotkey "),
              static_cast<std::size_t>(std::count_if(defaults.begin(), defaults.end(), [](const auto& entry) {
                  return entry.hotKey.has_value();
              })));
    EXPECT_EQ(logger_.count("Unregistered hotkey "), 1u);
    EXPECT_EQ(logger_.count("Stopped hotkey manager."), 1u);
    // The suspend queued before the start must pass silently, without this line.
    EXPECT_EQ(logger_.count("Hotkey processor is not running."), 0u);
    EXPECT_FALSE(env_.run(link_->hotKeyProcessor()->isRunning()));
}

TEST_F(RemoteControlLinkQueueTest, AHotKeyPressBecomesACommandOnTheMainThread) {
    // Drops launches recorded during set-up, so the final comparison sees only what the key press
    // causes.
    launches_.clear();
    link_->queueHotKeyProcessorUpdate(HotKeyRegistrations::defaultList(), false);
    drainQueue();
    // Dereferenced unchecked, so recordArea has to keep a default hot key for this test to work.
    const HotKey hotKey = *HotKeyRegistrations::defaultList()[HotKeyAction::recordArea].hotKey;
    ASSERT_TRUE(carbon::pressHotKey(hotKey.keyCode, hotKey.modifiers));
    // The command runs as work of the test environment, so launches_ is filled only once that has
    // been driven.
    env_.runUntilIdle();
    EXPECT_EQ(launches_,
              (std::vector<std::vector<platform::UrlQueryItem>>{{{"record", "true"}, {"area", "true"}}}));
}

}  // namespace
