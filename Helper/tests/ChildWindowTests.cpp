// Child windows from page script: the options dictionary sent with "ChildWindow.Prepare", the
// background colours, request names and URL schemes, and the settlement of the promise on every
// road (opened, failed, blocked pop-up, refused answer, context released while pending, request
// that could not be sent), with the tear-off event.
#include <gmock/gmock.h>

#include "Helper/renderer/functions/child_window_options.h"
#include "Helper/tests/FunctionsTestRenderer.h"
#include "Platform/cef/testing/LogCapture.h"

namespace {

using functions_testing::FunctionsFixture;
using quolt::ChildWindowOptions;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The parser reports success through its return value and writes the colour as 0xAARRGGBB with
// full alpha.
TEST(ChildWindowColours, OnlyThreeAndSixDigitHexadecimalColoursParse) {
  // A three-digit colour doubles each digit: #a0c is read as #aa00cc and gives 0xFFAA00CC. Letters
  // may be of either case.
  const std::vector<std::pair<std::string, std::uint32_t>> accepted = {
      {"#fff", 0xFFFFFFFF}, {"#1A2b3C", 0xFF1A2B3C}, {"#000000", 0xFF000000}, {"#a0c", 0xFFAA00CC}};
  for (const auto& [text, expected] : accepted) {
    std::uint32_t colour = 0;
    EXPECT_TRUE(ChildWindowOptions::ParseBackgroundColor(text, colour)) << text;
    EXPECT_EQ(colour, expected) << text;
  }
  for (const std::string text : {"#12345", "#ggg", "", "123456", "#", "#ffff", "#ff00ff00", "red", "# fff"}) {
    // The starting value 7 shows that a failed parse leaves the output untouched. Four and eight
    // digits, forms that would carry alpha, are among the refused lengths.
    std::uint32_t colour = 7;
    EXPECT_FALSE(ChildWindowOptions::ParseBackgroundColor(text, colour)) << text;
    EXPECT_EQ(colour, 7u) << text;
  }
}

// Fixture with a main frame whose page stands in for a real window system. Page script records
// what the handler does in `opened`, `settled` and `child.dispatched`, while the messages to the
// browser process are read from the frame. Tests play the browser's part by delivering ChildWindow
// messages themselves.
class ChildWindows : public FunctionsFixture {
 protected:
  // The renderer must be started first, since InstallPage runs script in the main frame.
  void SetUp() override {
    Start();
    InstallPage(main_);
  }
  // A page whose window.open records its calls and returns `child` (null: a blocked pop-up), whose
  // document makes custom events, and whose child window records dispatched events.
  void InstallPage(const FramePtr& frame) {
    // `track` turns the outcome of a promise into plain data: it notes whether the value is the
    // very `child` object, or that the reason is a real Error along with its message. Every
    // window.open call returns the same `child`, so tests that open two windows see both effects
    // on one object.
    Run(frame, R"(
      globalThis.opened = []; globalThis.settled = [];
      globalThis.child = {dispatched: [], document: {documentElement: {style: {}}},
                          dispatchEvent(e) { this.dispatched.push(e.type); return true; }};
      window.open = (url, name, features) => { opened.push([url, name, features]); return child; };
      globalThis.document = {createEvent(kind) {
        return {kind, initCustomEvent(type, bubbles, cancelable, detail) {
          Object.assign(this, {type, bubbles, cancelable, detail}); }};
      }};
      globalThis.track = (p, label) => p.then(w => settled.push([label, w === child ? 'child' : String(w)]),
                                              e => settled.push([label, 'rejected', e instanceof Error, e.message]));
    )");
  }
  // The options dictionary of a request, read from its "ChildWindow.Prepare".
  std::string PreparedOptions(const std::string& options) {
    // The returned promise is ignored, as only the outgoing message matters here. Each call leaves
    // a request pending in the handler.
    Run(main_, "openChildWindow(" + options + ")");
    // TakeSent empties the frame's record, so the next call sees just its own message.
    const auto sent = main_->TakeSent();
    // Anything but exactly one Prepare message gives a text that is not JSON. The callers' parse
    // then throws and fails the test instead of comparing a wrong dictionary.
    if (sent.size() != 1 || sent[0].message->GetName() != CefString("ChildWindow.Prepare"))
      return "<not sent>";
    // Argument 0 is the request's name and argument 1 the options.
    return voveve_testing::Json(sent[0].message->GetArgumentList()->GetDictionary(1));
  }
  const quolt::ChildWindowHandler& handler() { return *childWindows_; }
};

TEST_F(ChildWindows, OptionsBecomeThePrepareDictionary) {
  // The entries shared by all cases, holding the values used when an option is left out. x and y
  // are then -2147483648, the lowest int, so an omitted position can be told apart from 0.
  const std::string base = R"("centered":false,"height":300,"resizable":true,"title":"","url":"","width":400,)"
                           R"("x":-2147483648,"y":-2147483648)";
  // A dialog comes out modal, and its anchor leaves no anchor keys behind. 'Dialog' is not modal,
  // so the type is compared with regard to case. `focused` travels only as a real boolean: the
  // string 'true' leaves the key out, while false is sent.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{}", R"({"alwaysOnTop":true,"backgroundColor":"",)" + base + R"(,"frameless":false,"modal":false})"},
      {"{type: 'dialog', anchor: {x: 1, y: 2, width: 3, height: 4}}",
       R"({"alwaysOnTop":false,"backgroundColor":"",)" + base + R"(,"frameless":false,"modal":true})"},
      {"{type: 'Dialog', alwaysOnTop: 1, focused: 'true'}",
       R"({"alwaysOnTop":false,"backgroundColor":"",)" + base + R"(,"frameless":false,"modal":false})"},
      {"{type: 3, alwaysOnTop: null, focused: false, aspectRatio: 2}",
       R"({"alwaysOnTop":true,"aspectRatio":2.0,"backgroundColor":"",)" + base +
           R"(,"focused":false,"frameless":false,"modal":false})"},
  };
  for (const auto& [options, dictionary] : cases) {
    // Compared as JSON objects, so the order of the keys does not matter.
    EXPECT_EQ(nlohmann::json::parse(PreparedOptions(options)), nlohmann::json::parse(dictionary)) << options;
  }
}

