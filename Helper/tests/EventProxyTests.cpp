// vUrirev.eventProxy driven by real page script: the checks of a page event with their exact
// texts (also against getters and Proxies that answer differently on a second read, and cyclic
// payloads), the message a valid event sends, emitted events reaching the registered callbacks,
// and the readiness reports of main frames across browsers.
#include <gmock/gmock.h>

#include "Helper/tests/VoveveFixture.h"
#include "Platform/cef/testing/LogCapture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using voveve_testing::Projections;
using voveve_testing::VoveveFixture;

// One main window and an empty entry for the proxy, used as the starting state of every browser in
// these tests.
constexpr const char* kInitialState = R"({"appWindows": {"mainAppWindow": {}}, "EventProxy.Dictionary": {}})";
// The exact form in which Sent prints a readiness report: the message name followed by its
// argument list. Several messages are joined with "; ".
constexpr const char* kReady = "EventProxy.Message.EmitterReady [true]";
constexpr const char* kNotReady = "EventProxy.Message.EmitterReady [false]";

// Fixture with a main frame and one sub-frame in the same renderer. The pair matters because both
// can send events and hold emitters, while only main frames report readiness.
class EventProxyPages : public VoveveFixture {
 protected:
  void SetUp() override {
    // The renderer has to be running before a frame can be added to it.
    Start(kInitialState, Projections);
    child_ = AddFrame("child");
  }
  // The text `handleEvent(<argumentsSource>)` throws in the main frame; nothing may be sent then.
  std::string Refusal(const std::string& argumentsSource) {
    std::string text = Throws(main_, "vUrirev.eventProxy.handleEvent(" + argumentsSource + ")");
    // Each refusal is thus checked twice, for its text and for having sent nothing. Sent also
    // empties the record, so no message carries over to the next check.
    EXPECT_EQ(Sent(main_), "") << argumentsSource;
    return text;
  }
  // The proxy is picked by its place in the list that Projections builds, so a change of that
  // order needs a change here. The count covers registrations from all frames and browsers.
  std::size_t EmitterCount() { return capabilities().projections()[3]->callbackExecutor().callbacks().size(); }
  FramePtr child_;
};

// The cases follow the order of the checks: argument count, plain object, string name, known
// event, payload object, missing keys, then extra keys.
TEST_F(EventProxyPages, EachBrokenRuleThrowsItsOwnText) {
  const std::string shape = "{ \"name\": \"foo\", \"payload\": { ... } }.";
  // Presence is judged differently for the two kinds of key. A required field set to null counts
  // as missing, whereas an unknown field counts as present even when its value is undefined. The
  // second case shows that a valid event is still refused when a second argument follows it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Incorrect argument count. Pass an object of the form " + shape},
      {"{name: 'cancelPicker', payload: {}}, 2", "Incorrect argument count. Pass an object of the form " + shape},
      {"[]", "Invalid argument. Pass a plain object of the form " + shape},
      {"null", "Invalid argument. Pass a plain object of the form " + shape},
      {"() => 1", "Invalid argument. Pass a plain object of the form " + shape},
      {"'cancelPicker'", "Invalid argument. Pass a plain object of the form " + shape},
      {"{name: 5, payload: {}}", "Event object must have a string \"name\" property."},
      {"{payload: {}}", "Event object must have a string \"name\" property."},
      {"{name: 'Camera.Overlay.attach', payload: {}}",
       "Unknown hybrid event: \"Camera.Overlay.attach\". Check event name spelling or update @voveve-api "
       "annotations."},
      {"{name: 'prefs.set'}", "Event \"prefs.set\" must have a plain object \"payload\" property."},
      {"{name: 'prefs.set', payload: [1]}", "Event \"prefs.set\" must have a plain object \"payload\" property."},
      {"{name: 'cursorTracking.start', payload: {recordingId: 'r'}}",
       "Event \"cursorTracking.start\" is missing required payload field \"chromeMediaSourceID\"."},
      {"{name: 'cursorTracking.start', payload: {chromeMediaSourceID: null, recordingId: 'r'}}",
       "Event \"cursorTracking.start\" is missing required payload field \"chromeMediaSourceID\"."},
      {"{name: 'cursorTracking.stop', payload: {recordingId: 'r', tag: 1}}",
       "Event \"cursorTracking.stop\" has unknown payload field \"tag\". Update @voveve-api annotations if this "
       "field is intentional."},
      {"{name: 'cancelPicker', payload: {reason: undefined}}",
       "Event \"cancelPicker\" has unknown payload field \"reason\". Update @voveve-api annotations if this field "
       "is intentional."},
      // A missing key is reported before an extra one.
      {"{name: 'prefs.set', payload: {extra: 1, id: 'a'}}",
       "Event \"prefs.set\" is missing required payload field \"value\"."},
  };
  for (const auto& [arguments, text] : cases)
    EXPECT_THAT(Refusal(arguments), HasSubstr(text)) << arguments;
}

