// Window properties: the per-browser record and its table, and the page functions over it in
// several browsers of one renderer: getters, setters and their refusals, change callbacks (only in
// the contexts of the browser whose properties changed), state updates, the window property
// definitions, the preferred initial configuration and the counting of browsers.
#include <gmock/gmock.h>

#include "Helper/tests/FunctionsTestRenderer.h"
#include "Platform/cef/testing/LogCapture.h"

namespace {

using functions_testing::FunctionsFixture;
using quolt::WindowProperties;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using voveve_testing::Dictionary;

TEST(WindowPropertiesRecord, DefaultsAndPartialDictionaries) {
  // A null dictionary and an empty one must give the same record. The window id then is -1, which
  // keeps "no window yet" apart from a real id such as 0.
  for (const auto& dictionary : {CefRefPtr<CefDictionaryValue>(), CefDictionaryValue::Create()}) {
    const WindowProperties properties = WindowProperties::FromDictionary(dictionary);
    EXPECT_FALSE(properties.isFloating || properties.isHidden || properties.omittedInScreenShares ||
                 properties.hasVirtualCameraToolbarButton || properties.hidesTitlebar);
    EXPECT_EQ(properties.centerPosition.x, 0);
    EXPECT_EQ(properties.centerPosition.y, 0);
    EXPECT_EQ(properties.windowId, -1);
  }
  // Nested values are read one by one: the missing x stays 0 while y becomes 12.5. The unknown
  // entry is ignored.
  const WindowProperties partial =
      WindowProperties::FromDictionary(Dictionary(R"({"centerPosition": {"y": 12.5}, "isHidden": true, "other": 1})"));
  EXPECT_EQ(partial.centerPosition.x, 0);
  EXPECT_EQ(partial.centerPosition.y, 12.5);
  EXPECT_TRUE(partial.isHidden);
  EXPECT_EQ(WindowProperties::FromDictionary(Dictionary(R"({"windowId": 7, "hidesTitlebar": true})")).windowId, 7);
}

TEST(WindowPropertiesRecord, ChangesAreComparedPerProperty) {
  // Builds records that differ only in position and window id, so a row can change one of them and
  // leave the rest equal.
  const auto at = [](double x, double y, std::int32_t windowId = -1) {
    WindowProperties properties;
    properties.centerPosition = {x, y};
    properties.windowId = windowId;
    return properties;
  };
  struct Case {
    WindowProperties before, after;
    const char* name;
    bool changed;
  };
  // The centre counts as changed from a distance of 0.5 on one axis: 10 to 10.4 is not a change,
  // 10 to 10.5 or 9.5 is. NaN counts as a change although it compares false with everything. A
  // name outside the table gives false, even when the records differ.
  const std::vector<Case> cases = {
      {at(10, 10), at(10.4, 9.6), "centerPosition", false}, {at(10, 10), at(10.5, 10), "centerPosition", true},
      {at(10, 10), at(9.5, 10), "centerPosition", true},    {at(10, 10), at(10, NAN), "centerPosition", true},
      {at(0, 0, -1), at(0, 0, 7), "windowId", true},        {at(0, 0, -1), at(5, 5, 7), "elsewhere", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.after.HasPropertyChanged(c.name, c.before), c.changed) << c.name;
  WindowProperties hidden;
  hidden.isHidden = true;
  // Only the named property is compared, so a difference in isHidden must not show up under
  // isFloating.
  EXPECT_TRUE(hidden.HasPropertyChanged("isHidden", WindowProperties()));
  EXPECT_FALSE(hidden.HasPropertyChanged("isFloating", WindowProperties()));
}

TEST(WindowPropertiesRecord, ValuesAndTableLookups) {
  WindowProperties properties;
  properties.centerPosition = {3, 4.5};
  EXPECT_EQ(properties.GetPropertyValue("outside"), nullptr);
  // Whole coordinates are stored as doubles too, so 3 is serialized as 3.0. The type check on the
  // next line pins this down.
  EXPECT_EQ(voveve_testing::JsonOf(properties.GetPropertyValue("centerPosition")).dump(), R"({"x":3.0,"y":4.5})");
  EXPECT_EQ(properties.GetPropertyValue("centerPosition")->GetDictionary()->GetType("x"), VTYPE_DOUBLE);
  EXPECT_EQ(properties.GetPropertyValue("windowId")->GetInt(), -1);
  // Lookup is case sensitive, so a capital first letter finds no row.
  EXPECT_FALSE(WindowProperties::GetPropertyMetadata("IsHidden"));
  ASSERT_TRUE(WindowProperties::GetPropertyMetadata("windowId"));
  // windowId can be read but not set by the page, which is why it gets a getter and no setter in
  // the page functions.
  EXPECT_FALSE(WindowProperties::GetPropertyMetadata("windowId")->settable);
  std::vector<std::string> names;
  for (const auto& row : WindowProperties::propertyMetadata)
    names.push_back(row.name);
  // The order matters beyond this test: the page functions are installed in this order, and
  // injecting the definitions stops at the first row that fails.
  EXPECT_THAT(names, ElementsAre("isFloating", "isHidden", "omittedInScreenShares", "hasVirtualCameraToolbarButton",
                                 "centerPosition", "hidesTitlebar", "windowId"));
}

// The keys are browser ids written as text. Browser 2 gives just two properties, so the rest of
// its record shows the defaults.
constexpr const char* kInitialState = R"({"windowProperties": {
  "1": {"isHidden": false, "isFloating": true, "centerPosition": {"x": 100.0, "y": 50.0}, "windowId": 11},
  "2": {"isHidden": true, "windowId": 22}
}})";