TEST_F(ChildWindows, AnchorsAspectRatiosAndSizes) {
  struct Case {
    std::string options;
    nlohmann::json expected;  // the keys checked; null means "absent"
  };
  // The nested braces become a JSON object, since each inner list is a pair that begins with a
  // string. Anchor positions are rounded with halves going away from zero, 10.5 to 11 and -3.5 to
  // -4, and large ones are held within plus or minus 2147483647. An anchor with a width of 0.4, a
  // string or a NaN is dropped as a whole, together with its frameless and tear-off defaults. The
  // aspect ratio is kept from 0.1 to 10 inclusive and otherwise left out. A width of 800.5 is not
  // an integer and falls back to 400, whereas a height of -5 passes unchanged.
  const std::vector<Case> cases = {
      {"{anchor: {x: 10.5, y: -3.5, width: 200, height: 40, edge: 'bottom'}}",
       {{"anchorX", 11},
        {"anchorY", -4},
        {"anchorWidth", 200},
        {"anchorHeight", 40},
        {"anchorEdge", "bottom"},
        {"frameless", true},
        {"tearOff", true},
        {"revealOnResize", nullptr}}},
      {"{anchor: {x: 0, y: 0, width: 0.4, height: 40}}",
       {{"anchorX", nullptr}, {"frameless", false}, {"tearOff", nullptr}}},
      {"{anchor: {x: '0', y: 0, width: 10, height: 40}}", {{"anchorX", nullptr}, {"tearOff", nullptr}}},
      {"{anchor: {x: NaN, y: 0, width: 10, height: 40}}", {{"anchorX", nullptr}}},
      {"{anchor: {x: -5e12, y: 5e12, width: 10, height: 1}, tearOff: false, revealOnResize: true, frameless: false}",
       {{"anchorX", -2147483647},
        {"anchorY", 2147483647},
        {"anchorEdge", nullptr},
        {"tearOff", false},
        {"revealOnResize", true},
        {"frameless", false}}},
      {"{anchor: {x: 0, y: 0, width: 10, height: 10}, tearOff: 1}", {{"tearOff", true}}},
      {"{aspectRatio: 0.1}", {{"aspectRatio", 0.1}}},
      {"{aspectRatio: 10}", {{"aspectRatio", 10.0}}},
      {"{aspectRatio: 0.09}", {{"aspectRatio", nullptr}}},
      {"{aspectRatio: 10.5}", {{"aspectRatio", nullptr}}},
      {"{aspectRatio: Infinity}", {{"aspectRatio", nullptr}}},
      {"{aspectRatio: '2'}", {{"aspectRatio", nullptr}}},
      {"{width: 800.5, height: -5, x: 12, y: '3'}", {{"width", 400}, {"height", -5}, {"x", 12}, {"y", -2147483648LL}}},
      {"{url: 'https://x.test/a', title: 'T', backgroundColor: 'nonsense', centered: true}",
       {{"url", "https://x.test/a"}, {"title", "T"}, {"backgroundColor", "nonsense"}, {"centered", true}}},
  };
  for (const auto& c : cases) {
    // Parsing also throws when no Prepare message went out, so a lost request cannot pass as a set
    // of absent keys.
    const nlohmann::json dictionary = nlohmann::json::parse(PreparedOptions(c.options));
    for (const auto& [key, value] : c.expected.items()) {
      // Absence has to be checked on its own: looking a missing key up with a null default would
      // not tell it from a key that was sent as null.
      if (value.is_null())
        EXPECT_FALSE(dictionary.contains(key)) << c.options << " " << key;
      else
        EXPECT_EQ(dictionary.value(key, nlohmann::json()), value) << c.options << " " << key;
    }
  }
  // An integral aspect ratio still travels as a double.
  Run(main_, "openChildWindow({aspectRatio: 2})");
  // The type is read from the dictionary itself because a JSON comparison treats 2 and 2.0 as
  // equal and would not notice an integer.
  EXPECT_EQ(main_->TakeSent()[0].message->GetArgumentList()->GetDictionary(1)->GetType("aspectRatio"), VTYPE_DOUBLE);
}

