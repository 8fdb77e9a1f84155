// Browser messages reaching the renderer application: every name of the dispatch table with what it
// does in the page, the order in which the message is offered, the screen-share answers, and the
// escaping that keeps browser-supplied text inside its string literal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Helper/renderer/client_app_renderer.h"
#include "Helper/renderer/page_scripts.h"
#include "Helper/tests/RendererTestGroups.h"
#include "Helper/tests/VoveveTestRenderer.h"
#include "Platform/cef/testing/LogCapture.h"
#include "Platform/cef/testing/TestRenderer.h"

namespace {

using cef_testing::TestRenderer;
using ::testing::ElementsAre;

constexpr const char* kPageGlobals = R"(
  window.log = [];
  var gApp = {stage: {startVirtualCamera() { log.push('start'); }, stopVirtualCamera() { log.push('stop'); }}};
  var NotificationCenter = {default: {postNotification(name, object) { log.push('notify ' + name); }}};
  var quoltAPI = {defaultEndpoint() { return {performAuthenticationHandoff(v) { log.push(['handoff', v]); }}; }};
  window.open = function(url, target, features) { log.push(['open', url, target, features]); };
  var document = {location: {origin: 'https://app.test', pathname: '/index.html'}};
  window.location = {assign(url) { log.push(['assign', url]); }};
  var HandleCallbackData = function(q, h) { log.push(['callback', q, h]); };
)";

// Sets up one browser whose page records what is done to it, while the groups record what they are
// asked. Between them, the two logs show whether a message acted in the page, in a group or not at
// all.
class RendererDispatch : public ::testing::Test {
 protected:
  RendererDispatch() {
    renderer_testing::MakeGroups(groups, &journal);
    app = new client::ClientAppRenderer(groups.groups);
    renderer = std::make_unique<TestRenderer>(app);
    // The initial rawState of 1 is a marker: a test that still reads 1 afterwards knows that no
    // update got through.
    browser = renderer->CreateBrowser(voveve_testing::Dictionary(R"({"virtualCamera": {"state": {"rawState": 1}}})"));
    main = browser->mainFrame();
    // Has to follow the creation of the browser, since the script needs the main frame's context.
    // The journal is cleared next, so tests do not see the entries from creation.
    renderer->Run(main, kPageGlobals);
    journal.clear();
  }

  // Calls the application's handler directly and returns its verdict: true when the message was
  // consumed. The source defaults to the browser process, the only sender whose messages are acted
  // on.
  bool Deliver(const CefRefPtr<cef_testing::TestFrame>& frame,
               const std::string& name,
               const std::string& argumentsJson = "[]",
               CefProcessId source = PID_BROWSER) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
    // The text must be a JSON array, because its elements become the message's arguments one by
    // one.
    CefRefPtr<CefListValue> arguments = voveve_testing::ValueFromJson(nlohmann::json::parse(argumentsJson))->GetList();
    for (std::size_t i = 0; i < arguments->GetSize(); ++i)
      message->GetArgumentList()->SetValue(i, arguments->GetValue(i));
    return app->OnProcessMessageReceived(frame->GetBrowser(), frame, source, message);
  }

  // A pending screen-share request whose callbacks write into the page's log.
  void AddPendingRequest(std::int32_t id) {
    // The ok callback records all its arguments, so a test can see how many it was given as well
    // as their values.
    renderer->Run(main,
                  "window.ok = function() { log.push(['ok'].concat(Array.from(arguments))); };"
                  "window.fail = function(e) { log.push(['fail', e]); };");
    CefRefPtr<CefV8Context> context = main->GetV8Context();
    // Written straight into the fake group's map, without a call from the page, so a test can
    // choose the id that the answer must name. An id that is already there is overwritten.
    groups.screenShare->pending[id] = {context, context->GetGlobal()->GetValue("ok"),
                                       context->GetGlobal()->GetValue("fail")};
  }

  std::string Log() { return renderer->Json(main, "log"); }

  cef_testing::LogCapture log_;
  renderer_testing::Journal journal;
  renderer_testing::Groups groups;
  CefRefPtr<client::ClientAppRenderer> app;
  std::unique_ptr<TestRenderer> renderer;
  CefRefPtr<cef_testing::TestBrowser> browser;
  CefRefPtr<cef_testing::TestFrame> main;
};

// One message and its expected effects. An empty journal string means that no group was asked, and
// "[]" that the page saw nothing.
struct DispatchCase {
  const char* name;
  const char* arguments;
  const char* pageLog;  // the page's log afterwards
  const char* journal;  // what the groups were asked, joined by "|"
};