class WindowPropertyCalls : public FunctionsFixture {
 protected:
  // Start makes the first browser with id 1, and the one added after it gets id 2. The keys in the
  // initial state rely on this order.
  void SetUp() override {
    Start(kInitialState);
    second_ = NewBrowser();
  }
  quolt::WindowPropertiesHandler& handler() { return windowProperties(); }
  // A state update for the frame's browser with `entries` (JSON object of browser entries).
  bool Update(const FramePtr& frame, const std::string& entries) {
    // The entries are wrapped into an argument list, so {"1": {...}} arrives as the dictionary at
    // position 0. The handler then picks the entry that belongs to the browser of the frame.
    return Deliver(frame, WindowProperties::stateUpdateMessage, "[" + entries + "]");
  }
  // Only isHidden and the centre position are watched, so changes to other properties leave no
  // trace in `calls`.
  static constexpr const char* kRecordCallbacks =
      "globalThis.calls = []; setIsHiddenChangedCallback(v => calls.push(['hidden', v]));"
      "setCenterPositionChangedCallback(v => calls.push(['centre', v]));";

  BrowserPtr second_;
};

TEST_F(WindowPropertyCalls, FunctionsAreInstalledInTableOrder) {
  // Object.keys lists string keys in the order they were added, which turns the filtered result
  // into a check of installation order. The six settable properties have three functions each and
  // windowId has just its getter.
  EXPECT_EQ(Js(main_,
               "Object.keys(window).filter(k => k.startsWith('get') && !k.includes('Screenshare') && "
               "k !== 'getSpeakerNotes' || k.startsWith('set') && !/Speaker|Minimum|Maximum/.test(k) || "
               "k.startsWith('inject'))"),
            R"(["injectVovevePropertyDefinitions","setPreferredInitialConfig","getIsFloating","setIsFloating",)"
            R"("setIsFloatingChangedCallback","getIsHidden","setIsHidden","setIsHiddenChangedCallback",)"
            R"("getOmittedInScreenShares","setOmittedInScreenShares","setOmittedInScreenSharesChangedCallback",)"
            R"("getHasVirtualCameraToolbarButton","setHasVirtualCameraToolbarButton",)"
            R"("setHasVirtualCameraToolbarButtonChangedCallback","getCenterPosition","setCenterPosition",)"
            R"("setCenterPositionChangedCallback","getHidesTitlebar","setHidesTitlebar",)"
            R"("setHidesTitlebarChangedCallback","getWindowId"])");
}

TEST_F(WindowPropertyCalls, GettersReadTheirOwnBrowsersRecord) {
  const FramePtr other = second_->mainFrame();
  EXPECT_EQ(Js(main_, "[getIsHidden(), getIsFloating(), getWindowId(), getCenterPosition()]"),
            R"([false,true,11,{"x":100,"y":50}])");
  EXPECT_EQ(Js(other, "[getIsHidden(), getIsFloating(), getWindowId(), getCenterPosition()]"),
            R"([true,false,22,{"x":0,"y":0}])");
  // Each call returns a new object, so pages cannot compare positions by identity.
  EXPECT_EQ(Js(main_, "getCenterPosition() !== getCenterPosition()"), "true");
}