// A refused scheme throws from the call itself instead of rejecting a promise, and it uses up no
// number: after four refusals the first accepted request is still child_window_1.
TEST_F(ChildWindows, RequestsAreNamedInOrderAndSchemesChecked) {
  // The text before the first colon counts as the scheme and is reported in lower case, apart from
  // any question of whether it looks like one: 'child.html?t=1:2' is refused with "child.html?t=1"
  // as its scheme.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"'javascript:alert(1)'", "Unsupported URL scheme for child window: javascript"},
      {"'FILE:///etc/passwd'", "Unsupported URL scheme for child window: file"},
      {"'child.html?t=1:2'", "Unsupported URL scheme for child window: child.html?t=1"},
      {"'data:text/html,x'", "Unsupported URL scheme for child window: data"},
  };
  for (const auto& [url, text] : refused) {
    EXPECT_THAT(Throws(main_, "openChildWindow({url: " + url + "})"), HasSubstr(text)) << url;
    EXPECT_EQ(Sent(main_), "") << url;
  }
  // Relative and empty URLs have no colon and pass, and HTTPS in capitals passes like its
  // lower-case form.
  for (const std::string url : {"'HTTPS://x.test/'", "'child.html'", "''", "'about:blank'", "'http://x.test'"}) {
    EXPECT_EQ(Js(main_, "openChildWindow({url: " + url + "}) instanceof Promise"), "true") << url;
  }
  // An argument that is not an object is accepted too, which makes this the sixth request after
  // the five URLs above.
  EXPECT_EQ(Js(main_, "openChildWindow(5) instanceof Promise"), "true");
  std::vector<std::string> names;
  for (const auto& sent : main_->TakeSent())
    names.push_back(sent.message->GetArgumentList()->GetString(0).ToString());
  EXPECT_THAT(names, ElementsAre("child_window_1", "child_window_2", "child_window_3", "child_window_4",
                                 "child_window_5", "child_window_6"));
  // None of the six has been answered, so all of them are still pending.
  EXPECT_EQ(handler().pendingPopups().size(), 6u);
}