TEST_F(RendererDispatch, EveryNameOfTheTableIsConsumedAndDoesItsWork) {
  // Several rows are consumed without any effect. The two launch_url rows hide javascript: and
  // data: behind a leading blank, mixed case or a tab, which browsers ignore when they read an
  // address, so they must not be opened. The camera rows act only on a real true: false and the
  // string "yes" do nothing. The screen-share rows name request 99, which nobody made.
  const DispatchCase cases[] = {
      {"ChildWindow.Ready", R"(["p1", "https://app.test/popup"])", "[]",
       "childWindows ready p1 https://app.test/popup with context"},
      {"ChildWindow.Failed", R"(["p2"])", "[]", "childWindows reject p2 Child window creation failed"},
      {"ChildWindow.Failed", R"(["p2", "blocked"])", "[]", "childWindows reject p2 blocked"},
      {"ChildWindow.TornOff", R"(["p3"])", "[]", "childWindows tornOff p3"},
      {"login_message", R"(["token"])", R"([["handoff","token"]])", ""},
      {"launch_url", R"(["https://x.test/a?b=1", "width=10"])",
       R"([["open","https://x.test/a?b=1","_blank","width=10"]])", ""},
      {"launch_url", R"j([" JavaScript:alert(1)", ""])j", "[]", ""},
      {"launch_url", R"(["da\tta:text/html,x", ""])", "[]", ""},
      {"join_meeting_message", R"(["42"])", R"([["assign","https://app.test/index.html#talkID=42"]])", ""},
      {"import_template_message", R"(["t"])", R"([["assign","https://app.test/index.html#importID=t"]])", ""},
      {"launch_recording_for_edit_message", R"(["r"])", R"([["assign","https://app.test/index.html#recordingId=r"]])",
       ""},
      {"camera_app_connected", R"(["", true])", R"(["start","notify VirtualCamera.CameraActive"])", ""},
      {"camera_app_connected", R"(["", false])", "[]", ""},
      {"camera_app_disconnected", R"(["", true])", R"(["stop","notify VirtualCamera.CameraActive"])", ""},
      {"camera_app_disconnected", R"(["", "yes"])", "[]", ""},
      {"getScreenshareMedia_success", R"([true, 99])", "[]", ""},
      {"enumerateScreenshareMedia_success", R"([true, 99])", "[]", ""},
      {"updateVUrirev", R"([{"virtualCamera": {"state": {"rawState": 3}}}])", "[]", ""},
      {"reportAppCapabilities", R"([{}])", "[]", ""},
      {"reportAppWindows", R"([{}])", "[]", ""},
      {"reportVirtualCamera", R"([{"state": {"rawState": 4}}])", "[]", ""},
      {"reportPowerMonitor", R"([{}])", "[]", ""},
      {"reportTitlebarButtonClicked", "[]", "[]", ""},
      {"reportTitlebarToolboxButtonClicked", "[]", "[]", ""},
      {"reportTitlebarModeSelectionChanged", R"([{"appMode": 1}])", "[]", ""},
      {"reportWebAppCallbackData", R"([{"callbackData": "a'b", "fragmentData": "f"}])", R"([["callback","a'b","f"]])",
       ""},
      {"reportWebAppCallbackData", R"(["not a dictionary"])", "[]", ""},
      {"execute_javascript", R"j(["log.push('ran')"])j", R"(["ran"])", ""},
      {"mini_remote_property_update", R"j(["log.push('mini')"])j", R"(["mini"])", ""},
  };
  std::set<std::string> covered;
  for (const auto& c : cases) {
    // Both logs are emptied before each row, so every expectation covers one message only. The
    // state inside vUrirev is not reset and carries over between rows.
    renderer->Run(main, "log = [];");
    journal.clear();
    EXPECT_TRUE(Deliver(main, c.name, c.arguments)) << c.name;
    EXPECT_EQ(Log(), c.pageLog) << c.name << " " << c.arguments;
    std::string joined;
    // Joins the entries with "|" so that one string can hold several calls, in order.
    for (const auto& entry : journal)
      joined += (joined.empty() ? "" : "|") + entry;
    EXPECT_EQ(joined, c.journal) << c.name;
    covered.insert(c.name);
  }
  // Compares the rows with the application's own table. A name added to the dispatch without a row
  // here fails the test.
  for (const auto& name : client::ClientAppRenderer::DispatchedMessageNames())
    EXPECT_TRUE(covered.contains(name)) << name << " has no case";
  // The rows set rawState first to 3 through updateVUrirev and then to 4 through
  // reportVirtualCamera. The result depends on that order, so take care when moving rows.
  EXPECT_EQ(renderer->Json(main, "vUrirev.virtualCamera.state.rawState"), "4");
}

TEST_F(RendererDispatch, WrongKindsAreReadAsEmptyAndNeverUsed) {
  // The first slot holds a list where these messages expect a string, a dictionary or a flag, and
  // the later slots are mixed as well. The messages must still be consumed, but without using the
  // values.
  for (const char* name : {"updateVUrirev", "reportVirtualCamera", "reportPowerMonitor", "launch_url", "login_message",
                           "ChildWindow.Ready", "getScreenshareMedia_success", "reportTitlebarModeSelectionChanged"})
    EXPECT_TRUE(Deliver(main, name, R"([[1, 2], {"a": 1}, 2.5, null])")) << name;
  // Still the value from the fixture, so neither updateVUrirev nor reportVirtualCamera took the
  // list for a state.
  EXPECT_EQ(renderer->Json(main, "vUrirev.virtualCamera.state.rawState"), "1");
}

TEST_F(RendererDispatch, LoginHandOffRunsOnlyInAMainFrameAndIsNeverLogged) {
  auto child = renderer->AddFrame(browser, "child");
  // The child gets the same recording objects. Without them an empty log would prove nothing,
  // because the hand-off could have run and failed unseen.
  renderer->Run(child, kPageGlobals);
  EXPECT_TRUE(Deliver(child, "login_message", R"(["secret-value"])"));
  EXPECT_EQ(renderer->Json(child, "log"), "[]");
  // Goes through everything logged since the fixture was built. The refusal may be logged, but not
  // with the token in it.
  for (const auto& line : log_.Messages())
    EXPECT_EQ(line.find("secret-value"), std::string::npos) << line;
}

TEST_F(RendererDispatch, MessagesFromAnotherProcessAreConsumedAndIgnored) {
  // The message is reported as consumed even though it is ignored, so no later handler gets to see
  // it. The same holds for the query channel's own message name below.
  EXPECT_TRUE(Deliver(main, "execute_javascript", R"j(["log.push('ran')"])j", PID_RENDERER));
  EXPECT_TRUE(Deliver(main, "cefQueryMsg", "[1, 1, true, \"x\"]", PID_RENDERER));
  EXPECT_EQ(Log(), "[]");
}

TEST_F(RendererDispatch, OfferedToWindowPropertiesFirstThenByNameThenVUrirevThenTheQueryChannel) {
  // Consumed by the window-properties handler only with a dictionary.
  EXPECT_TRUE(Deliver(main, "WindowProperties.StateUpdate", R"([{"floating": true}])"));
  // The handler declines the message without a dictionary, and nobody further down the line takes
  // it, so the result is false.
  EXPECT_FALSE(Deliver(main, "WindowProperties.StateUpdate", R"([1])"));
  // A projection's message is taken by vUrirev.
  EXPECT_TRUE(Deliver(main, "EventProxy.Message.EmitEvent", R"([{"name": "x"}])"));
  // The query channel's answers are consumed; unknown names are not.
  EXPECT_TRUE(Deliver(main, "cefQueryMsg", R"([1, 1, true, "x"])"));
  // Only a name that all the handlers decline comes back as false.
  EXPECT_FALSE(Deliver(main, "unknown.Message"));
}

TEST_F(RendererDispatch, ScreenShareAnswersCallTheStoredCallbacksOnce) {
  AddPendingRequest(1);
  // The slots are a success flag, the request id and then the values. The empty fifth value is
  // left out of the call, so ok receives four strings; request 2 has "e" there and receives five.
  EXPECT_TRUE(Deliver(main, "getScreenshareMedia_success", R"([true, 1, "a", "b", "c", "d", ""])"));
  // Request 1 was removed by its first answer. The repeat is still consumed but finds nothing to
  // call, which is why the log has a single entry for it.
  EXPECT_TRUE(Deliver(main, "getScreenshareMedia_success", R"([true, 1, "a", "b", "c", "d"])"));
  AddPendingRequest(2);
  Deliver(main, "getScreenshareMedia_success", R"([true, 2, "a", "b", "c", "d", "e"])");
  AddPendingRequest(3);
  // On failure the error text is read from the fourth slot, not the third. "x" is therefore not
  // reported and the callback gets "Unknown error", while request 4 fills that slot with "denied".
  Deliver(main, "getScreenshareMedia_success", R"([false, 3, "x"])");
  AddPendingRequest(4);
  Deliver(main, "getScreenshareMedia_success", R"([false, 4, "x", "denied"])");
  EXPECT_EQ(Log(), R"([["ok","a","b","c","d"],["ok","a","b","c","d","e"],["fail","Unknown error"],["fail","denied"]])");
  // Success and failure both remove the request, so no callbacks or contexts stay behind.
  EXPECT_TRUE(groups.screenShare->pending.empty());
}

TEST_F(RendererDispatch, EnumerationAnswersBuildOneObjectPerItem) {
  AddPendingRequest(5);
  // Items start at the third slot. The first lacks a preview and gets an empty string for it; the
  // 7 is not a dictionary but still produces an object, with every field empty. The page can thus
  // rely on all five fields being there.
  Deliver(main, "enumerateScreenshareMedia_success",
          R"([true, 5, {"id": "s1", "title": "Screen", "type": "screen", "processName": "p"}, 7])");
  AddPendingRequest(6);
  // An answer without items calls ok with an empty array. It is a success, not an error.
  Deliver(main, "enumerateScreenshareMedia_success", R"([true, 6])");
  EXPECT_EQ(Log(), R"([["ok",[{"id":"s1","preview":"","title":"Screen","type":"screen","processName":"p"},)"
                   R"({"id":"","preview":"","title":"","type":"","processName":""}]],["ok",[]]])");
}

TEST_F(RendererDispatch, AFailedEnumerationIsRemovedAndReportsItsFailure) {
  AddPendingRequest(8);
  // The answer ends after the id, so there is no text to read and the default is used. With
  // request 9 the text is again in the fourth slot, behind a null.
  Deliver(main, "enumerateScreenshareMedia_success", R"([false, 8])");
  AddPendingRequest(9);
  Deliver(main, "enumerateScreenshareMedia_success", R"([false, 9, null, "no permission"])");
  EXPECT_EQ(Log(), R"([["fail","Unknown error"],["fail","no permission"]])");
  EXPECT_TRUE(groups.screenShare->pending.empty());
}

TEST_F(RendererDispatch, AnAnswerForAReleasedContextIsDroppedWithoutACall) {
  AddPendingRequest(10);
  // A copy is taken first because the navigation releases the context that the entry belongs to.
  // Putting it back afterwards creates an answer that arrives too late.
  auto stored = groups.screenShare->pending[10];
  renderer->Navigate(main);
  groups.screenShare->pending[10] = stored;  // the fake keeps what a real group would drop
  // The context is gone, so the callbacks must not be run. The message is still consumed and the
  // entry is still removed.
  EXPECT_TRUE(Deliver(main, "enumerateScreenshareMedia_success", R"([true, 10])"));
  EXPECT_TRUE(groups.screenShare->pending.empty());
}

struct EscapeCase {
  const char* value;
  const char* literal;
};

TEST(ScriptLiteralEscaping, EachSpecialByteHasItsEscape) {
  const EscapeCase cases[] = {
      {"plain text", "plain text"},
      {"a'b", R"(a\'b)"},
      {R"(back\slash)", R"(back\\slash)"},
      {"\b\t\n\f\r", R"(\b\t\n\f\r)"},
      {"\x01\x0b\x1f", R"(\u0001\u000b\u001f)"},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"(\u2028|\u2029)"},
      {"\xE2\x80", "\xE2\x80"},
      {"\"quote\" \x7f \xC3\xA9", "\"quote\" \x7f \xC3\xA9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quolt::page_scripts::EscapeJavaScriptStringLiteral(c.value), c.literal) << c.value;
}

TEST_F(RendererDispatch, BrowserTextArrivesInThePageUnchanged) {
  // The text first tries to close the string and the call and then run a statement of its own.
  // After that come a backslash, a newline, U+2028, a carriage return and a control character,
  // which could otherwise break the literal. One missed escape adds an 'injected' entry or stops
  // the script from running.
  const std::string tricky = "x'); log.push('injected'); ('\\\n\xE2\x80\xA8\r\x01";
  // Dumping it as JSON gives a quoted string that fits into the argument array. This escaping is
  // undone when the array is parsed, so the application receives the raw text.
  const nlohmann::json value = tricky;
  Deliver(main, "login_message", "[" + value.dump() + "]");
  Deliver(main, "launch_url", "[" + value.dump() + ", " + value.dump() + "]");
  Deliver(main, "join_meeting_message", "[" + value.dump() + "]");
  // The second entry has four elements, which keeps this an array of arrays. If every entry were a
  // pair starting with a string, the JSON library would build an object instead.
  const nlohmann::json expected = {{"handoff", tricky},
                                   {"open", tricky, "_blank", tricky},
                                   {"assign", "https://app.test/index.html#talkID=" + tricky}};
  // Compares parsed values and not text, so it does not matter how either side chooses to escape
  // the same characters.
  EXPECT_EQ(nlohmann::json::parse(Log()), expected);
}

}  // namespace