TEST_F(WindowPropertyCalls, ABrowserWithoutAnEntryStartsFromDefaults) {
  // This browser has no entry in the initial state, so its window id is -1 and not that of another
  // browser.
  const BrowserPtr third = NewBrowser();
  EXPECT_EQ(Js(third->mainFrame(), "[getWindowId(), getIsHidden(), getCenterPosition()]"),
            R"([-1,false,{"x":0,"y":0}])");
}

TEST_F(WindowPropertyCalls, SettersRefuseWithTheirTexts) {
  // Values are checked strictly: neither 1 nor the text 'true' passes as a boolean, and a position
  // needs both x and y as numbers. A missing argument has its own text, separate from a wrong one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"setIsHidden()", "Missing argument for setIsHidden, expected value"},
      {"setIsHidden(1)", "Invalid value type for property 'isHidden': Expected boolean value"},
      {"setIsFloating('true')", "Invalid value type for property 'isFloating': Expected boolean value"},
      {"setCenterPosition({x: 1})",
       "Invalid value type for property 'centerPosition': Expected object with numeric x and y properties"},
      {"setCenterPosition({x: 1, y: '2'})",
       "Invalid value type for property 'centerPosition': Expected object with numeric x and y properties"},
      {"setIsHiddenChangedCallback(5)", "Invalid argument. Pass a function or null."},
      {"setIsHiddenChangedCallback()", "Missing argument. Pass a value."},
  };
  for (const auto& [call, text] : cases) {
    EXPECT_THAT(Throws(main_, call), HasSubstr(text)) << call;
    // A refused call must throw before anything reaches the browser process.
    EXPECT_EQ(Sent(main_), "") << call;
  }
  // The refused calls must also leave the record as it was in the initial state.
  EXPECT_EQ(Js(main_, "[getIsHidden(), getIsFloating(), getCenterPosition()]"), R"([false,true,{"x":100,"y":50}])");
}

TEST_F(WindowPropertyCalls, ASetIsSentAndReadBackAtOnce) {
  // The setter returns undefined, which becomes null inside a serialized array. The getter already
  // sees true, without waiting for an answer from the browser.
  EXPECT_EQ(Js(main_, "[setIsHidden(true), getIsHidden()]"), "[null,true]");
  // The message carries the browser id, the property name and the value, in that order.
  EXPECT_EQ(Sent(main_), R"(WindowProperties.SetProperty [1,"isHidden",true])");
  // The comma expression sets the position and reads it back within one script. In the message the
  // whole number -3 appears as -3.0, because coordinates are sent as doubles.
  EXPECT_EQ(Js(main_, "(setCenterPosition({x: 10.25, y: -3}), getCenterPosition())"), R"({"x":10.25,"y":-3})");
  EXPECT_EQ(Sent(main_), R"(WindowProperties.SetProperty [1,"centerPosition",{"x":10.25,"y":-3.0}])");
  // The other browser's record is untouched.
  EXPECT_EQ(Js(second_->mainFrame(), "getCenterPosition()"), R"({"x":0,"y":0})");
}

TEST_F(WindowPropertyCalls, ASetThatCannotBeSentKeepsTheOldValueAndThrows) {
  cef_testing::LogCapture log;
  // The context is kept while its frame is detached, so scripts still run but the set has no way
  // to reach the browser.
  CefRefPtr<CefV8Context> context = DetachKeepingContext(main_);
  CefRefPtr<CefV8Value> result;
  CefRefPtr<CefV8Exception> exception;
  // Eval reports failure because the setter throws. The value is kept only when the message could
  // be sent; otherwise the page would show a state the browser never heard of.
  EXPECT_FALSE(context->Eval("setIsHidden(true)", "", 1, result, exception));
  ASSERT_TRUE(exception);
  EXPECT_THAT(exception->GetMessage().ToString(), HasSubstr("Failed to set property 'isHidden'"));
  ASSERT_TRUE(context->Eval("getIsHidden()", "", 1, result, exception));
  EXPECT_FALSE(result->GetBoolValue());
  // The record itself is checked too, not only what the getter returns.
  EXPECT_FALSE(handler().PropertiesOf(1)->isHidden);
}