TEST_F(EventProxyPages, ValidEventTravelsWholeInsideThePayloadEntry) {
  // Only the payload's keys are checked against the event's description, so the additional
  // top-level `origin` is not refused and is sent along. Sub-frames may send events as well.
  EXPECT_EQ(Js(child_,
               "vUrirev.eventProxy.handleEvent({name: 'prefs.set', payload: {id: 'theme', value: [1, "
               "{dark: true}]}, origin: 'settings'})"),
            "undefined");
  // The whole event sits under an outer "payload" key and brings its own inner one. The 1 appears
  // as 1.0 because page numbers are converted to doubles.
  EXPECT_EQ(Sent(child_), R"(EventProxy.Message.HandleEvent [{"payload":{"name":"prefs.set","origin":"settings",)"
                          R"("payload":{"id":"theme","value":[1.0,{"dark":true}]}}}])");
  // Optional keys may be left out; the values' types are not looked at.
  Run(main_, "vUrirev.eventProxy.handleEvent({name: 'recordingProgress', payload: {elapsedMs: 'soon'}})");
  EXPECT_EQ(Sent(main_), R"(EventProxy.Message.HandleEvent [{"payload":{"name":"recordingProgress",)"
                         R"("payload":{"elapsedMs":"soon"}}}])");
}

TEST_F(EventProxyPages, WhatIsSentPassesTheSameCheckAsWhatWasChecked) {
  // Getters that answer a valid value first and another one when the event is converted.
  Run(main_, R"(
    function flipping(first, second) { let reads = 0; return () => (reads++ === 0 ? first : second); }
    var extraKey = {name: 'tools.open'};
    Object.defineProperty(extraKey, 'payload', {enumerable: true,
        get: flipping({id: 'a'}, {id: 'a', injected: true})});
    var otherName = {payload: {id: 'a'}};
    Object.defineProperty(otherName, 'name', {enumerable: true, get: flipping('tools.open', 'menus.set')});
    var lostKey = {name: 'tools.open', payload: {}};
    Object.defineProperty(lostKey.payload, 'id', {enumerable: true, get: flipping('a', null)});
  )");
  // The first read gives a valid payload and passes the check. The conversion reads again and
  // picks up `injected`, so the converted copy, which is what would be sent, has to be checked
  // too.
  EXPECT_THAT(Refusal("extraKey"), HasSubstr("Event \"tools.open\" has unknown payload field \"injected\"."));
  // The second check uses the name found in the copy: `id` is right for tools.open but unknown to
  // menus.set, and the text names the latter.
  EXPECT_THAT(Refusal("otherName"), HasSubstr("Event \"menus.set\" has unknown payload field \"id\"."));
  // The second read gives null, which counts as missing in the copy just as it does in the page's
  // own object.
  EXPECT_THAT(Refusal("lostKey"), HasSubstr("Event \"tools.open\" is missing required payload field \"id\"."));
}