TEST_F(ChildWindows, AReadyAnswerOpensTheWindowAndResolvesWithIt) {
  Run(main_, "track(openChildWindow({url: 'https://x.test/c', backgroundColor: '#123'}), 'a')");
  EXPECT_TRUE(Deliver(main_, "ChildWindow.Ready", R"(["child_window_1", "https://x.test/c"])"));
  // The request's name doubles as the window name given to window.open.
  EXPECT_EQ(Js(main_, "opened"), R"([["https://x.test/c","child_window_1","popup=true"]])");
  EXPECT_EQ(Js(main_, "settled"), R"([["a","child"]])");
  // Only a blank document is coloured.
  EXPECT_EQ(Js(main_, "child.document.documentElement.style.backgroundColor"), "undefined");
  EXPECT_TRUE(handler().pendingPopups().empty());
  // A window opened without an anchor is not kept after its promise resolves, because only windows
  // that can be torn off need to be found again.
  EXPECT_TRUE(handler().openedPopups().empty());

  // Answering the same request twice is harmless to the page: the message is consumed and logged,
  // and window.open is not called again. The capture starts here so that it holds only this second
  // answer.
  cef_testing::LogCapture log;
  EXPECT_TRUE(Deliver(main_, "ChildWindow.Ready", R"(["child_window_1", ""])"));
  EXPECT_THAT(log.Messages(), ElementsAre("ChildWindowHandler: No pending popup for ID child_window_1"));
  EXPECT_EQ(Js(main_, "opened.length"), "1");
}

// The colour is remembered with the pending request and applied once the blank window exists, in
// the text form the page gave, not as a parsed number.
TEST_F(ChildWindows, ABlankWindowTakesTheBackgroundColour) {
  Run(main_,
      "track(openChildWindow({backgroundColor: '#1A2b3C'}), 'a'); track(openChildWindow({backgroundColor: 'red'}), "
      "'b')");
  Sent(main_);
  // An answer without a URL opens about:blank, just as the explicit "about:blank" further down
  // does.
  EXPECT_TRUE(Deliver(main_, "ChildWindow.Ready", R"(["child_window_1"])"));
  EXPECT_EQ(Js(main_, "[opened[0][0], child.document.documentElement.style.backgroundColor]"),
            R"(["about:blank","#1A2b3C"])");
  // Both requests receive the same `child`, so the first colour has to be cleared before the
  // second answer can show that 'red', which does not parse, sets nothing.
  Run(main_, "child.document.documentElement.style = {}");
  EXPECT_TRUE(Deliver(main_, "ChildWindow.Ready", R"(["child_window_2", "about:blank"])"));
  EXPECT_EQ(Js(main_, "child.document.documentElement.style"), "{}");
  EXPECT_EQ(Js(main_, "settled"), R"([["a","child"],["b","child"]])");
  // A window that opened needs no cancellation, so nothing is sent after the two Prepare messages
  // read above.
  EXPECT_EQ(Sent(main_), "");
}

// A missing reason and an empty one differ: the first gets the default text, the second rejects
// with an empty message. Each failure also sends Cancel for its own request.
TEST_F(ChildWindows, FailuresRejectAndCancel) {
  Run(main_, "track(openChildWindow(), 'a'); track(openChildWindow(), 'b'); track(openChildWindow(), 'c')");
  Sent(main_);
  EXPECT_TRUE(Deliver(main_, "ChildWindow.Failed", R"(["child_window_1"])"));
  EXPECT_TRUE(Deliver(main_, "ChildWindow.Failed", R"(["child_window_2", ""])"));
  EXPECT_TRUE(Deliver(main_, "ChildWindow.Failed", R"(["child_window_3", "No screen"])"));
  EXPECT_EQ(Js(main_, "settled"), R"([["a","rejected",true,"Child window creation failed"],["b","rejected",true,""],)"
                                  R"(["c","rejected",true,"No screen"]])");
  EXPECT_EQ(Sent(main_), R"(ChildWindow.Cancel ["child_window_1"]; ChildWindow.Cancel ["child_window_2"]; )"
                         R"(ChildWindow.Cancel ["child_window_3"])");
  // An unknown request is consumed without effect.
  EXPECT_TRUE(Deliver(main_, "ChildWindow.Failed", R"(["child_window_3"])"));
  EXPECT_EQ(Sent(main_), "");
}

// window.open is looked up when the answer arrives, not when the request is made, so the page can
// be changed between the two. Null and an exception give the same rejection text, and the page's
// own 'no popups' does not reach it. A value that cannot be called gets a text of its own.
TEST_F(ChildWindows, ABlockedPopupOrAMissingOpenRejects) {
  Run(main_,
      "track(openChildWindow(), 'blocked'); track(openChildWindow(), 'throws'); track(openChildWindow(), 'none')");
  Sent(main_);
  Run(main_, "window.open = () => null");
  EXPECT_TRUE(Deliver(main_, "ChildWindow.Ready", R"(["child_window_1", ""])"));
  Run(main_, "window.open = () => { throw new Error('no popups'); }");
  EXPECT_TRUE(Deliver(main_, "ChildWindow.Ready", R"(["child_window_2", ""])"));
  Run(main_, "window.open = 5");
  EXPECT_TRUE(Deliver(main_, "ChildWindow.Ready", R"(["child_window_3", ""])"));
  EXPECT_EQ(Js(main_, "settled"), R"([["blocked","rejected",true,"Failed to open child window"],)"
                                  R"(["throws","rejected",true,"Failed to open child window"],)"
                                  R"(["none","rejected",true,"window.open is not available"]])");
  // The browser has prepared a window that will never open, so every one of these failures must
  // also send Cancel.
  EXPECT_EQ(Sent(main_), R"(ChildWindow.Cancel ["child_window_1"]; ChildWindow.Cancel ["child_window_2"]; )"
                         R"(ChildWindow.Cancel ["child_window_3"])");
  EXPECT_TRUE(handler().pendingPopups().empty());
}

// The scheme is checked again on the browser's answer, although the request itself passed. The
// check comes before window.open, so `opened` stays empty, and the mixed-case scheme is reported
// in lower case.
TEST_F(ChildWindows, AReadyAnswerWithAForeignSchemeIsRefusedAndCancelled) {
  cef_testing::LogCapture log;
  Run(main_, "track(openChildWindow(), 'a')");
  Sent(main_);
  EXPECT_TRUE(Deliver(main_, "ChildWindow.Ready", R"(["child_window_1", "JavaScript:void 0"])"));
  EXPECT_EQ(Js(main_, "[opened, settled]"),
            R"([[],[["a","rejected",true,"Unsupported URL scheme for child window: javascript"]]])");
  EXPECT_EQ(Sent(main_), R"(ChildWindow.Cancel ["child_window_1"])");
  EXPECT_THAT(log.Messages(),
              ElementsAre("ChildWindowHandler: Unsupported URL scheme 'javascript' for popup child_window_1"));
}

// A promise can only be settled in the context that created it. An answer that arrives in another
// frame rejects the promise in its own frame and opens nothing there.
TEST_F(ChildWindows, AReadyAnswerInAnotherFrameIsAMismatch) {
  const FramePtr sub = renderer_->AddFrame(browser_, "sub");
  Run(main_, "track(openChildWindow(), 'a')");
  Sent(main_);
  EXPECT_TRUE(Deliver(sub, "ChildWindow.Ready", R"(["child_window_1", ""])"));
  EXPECT_EQ(Js(main_, "settled"), R"([["a","rejected",true,"V8 context mismatch"]])");
  EXPECT_EQ(Js(main_, "opened"), "[]");
}

TEST_F(ChildWindows, ReleasingTheOpenerCancelsItsRequestsWithoutSettlingThem) {
  cef_testing::LogCapture log;
  const FramePtr sub = renderer_->AddFrame(browser_, "sub");
  InstallPage(sub);
  // Names are numbered across frames, so the sub-frame holds 1 and 2, the main frame 3, and the
  // later request 'c' becomes 4. Only the second has an anchor.
  Run(sub, "track(openChildWindow(), 'a'); track(openChildWindow({anchor: {x: 0, y: 0, width: 9, height: 9}}), 'b')");
  Run(main_, "track(openChildWindow(), 'main')");
  // Opening the anchored window moves it from the pending set to the opened set, where a later
  // tear-off would look for it.
  EXPECT_TRUE(Deliver(sub, "ChildWindow.Ready", R"(["child_window_2", ""])"));
  EXPECT_EQ(handler().openedPopups().size(), 1u);
  Run(sub, "track(openChildWindow(), 'c')");
  // Discards the Prepare messages so that only what the navigation sends is left to read.
  sub->TakeSent();
  main_->TakeSent();

  // Navigating releases the sub-frame's context. Requests 1 and 4 were still pending and are
  // cancelled; window 2 is already open, so its entry goes without a Cancel. Request 3 belongs to
  // the main frame and stays.
  renderer_->Navigate(sub);
  // Cancelled through the browser's main frame, in identifier order.
  EXPECT_EQ(Sent(main_), R"(ChildWindow.Cancel ["child_window_1"]; ChildWindow.Cancel ["child_window_4"])");
  EXPECT_EQ(Sent(sub), "");
  EXPECT_THAT(handler().pendingPopups().size(), 1u);
  EXPECT_TRUE(handler().pendingPopups().contains("child_window_3"));
  EXPECT_TRUE(handler().openedPopups().empty());
  EXPECT_TRUE(log.Messages().empty());

  // A late answer finds nothing to settle.
  EXPECT_TRUE(Deliver(main_, "ChildWindow.Ready", R"(["child_window_1", ""])"));
  EXPECT_THAT(log.Messages(), ElementsAre("ChildWindowHandler: No pending popup for ID child_window_1"));
  // These are the main frame's own records. They show that neither the release nor the late answer
  // touched the request that is still pending there.
  EXPECT_EQ(Js(main_, "[opened.length, settled]"), "[0,[]]");
}

// The detached frame cannot send, so the promise is rejected within the call and the request must
// not linger in the pending set, where no answer would ever remove it.
TEST_F(ChildWindows, ARequestThatCannotBeSentIsRejectedAtOnce) {
  CefRefPtr<CefV8Context> context = DetachKeepingContext(main_);
  CefRefPtr<CefV8Value> result;
  CefRefPtr<CefV8Exception> exception;
  // The script runs directly in the context that was kept. It and the next evaluation use the same
  // context, which is why `settled` is still readable.
  ASSERT_TRUE(context->Eval("track(openChildWindow({url: 'https://x.test'}), 'lost')", "", 1, result, exception));
  ASSERT_TRUE(context->Eval("JSON.stringify(settled)", "", 1, result, exception));
  EXPECT_EQ(result->GetStringValue().ToString(),
            R"([["lost","rejected",true,"Failed to deliver ChildWindow.Prepare to the browser process"]])");
  EXPECT_TRUE(handler().pendingPopups().empty());
}

TEST_F(ChildWindows, ATornOffWindowHearsOfItOnce) {
  cef_testing::LogCapture log;
  // Only the first window has an anchor, so only it can be torn off.
  Run(main_,
      "track(openChildWindow({anchor: {x: 1, y: 2, width: 30, height: 40}}), 'a'); track(openChildWindow(), 'b')");
  Sent(main_);
  EXPECT_TRUE(Deliver(main_, "ChildWindow.Ready", R"(["child_window_1", ""])"));
  EXPECT_TRUE(Deliver(main_, "ChildWindow.Ready", R"(["child_window_2", ""])"));
  // Two windows are open, but just the anchored one is kept for a tear-off event.
  EXPECT_EQ(handler().openedPopups().size(), 1u);

  EXPECT_TRUE(Deliver(main_, "ChildWindow.TornOff", R"(["child_window_1"])"));
  EXPECT_EQ(Js(main_, "child.dispatched"), R"(["tornoff"])");
  EXPECT_TRUE(log.Messages().empty());
  // The first event removed window 1 from the opened set, so its repetition is unknown, as is
  // window 2, which was never put there. Both are consumed with a warning, and `dispatched` keeps
  // its single entry.
  EXPECT_TRUE(Deliver(main_, "ChildWindow.TornOff", R"(["child_window_1"])"));
  EXPECT_TRUE(Deliver(main_, "ChildWindow.TornOff", R"(["child_window_2"])"));
  EXPECT_EQ(Js(main_, "child.dispatched"), R"(["tornoff"])");
  EXPECT_THAT(log.Messages(), ElementsAre("ChildWindowHandler: TornOff for unknown popup child_window_1",
                                          "ChildWindowHandler: TornOff for unknown popup child_window_2"));
  EXPECT_EQ(log.entries().front().severity, cef_logging::LOGSEVERITY_WARNING);
  EXPECT_EQ(log.entries().front().Location(), "renderer/functions/child_window_handler");
}

TEST_F(ChildWindows, TearOffWithoutAUsableDocumentOrListener) {
  cef_testing::LogCapture log;
  // Runs one whole round: change the page, request, answer, tear off. The name is read from the
  // request that was just sent, so each round uses the next number, and these numbers appear in
  // the messages below.
  const auto tornOff = [&](const std::string& page) {
    Run(main_, page + "; track(openChildWindow({anchor: {x: 1, y: 2, width: 30, height: 40}}), 'x')");
    const std::string identifier = main_->TakeSent().back().message->GetArgumentList()->GetString(0).ToString();
    Deliver(main_, "ChildWindow.Ready", "[\"" + identifier + "\", \"\"]");
    Deliver(main_, "ChildWindow.TornOff", "[\"" + identifier + "\"]");
  };
  // The page keeps every change from round to round, so the order matters: the document is deleted
  // last because the earlier rounds assign to it.
  tornOff("document.createEvent = () => 5");
  tornOff("document.createEvent = () => ({})");
  tornOff(
      "child.dispatchEvent = () => { throw new Error('line\\nbreak'); }; "
      "document.createEvent = () => ({initCustomEvent() {}})");
  tornOff("delete globalThis.document");
  const auto messages = log.Messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0], "ChildWindowHandler: createEvent returned non-object for child_window_1");
  EXPECT_EQ(messages[1], "ChildWindowHandler: initCustomEvent unavailable for child_window_2");
  // Page text reaches the log with its line break escaped.
  EXPECT_THAT(messages[2], HasSubstr("line\\x0Abreak"));
  // Both searches must find the same position: the first line break in the entry is the one before
  // "  Script", so none comes from the page's text. The comparison also holds if the entry has no
  // line break.
  EXPECT_EQ(messages[2].find('\n'), messages[2].find("\n  Script"));
  EXPECT_EQ(messages[3], "ChildWindowHandler: document unavailable for tornoff child_window_4");
}

TEST_F(ChildWindows, BrowserTextInLogLinesIsEscaped) {
  cef_testing::LogCapture log;
  // The \n sits inside a raw string and becomes a real line break when the JSON is parsed. Logged
  // unescaped, it would start a second line that looks like a separate error.
  EXPECT_TRUE(Deliver(main_, "ChildWindow.Ready", R"(["forged\nERROR: line", ""])"));
  EXPECT_THAT(log.Messages(), ElementsAre("ChildWindowHandler: No pending popup for ID forged\\x0AERROR: line"));
}

}  // namespace