TEST_F(WindowPropertyCalls, ChangeCallbacksRunOnlyInTheChangedBrowsersContexts) {
  // A second frame in browser 1 shows that callbacks follow the browser and not just the frame
  // that received the message.
  const FramePtr sub = renderer_->AddFrame(browser_, "sub");
  const FramePtr other = second_->mainFrame();
  for (const FramePtr& frame : {main_, sub, other})
    Run(frame, kRecordCallbacks);

  // For browser 1 isHidden changes and the centre repeats 100, 50, so one callback is due per
  // context. The entry for browser 2 is in the same message but is not applied, as the message
  // went to browser 1.
  EXPECT_TRUE(
      Update(main_, R"({"1": {"isHidden": true, "centerPosition": {"x": 100, "y": 50}}, "2": {"isHidden": false}})"));
  EXPECT_EQ(Js(main_, "calls"), R"([["hidden",true]])");
  EXPECT_EQ(Js(sub, "calls"), R"([["hidden",true]])");
  EXPECT_EQ(Js(other, "calls"), "[]");
  // The update reached browser 1 only; browser 2's record still holds its own state.
  EXPECT_EQ(Js(other, "getIsHidden()"), "true");

  // Both watched properties change here, and the calls come in table order: isHidden before the
  // centre position.
  EXPECT_TRUE(Update(other, R"({"2": {"isHidden": false, "centerPosition": {"x": 5, "y": 5}}})"));
  EXPECT_EQ(Js(other, "calls"), R"([["hidden",false],["centre",{"x":5,"y":5}]])");
  EXPECT_EQ(Js(main_, "calls.length"), "1");
}

TEST_F(WindowPropertyCalls, SmallCentreMovesAreStoredWithoutCallbacks) {
  Run(main_, kRecordCallbacks);
  for (int step = 1; step <= 4; ++step) {
    // The positions are 100.3, 100.6, 100.9 and 101.2. Each is compared with the one stored just
    // before it, so every step is 0.3 and stays below 0.5, although the total movement is 1.2.
    const std::string position = std::to_string(100 + 0.3 * step);
    EXPECT_TRUE(Update(main_, R"({"1": {"centerPosition": {"x": )" + position + R"(, "y": 50}, "isFloating": true}})"));
  }
  EXPECT_EQ(Js(main_, "calls"), "[]");
  // The record follows even the small moves, so a getter is more exact than the last value a
  // callback received.
  EXPECT_EQ(Js(main_, "getCenterPosition().x.toFixed(1)"), "\"101.2\"");
}

TEST_F(WindowPropertyCalls, UpdatesWithoutNewsOrWithoutAnEntryCallNothing) {
  // The set runs after the callbacks are registered, and `calls` is still empty at the end: a
  // page's own set does not run its change callbacks.
  Run(main_, kRecordCallbacks + std::string("setIsHidden(true);"));
  // Reading the sent messages here clears the one from the set.
  Sent(main_);
  // The page's own set was already applied, so the browser's confirmation changes nothing.
  EXPECT_TRUE(Update(main_, R"({"1": {"isHidden": true, "isFloating": true, "centerPosition": {"x": 100, "y": 50}}})"));
  // There is no entry for browser 1 in this update. The dictionary is stored all the same, but
  // browser 1's record keeps its values.
  EXPECT_TRUE(Update(main_, R"({"7": {"isHidden": false}})"));
  EXPECT_EQ(Js(main_, "calls"), "[]");
  EXPECT_TRUE(handler().stateDictionary()->HasKey("7"));
  EXPECT_EQ(Js(main_, "getIsHidden()"), "true");
}

TEST_F(WindowPropertyCalls, TheFirstUpdateOfAnUnknownBrowserOnlyStoresItsRecord) {
  Run(main_, kRecordCallbacks);
  // A browser the handler has no record for. The message is built by hand and passed without a
  // frame, because this browser has none in the renderer.
  CefRefPtr<cef_testing::TestBrowser> unseen = new cef_testing::TestBrowser(42);
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(WindowProperties::stateUpdateMessage);
  message->GetArgumentList()->SetDictionary(0, Dictionary(R"({"42": {"isHidden": true}})"));
  EXPECT_TRUE(handler().HandleProcessMessage(unseen, nullptr, PID_BROWSER, message));
  // Stops the test before the record is dereferenced. With no earlier record to compare against,
  // the update creates one and runs no callback.
  ASSERT_NE(handler().PropertiesOf(42), nullptr);
  EXPECT_TRUE(handler().PropertiesOf(42)->isHidden);
  EXPECT_EQ(Js(main_, "calls"), "[]");
}