TEST_F(EventProxyPages, ProxiesAreReadThroughTheirTraps) {
  // A Proxy without traps passes every read on to its target, so it is accepted like the plain
  // object it wraps.
  Run(main_, "vUrirev.eventProxy.handleEvent(new Proxy({name: 'tools.open', payload: {id: 'p'}}, {}))");
  EXPECT_EQ(Sent(main_), R"(EventProxy.Message.HandleEvent [{"payload":{"name":"tools.open","payload":{"id":"p"}}}])");
  // A payload whose keys cannot be listed is judged by what the conversion could read of it.
  EXPECT_THAT(Refusal("{name: 'tools.open', payload: new Proxy({id: 'p', extra: 1}, "
                      "{ownKeys() { throw new Error('no keys'); }})}"),
              HasSubstr("Event \"tools.open\" is missing required payload field \"id\"."));
  // A trap that throws while the name is read counts as no name.
  EXPECT_THAT(Refusal("new Proxy({}, {get() { throw new Error('trap'); }})"),
              HasSubstr("Event object must have a string \"name\" property."));
}

TEST_F(EventProxyPages, CyclicEventIsRefusedAsAWhole) {
  cef_testing::LogCapture log;
  // The cycle lies in the value of a required field, which passes the key checks since they do not
  // look into values. The conversion is what discovers it.
  Run(main_, "var value = {}; value.self = value; var event = {name: 'prefs.set', payload: {id: 'a', value}};");
  EXPECT_THAT(Refusal("event"), HasSubstr("Event \"prefs.set\": failed to convert event object to CEF dictionary."));
  // Here the payload is fine and the cycle runs through an additional top-level key: Object.assign
  // changes `event` itself, so `echo` points back to its own holder. The event is refused all the
  // same, not sent without the key.
  EXPECT_THAT(Refusal("Object.assign(event, {payload: {id: 'a', value: 1}, echo: event})"),
              HasSubstr("Event \"prefs.set\": failed to convert event object to CEF dictionary."));
  // One entry for each refused conversion.
  EXPECT_EQ(log.Messages().size(), 2u);
}

TEST_F(EventProxyPages, ConversionRefusalNamesTheEventThatPassedTheChecks) {
  // The name getter answers a checked name once, then other texts; the refusal keeps the checked one.
  Run(main_, R"(
    var value = {}; value.self = value;
    function renamed(second) {
      const event = {payload: {id: 'a', value}};
      let reads = 0;
      Object.defineProperty(event, 'name', {enumerable: true, get: () => (reads++ === 0 ? 'prefs.set' : second)});
      return event;
    }
  )");
  // Neither an empty name nor another known name may appear in the text, since the failed
  // conversion leaves no copy from which a name could be read.
  for (const char* second : {"''", "'tools.open'"}) {
    EXPECT_THAT(Refusal(std::string("renamed(") + second + ")"),
                HasSubstr("Event \"prefs.set\": failed to convert event object to CEF dictionary."))
        << second;
  }
}

// Symbols and BigInts are present in the page's object but turn into null when converted. Calling
// such a required field missing would mislead the page's author, so it gets a text of its own.
TEST_F(EventProxyPages, RequiredKeyOfAKindThatCannotTravelIsNamedAsSuch) {
  for (const char* held : {"Symbol('s')", "10n"}) {
    EXPECT_THAT(Refusal(std::string("{name: 'tools.open', payload: {id: ") + held + "}}"),
                HasSubstr("Event \"tools.open\": required payload field \"id\" cannot be converted"))
        << held;
  }
  // An optional key of such a kind travels as null, as the conversion makes it.
  Run(main_,
      "vUrirev.eventProxy.handleEvent({name: 'recordingProgress', payload: {elapsedMs: 1, maxDurationMs: 10n}})");
  EXPECT_EQ(Sent(main_), R"(EventProxy.Message.HandleEvent [{"payload":{"name":"recordingProgress",)"
                         R"("payload":{"elapsedMs":1.0,"maxDurationMs":null}}}])");
}