TEST_F(WindowPropertyCalls, UnusableUpdatesAreLeftToOthers) {
  cef_testing::LogCapture log;
  // A message without arguments and one whose argument is not a dictionary both return false,
  // leaving them for another handler, and each logs its own line.
  EXPECT_FALSE(Deliver(main_, WindowProperties::stateUpdateMessage));
  EXPECT_FALSE(Deliver(main_, WindowProperties::stateUpdateMessage, "[5]"));
  EXPECT_THAT(log.Messages(), ElementsAre("Invalid message arguments", "Properties dictionary is null"));
  EXPECT_EQ(log.entries().front().Location(), "renderer/functions/window_properties_handler");
}

TEST_F(WindowPropertyCalls, CallbacksGoWithTheirContextOrWithNull) {
  const FramePtr sub = renderer_->AddFrame(browser_, "sub");
  Run(main_, kRecordCallbacks);
  Run(sub, kRecordCallbacks);
  // Navigating ends the old context of the sub-frame. Its two callbacks go with it, leaving two of
  // the four.
  renderer_->Navigate(sub);
  EXPECT_EQ(handler().callbackExecutor().callbacks().size(), 2u);
  Run(main_, "setCenterPositionChangedCallback(null)");
  // Both watched properties change, but the centre callback was removed with null, so only the
  // isHidden call is recorded.
  EXPECT_TRUE(Update(main_, R"({"1": {"isHidden": true, "centerPosition": {"x": 1, "y": 1}}})"));
  EXPECT_EQ(Js(main_, "calls"), R"([["hidden",true]])");
}

TEST_F(WindowPropertyCalls, WindowPropertyDefinitionsUseTheGettersAndSetters) {
  cef_testing::LogCapture log;
  EXPECT_EQ(Js(main_, "injectVovevePropertyDefinitions()"), "true");
  EXPECT_EQ(Js(main_, "[window.isFloating, window.windowId, window.centerPosition]"), R"([true,11,{"x":100,"y":50}])");
  // Assigning windowId does nothing and raises no error, since the property has no setter
  // function. The one message that follows belongs to isHidden.
  Run(main_, "window.isHidden = true; window.windowId = 5;");
  EXPECT_EQ(Sent(main_), R"(WindowProperties.SetProperty [1,"isHidden",true])");
  EXPECT_EQ(Js(main_, "[isHidden, windowId, Object.getOwnPropertyDescriptor(window, 'isHidden').configurable]"),
            "[true,11,false]");
  // Assigning through the window property goes through the same value check as calling the setter
  // function.
  EXPECT_THAT(Throws(main_, "window.isHidden = 1"), HasSubstr("Invalid value type for property 'isHidden'"));

  // Defined properties cannot be defined again: the first row fails and stops the rest.
  const std::string text = Throws(main_, "injectVovevePropertyDefinitions()");
  EXPECT_THAT(text, HasSubstr("Failed to inject property 'isFloating': "));
  ASSERT_FALSE(log.Messages().empty());
  EXPECT_THAT(log.Messages().back(), HasSubstr("Failed to inject property 'isFloating': "));
}

TEST_F(WindowPropertyCalls, PreferredInitialConfiguration) {
  const std::string list =
      "setPreferredInitialConfig: snapToDefaultPosition.position must be one of inside-top-left, inside-top-right, "
      "inside-bottom-left, inside-bottom-right, inside-top-center, inside-bottom-center, inside-left-center, "
      "inside-right-center";
  // A fraction such as 640.5 is refused with the same text as zero, so sizes have to be positive
  // integers. The position name is case sensitive, and a present snapToDefaultPosition must be an
  // object.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"setPreferredInitialConfig()", "setPreferredInitialConfig expects an object argument"},
      {"setPreferredInitialConfig(5)", "setPreferredInitialConfig expects an object argument"},
      {"setPreferredInitialConfig({width: 0, height: 10})", "setPreferredInitialConfig: width and height must be > 0"},
      {"setPreferredInitialConfig({width: 640.5, height: 10})",
       "setPreferredInitialConfig: width and height must be > 0"},
      {"setPreferredInitialConfig({width: 1, height: 1, snapToDefaultPosition: 'inside-top-left'})",
       "setPreferredInitialConfig: snapToDefaultPosition must be an object"},
      {"setPreferredInitialConfig({width: 1, height: 1, snapToDefaultPosition: 3})",
       "setPreferredInitialConfig: snapToDefaultPosition must be an object"},
      {"setPreferredInitialConfig({width: 1, height: 1, snapToDefaultPosition: {position: 'Inside-top-left'}})", list},
  };
  for (const auto& [call, text] : refused) {
    EXPECT_THAT(Throws(main_, call), HasSubstr(text)) << call;
    EXPECT_EQ(Sent(main_), "") << call;
  }
  // Omitted options get defaults: resizable is true, the other two flags are false. A value of the
  // wrong kind, like resizable: 0, also leaves the default, and a null snapToDefaultPosition
  // counts as absent. The offset 12 is sent as the double 12.0.
  const std::vector<std::pair<std::string, std::string>> sent = {
      {"{width: 640, height: 480}",
       R"({"alwaysOnTop":false,"frameless":false,"height":480,"resizable":true,"width":640})"},
      {"{width: 640, height: 480, snapToDefaultPosition: null, frameless: true, resizable: 0}",
       R"({"alwaysOnTop":false,"frameless":true,"height":480,"resizable":true,"width":640})"},
      {"{width: 1, height: 2, alwaysOnTop: true, snapToDefaultPosition: {position: 'inside-right-center', offset: 12}}",
       R"({"alwaysOnTop":true,"frameless":false,"height":2,"resizable":true,"snapToDefaultPosition":)"
       R"({"offset":12.0,"overridesUserPosition":false,"position":"inside-right-center"},"width":1})"},
  };
  for (const auto& [options, dictionary] : sent) {
    EXPECT_EQ(Js(main_, "setPreferredInitialConfig(" + options + ")"), "undefined") << options;
    EXPECT_EQ(Sent(main_), "setPreferredInitialConfig [" + dictionary + "]") << options;
  }
}

TEST_F(WindowPropertyCalls, BrowsersAreCountedInAndOut) {
  cef_testing::LogCapture log;
  EXPECT_EQ(handler().RefCountOf(1), 1);
  // This raises the count of browser 2 to two, so destroying it leaves one holder and the record
  // has to stay. The second decrement reaches zero and removes the record.
  handler().IncrementBrowserRefCount(2);
  renderer_->DestroyBrowser(second_);
  EXPECT_EQ(handler().RefCountOf(2), 1);
  EXPECT_NE(handler().PropertiesOf(2), nullptr);
  handler().DecrementBrowserRefCount(2);
  EXPECT_EQ(handler().PropertiesOf(2), nullptr);

  // Browser 9 was never counted. The call must not create a negative count; it logs a warning and
  // removes whatever record there is.
  handler().DecrementBrowserRefCount(9);
  EXPECT_THAT(log.Messages(),
              ElementsAre("Decrement called for browser 9 with no ref count, removing properties directly"));
  EXPECT_EQ(log.entries().back().severity, cef_logging::LOGSEVERITY_WARNING);

  // A page call after its browser's record went makes a default one.
  handler().DecrementBrowserRefCount(1);
  log.Clear();
  // The id is -1 and not the former 11: the new record is built from defaults, not from the stored
  // state.
  EXPECT_EQ(Js(main_, "getWindowId()"), "-1");
  EXPECT_THAT(log.Messages(), ElementsAre("Properties not yet initialized for browser 1, creating defaults"));
}

TEST_F(FunctionsFixture, WithoutWindowPropertiesStateNoContextGetsTheFunctions) {
  cef_testing::LogCapture log;
  // The state has no windowProperties entry, so the handler starts without a usable dictionary.
  Start(R"({"vUrirev": {}})");
  // Giving the second browser a complete state does not help: the functions stay missing there
  // too.
  const BrowserPtr later = NewBrowser(kInitialState);
  EXPECT_EQ(Js(main_, "typeof getIsHidden"), "\"undefined\"");
  EXPECT_EQ(Js(later->mainFrame(), "typeof getIsHidden"), "\"undefined\"");
  // The other page functions do not depend on this state and must still be installed.
  EXPECT_EQ(Js(main_, "typeof openChildWindow"), "\"function\"");
  // One line comes from the start of the handler and one from each of the two contexts that ask
  // for the functions.
  EXPECT_THAT(log.Messages(), ElementsAre("WindowPropertiesHandler initialized with invalid dictionary.",
                                          "Invalid parameters to AttachToValueFromDictionary.",
                                          "Invalid parameters to AttachToValueFromDictionary."));
}

}  // namespace