TEST_F(EventProxyPages, EmitterSetterChecksItsArgument) {
  // Leaving the argument out is an error, whereas passing undefined explicitly removes the
  // emitter, as shown further down.
  EXPECT_THAT(Throws(main_, "vUrirev.eventProxy.setEventEmitterCallback()"),
              HasSubstr("Missing argument. Pass a callback function or null."));
  EXPECT_THAT(Throws(main_, "vUrirev.eventProxy.setEventEmitterCallback(5)"),
              HasSubstr("Invalid argument. Pass a callback function or null."));
  EXPECT_EQ(Sent(main_), "");
  // A valid callback is reported to the browser at once, without waiting for a first event.
  EXPECT_EQ(Js(main_, "vUrirev.eventProxy.setEventEmitterCallback(e => e)"), "undefined");
  EXPECT_EQ(Sent(main_), kReady);
  // Undefined removes, as null does.
  Run(main_, "vUrirev.eventProxy.setEventEmitterCallback(undefined)");
  EXPECT_EQ(Sent(main_), kNotReady);
  // Removal has to leave no registration behind, not just send the report.
  EXPECT_EQ(EmitterCount(), 0u);
}

// Registrations are not merged: the same function set twice is called twice for each event and
// reported twice.
TEST_F(EventProxyPages, EmittedEventsReachEveryRegistrationAndOnlyMainFramesReport) {
  Run(main_,
      "var seen = []; const f = e => seen.push(e.name + ':' + e.payload.n);"
      "vUrirev.eventProxy.setEventEmitterCallback(f); vUrirev.eventProxy.setEventEmitterCallback(f);");
  Run(child_, "var seen = []; vUrirev.eventProxy.setEventEmitterCallback(e => seen.push(e));");
  EXPECT_EQ(Sent(main_), std::string(kReady) + "; " + kReady);
  // The sub-frame's registration is silent towards the browser, yet it is a full one, as the
  // delivery below shows.
  EXPECT_EQ(Sent(child_), "");
  // The event is delivered to the main frame only, and the callbacks of both frames receive it.
  EXPECT_TRUE(Deliver(main_, "EventProxy.Message.EmitEvent", R"({"name": "tools.opened", "payload": {"n": 1}})"));
  EXPECT_EQ(Js(main_, "seen"), R"(["tools.opened:1","tools.opened:1"])");
  EXPECT_EQ(Js(child_, "seen"), R"([{"name":"tools.opened","payload":{"n":1}}])");
}

// A malformed message still counts as handled, so Deliver returns true, but no callback runs and
// the log tells which check failed.
TEST_F(EventProxyPages, MalformedEmitsAreConsumedAndLogged) {
  Run(main_, "var seen = 0; vUrirev.eventProxy.setEventEmitterCallback(() => seen++);");
  cef_testing::LogCapture log;
  // Built by hand because the fixture's Deliver takes a single argument. The dictionary fills slot
  // 0 and the integer slot 1, which gives the count of 2 in the log.
  auto twoArguments = voveve_testing::Message("EventProxy.Message.EmitEvent", "{}");
  twoArguments->GetArgumentList()->SetInt(1, 2);
  EXPECT_TRUE(renderer_->Deliver(main_, twoArguments));
  EXPECT_TRUE(Deliver(main_, "EventProxy.Message.EmitEvent", "\"event\""));
  EXPECT_TRUE(Deliver(main_, "EventProxy.Message.EmitEvent"));
  EXPECT_THAT(log.Messages(),
              ElementsAre("EventProxy: Unexpected argument count: 2", "EventProxy: Event dictionary is null",
                          "EventProxy: Unexpected argument count: 0"));
  EXPECT_EQ(Js(main_, "seen"), "0");
  // The proxy takes no state updates.
  EXPECT_FALSE(Deliver(main_, "EventProxy.Message.StateUpdate", "{}"));
}

TEST_F(EventProxyPages, NullFromASubFrameTellsEveryLosingMainFrameAcrossBrowsers) {
  // A second browser in the same renderer, with its own main frame, shares the proxy's
  // registrations with the first.
  CefRefPtr<cef_testing::TestBrowser> other = renderer_->CreateBrowser(voveve_testing::Dictionary(kInitialState));
  FramePtr otherMain = other->mainFrame();
  Run(main_, "vUrirev.eventProxy.setEventEmitterCallback(() => 0)");
  Run(otherMain, "var seen = 0; vUrirev.eventProxy.setEventEmitterCallback(() => seen++)");
  Run(child_, "vUrirev.eventProxy.setEventEmitterCallback(() => 0)");
  EXPECT_EQ(Sent(main_), kReady);
  EXPECT_EQ(Sent(otherMain), kReady);
  // Null clears every registration, not only those of the calling frame. The two main frames lose
  // theirs and are told, while the sub-frame that made the call sends nothing.
  Run(child_, "vUrirev.eventProxy.setEventEmitterCallback(null)");
  EXPECT_EQ(Sent(child_), "");
  EXPECT_EQ(Sent(main_), kNotReady);
  EXPECT_EQ(Sent(otherMain), kNotReady);
  // The event is still consumed although no callback is left to receive it.
  EXPECT_TRUE(Deliver(otherMain, "EventProxy.Message.EmitEvent", "{}"));
  EXPECT_EQ(Js(otherMain, "seen"), "0");
  EXPECT_EQ(EmitterCount(), 0u);

  // A main frame's own null is reported once; a main frame without an emitter hears it too.
  Run(main_, "vUrirev.eventProxy.setEventEmitterCallback(() => 0)");
  // `main_` loses its emitter through the other browser's call, so its report follows its own
  // ready message. `otherMain` had none to lose and still reports not ready, exactly once.
  Run(otherMain, "vUrirev.eventProxy.setEventEmitterCallback(null)");
  EXPECT_EQ(Sent(main_), std::string(kReady) + "; " + kNotReady);
  EXPECT_EQ(Sent(otherMain), kNotReady);
}

TEST_F(EventProxyPages, ReleasingAMainFrameContextReportsNotReady) {
  // Releasing a sub-frame's context is not reported.
  renderer_->Navigate(child_);
  EXPECT_EQ(Sent(child_), "");
  renderer_->Navigate(main_);
  // The main frame never had an emitter here and reports all the same when its context is
  // released, so the browser can rely on hearing of each such release.
  EXPECT_EQ(Sent(main_), kNotReady);
  Run(main_, "vUrirev.eventProxy.setEventEmitterCallback(() => 0)");
  EXPECT_EQ(EmitterCount(), 1u);
  // The navigation also drops the callback that belonged to the old document; otherwise it would
  // outlive its context.
  renderer_->Navigate(main_);
  EXPECT_EQ(Sent(main_), std::string(kReady) + "; " + kNotReady);
  EXPECT_EQ(EmitterCount(), 0u);
}

TEST_F(EventProxyPages, AReadinessReportTheFrameDidNotSendIsLogged) {
  // The context is fetched before detaching and put back afterwards, so script keeps running in a
  // frame that can no longer send.
  CefRefPtr<CefV8Context> context = main_->GetV8Context();
  main_->Detach();  // the browser is gone, the document still runs
  main_->SetContext(context);
  cef_testing::LogCapture log;
  Run(main_, "vUrirev.eventProxy.setEventEmitterCallback(() => 0)");
  // The failed report is logged, and the setter does not throw to the page on account of it.
  EXPECT_THAT(log.Messages(),
              ElementsAre("Dropped process message 'EventProxy.Message.EmitterReady': the frame did not send it."));
  EXPECT_EQ(Sent(main_), "");
}

}  // namespace
