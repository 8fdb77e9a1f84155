// The render delegate and the entry: focus editability reported on change only, crash keys when
// reporting is on, the query channel in every context, the toolbox function and the start-up's
// failure roads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Helper/app/helper_main.h"
#include "Helper/renderer/client_app_renderer.h"
#include "Helper/renderer/urls.h"
#include "Helper/tests/VoveveTestRenderer.h"
#include "Platform/cef/CefStartup.h"
#include "Platform/cef/testing/LogCapture.h"
#include "Platform/cef/testing/TestRenderer.h"

namespace {

using cef_testing::TestRenderer;
using ::testing::ElementsAre;

// Gives each message as its name, a space and its arguments in JSON. Taking the messages empties
// the frame's list, so a second call returns only what was sent in between.
std::vector<std::string> SentJson(const CefRefPtr<cef_testing::TestFrame>& frame) {
  std::vector<std::string> out;
  for (const auto& sent : frame->TakeSent())
    out.push_back(sent.message->GetName().ToString() + " " + voveve_testing::Json(sent.message->GetArgumentList()));
  return out;
}

// The last reported value is kept once for the whole application and not per browser. A focus
// change in one browser therefore decides whether the next one in another browser is reported.
TEST(RenderDelegate, FocusEditabilityIsReportedOnlyWhenItChangesAcrossTheProcess) {
  CefRefPtr<client::ClientAppRenderer> app = new client::ClientAppRenderer(quolt::WindowFunctionGroups{});
  TestRenderer renderer(app);
  auto first = renderer.CreateBrowser(nullptr);
  auto second = renderer.CreateBrowser(nullptr);
  // The node number picks the case: 1 is an editable node, 0 a node that is not editable, and a
  // negative number passes no node at all, which is what cleared focus looks like.
  const auto focus = [&](const CefRefPtr<cef_testing::TestBrowser>& browser, int node) {
    CefRefPtr<CefDOMNode> dom = node < 0 ? nullptr : new CefSimpleDOMNode("X", node == 1);
    app->OnFocusedNodeChanged(browser, browser->mainFrame(), dom);
  };
  // Creating a browser may already have sent messages, so both lists are emptied before counting.
  first->mainFrame()->TakeSent();
  second->mainFrame()->TakeSent();
  focus(first, 0);   // not editable: same as before, nothing
  focus(first, 1);   // editable
  focus(second, 1);  // editable in another browser: nothing
  focus(second, 0);  // a button
  focus(second, 1);
  focus(second, -1);  // focus cleared
  // Starting from false, the six calls give no change, true, no change, false, true, false. Only
  // the first true belongs to the first browser; the other three changes are sent through the
  // second browser's frame, where they happened.
  EXPECT_THAT(SentJson(first->mainFrame()), ElementsAre("ClientRenderer.FocusedNodeChanged [true]"));
  EXPECT_THAT(SentJson(second->mainFrame()),
              ElementsAre("ClientRenderer.FocusedNodeChanged [false]", "ClientRenderer.FocusedNodeChanged [true]",
                          "ClientRenderer.FocusedNodeChanged [false]"));
}

TEST(RenderDelegate, CrashKeysAreSetOnlyWhenReportingIsOn) {
  // Crash keys are process-wide and could remain from an earlier test, which would spoil the check
  // that none are set.
  cef_startup::ClearCrashKeys();
  { TestRenderer off(new client::ClientAppRenderer(quolt::WindowFunctionGroups{})); }
  EXPECT_TRUE(cef_startup::CrashKeys().empty());
  // The switch is read when the renderer starts, so it has to be on before the TestRenderer is
  // built. No browser or context is needed for the keys to appear.
  cef_startup::SetCrashReportingEnabled(true);
  { TestRenderer on(new client::ClientAppRenderer(quolt::WindowFunctionGroups{})); }
  // Turned off again before the checks, so that later tests in the same process start with
  // reporting off.
  cef_startup::SetCrashReportingEnabled(false);
  EXPECT_EQ(cef_startup::CrashKeys().size(), 6u);
  EXPECT_EQ(cef_startup::CrashKeys().at("testkey_large2"), "value2_large_renderer");
}

TEST(RenderDelegate, QueriesTravelToTheBrowserAndAnswersReachThePage) {
  CefRefPtr<client::ClientAppRenderer> app = new client::ClientAppRenderer(quolt::WindowFunctionGroups{});
  TestRenderer renderer(app);
  auto browser = renderer.CreateBrowser(nullptr);
  auto frame = browser->mainFrame();
  // Discards what the creation of the context sent, so that the query is the only message left to
  // examine.
  frame->TakeSent();
  renderer.Run(frame,
               "window.got = []; window.id = cefQuery({request: 'hello', persistent: false,"
               " onSuccess: r => got.push(r), onFailure: (c, m) => got.push(c + m)});");
  const auto sent = frame->TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  // The query's text and its persistent flag follow two leading numbers. The answer below has to
  // repeat those numbers, 1 and 1, to reach this query's callbacks.
  EXPECT_EQ(voveve_testing::Json(sent[0].message->GetArgumentList()), R"([1,1,"hello",false])");
  CefRefPtr<CefProcessMessage> answer = CefProcessMessage::Create("cefQueryMsg");
  answer->GetArgumentList()->SetInt(0, 1);
  answer->GetArgumentList()->SetInt(1, 1);
  // True selects onSuccess, which receives the string in the next slot.
  answer->GetArgumentList()->SetBool(2, true);
  answer->GetArgumentList()->SetString(3, "world");
  EXPECT_TRUE(renderer.Deliver(frame, answer));
  EXPECT_TRUE(renderer.Deliver(frame, answer));  // consumed again, but nothing is pending any more
  // The answer was delivered twice but "world" is there once: a query that is not persistent is
  // forgotten after its first answer.
  EXPECT_EQ(renderer.Json(frame, "got"), R"(["world"])");
  EXPECT_EQ(renderer.Json(frame, "(() => { try { cefQuery(1); } catch (e) { return e.message; } })()"),
            R"("Invalid arguments; expecting a single object")");
}

// A frame that lost its browser while its document still runs: every message it is asked to send
// is dropped, and each drop is logged once; a query that did not leave fails at once and is not kept.
TEST(RenderDelegate, ReportsAndQueriesTheFrameDidNotSendAreLoggedAndTheQueryFails) {
  CefRefPtr<client::ClientAppRenderer> app = new client::ClientAppRenderer(quolt::WindowFunctionGroups{});
  TestRenderer renderer(app);
  auto frame = renderer.CreateBrowser(nullptr)->mainFrame();
  // The context is taken before the frame is detached and put back afterwards, so script can still
  // run in a frame that can no longer send.
  CefRefPtr<CefV8Context> context = frame->GetV8Context();
  frame->Detach();
  frame->SetContext(context);
  // Capture starts only now because the comparison at the end is exact, and a message logged
  // during creation would break it.
  cef_testing::LogCapture log;
  // The browser is passed as null, as it is gone in this state. The handler has to work from the
  // frame alone.
  app->OnFocusedNodeChanged(nullptr, frame, new CefSimpleDOMNode("INPUT", true));
  // The second query has no callbacks, so its failure must be handled without calling one. The
  // cancel uses the id of the first query, which has already failed.
  renderer.Run(frame,
               "window.got = []; window.id = cefQuery({request: 'hello', onFailure: (c, m) => got.push(c, m)});"
               "cefQuery({request: 'no callback'}); cefQueryCancel(id);");
  EXPECT_EQ(renderer.Json(frame, "got"), R"([-1,"The query could not be sent to the browser"])");
  EXPECT_EQ(renderer.Json(frame, "id"), "1");  // the cancel then finds no query and sends nothing
  // One line comes from the focus report and one from each query. A fourth line would mean the
  // cancel had tried to send, and so that a failed query had been kept.
  EXPECT_THAT(log.Messages(),
              ElementsAre("Dropped process message 'ClientRenderer.FocusedNodeChanged': the frame did not send it.",
                          "Dropped process message 'cefQueryMsg': the frame did not send it.",
                          "Dropped process message 'cefQueryMsg': the frame did not send it."));
  EXPECT_TRUE(frame->TakeSent().empty());
}

TEST(Toolbox, ChangeAppModeSendsTheModeOrThrows) {
  CefRefPtr<client::ClientAppRenderer> app = new client::ClientAppRenderer(quolt::WindowFunctionGroups{});
  TestRenderer renderer(app);
  auto frame = renderer.CreateBrowser(nullptr)->mainFrame();
  frame->TakeSent();
  // JSON turns undefined inside an array into null, so three nulls mean that the calls returned
  // nothing and did not throw. Case does not matter, and in the third call the extra argument is
  // ignored: 'Full' wins and 0 is sent.
  EXPECT_EQ(renderer.Json(frame, "[changeAppMode('mini'), changeAppMode('FULL'), changeAppMode('Full', 'Mini')]"),
            "[null,null,null]");
  EXPECT_THAT(SentJson(frame), ElementsAre("changeAppMode [1]", "changeAppMode [0]", "changeAppMode [0]"));
  // A missing argument and one of the wrong type share one message. A number is not converted to a
  // string.
  for (const char* call : {"changeAppMode()", "changeAppMode(1)"})
    EXPECT_EQ(renderer.Json(frame, std::string("(() => { try { ") + call + "; } catch (e) { return e.message; } })()"),
              R"("String expected as only parameter")");
  // These are strings but not modes. The padded ' mini ' shows that blanks are not trimmed before
  // the comparison.
  for (const char* call : {"changeAppMode('')", "changeAppMode(' mini ')", "changeAppMode('maxi')"})
    EXPECT_EQ(renderer.Json(frame, std::string("(() => { try { ") + call + "; } catch (e) { return e.message; } })()"),
              R"("Invalid app mode string")");
  // A rejected call sends nothing, so the browser never sees an invalid mode.
  EXPECT_TRUE(frame->TakeSent().empty());
}

TEST(HelperEntry, SandboxAndLibraryFailuresEndWithOneBeforeAnythingElse) {
  char program[] = "helper";
  char type[] = "--type=gpu-process";
  // Shaped like a real argument vector with a closing null pointer, which the count of 2 leaves
  // out.
  char* argv[] = {program, type, nullptr};
  // The counters and the failure switches belong to the process. The counters start from zero
  // here, and each switch is turned off again so that the next call gets further.
  cef_startup::ResetCounters();
  cef_startup::SetSandboxFails(true);
  EXPECT_EQ(client::HelperMain(2, argv), 1);
  // No loader was made, which shows that the sandbox is set up before the library is touched.
  EXPECT_EQ(cef_startup::LibraryLoadersMade(), 0);
  cef_startup::SetSandboxFails(false);
  cef_startup::SetLibraryLoadFails(true);
  EXPECT_EQ(client::HelperMain(2, argv), 1);
  // The total is 1 because the first call made none: this time the loader was created and its load
  // then failed.
  EXPECT_EQ(cef_startup::LibraryLoadersMade(), 1);
  cef_startup::SetLibraryLoadFails(false);
  EXPECT_EQ(client::HelperMain(2, argv), 0);
  EXPECT_FALSE(cef_startup::LibraryLoaded());  // unloaded as the entry returns
  EXPECT_TRUE(cef_startup::RegisteredSchemes().empty());
}

TEST(HelperEntry, ProcessTypeFollowsTheTypeSwitchExactly) {
  using Type = client::ClientApp::ProcessType;
  // Without a type switch the process is the browser. With one, only the exact lower-case
  // "renderer" counts, and an empty, missing or different value gives Other. After "--" everything
  // is a plain argument, so the last row has no type switch and is the browser again.
  const std::pair<std::vector<const char*>, Type> cases[] = {
      {{"helper"}, Type::Browser},
      {{"helper", "--type=renderer"}, Type::Renderer},
      {{"helper", "--type=Renderer"}, Type::Other},
      {{"helper", "--type="}, Type::Other},
      {{"helper", "--type"}, Type::Other},
      {{"helper", "--type=gpu-process"}, Type::Other},
      {{"helper", "--", "--type=renderer"}, Type::Browser},
  };
  for (const auto& [argv, expected] : cases) {
    CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
    commandLine->InitFromArgv(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(client::ClientApp::GetProcessType(commandLine), expected) << argv.back();
  }
}

TEST(WebApplicationAddresses, BuiltOnTheirBasesWithEmptyQueryValues) {
  // The theme value is left empty at the end of the address so that a caller can append it
  // directly. Text added after "theme=" would end up inside the value.
  EXPECT_EQ(quolt::urls::MiniRemoteUrl,
            std::string(quolt::urls::kBuiltInContentBase) + "/mini-remote/index.html?theme=");
  // "?home=" is six characters long, hence the 6. As with the theme, the value must stay last and
  // empty.
  EXPECT_EQ(quolt::urls::OfflineUrl.substr(quolt::urls::OfflineUrl.size() - 6), "?home=");
  EXPECT_EQ(quolt::urls::StacksUrlComponent, std::string(quolt::urls::kWebAppDomain) + "/stacks");
  // This one is only part of an address: it must carry no scheme, unlike a complete URL.
  EXPECT_EQ(quolt::urls::ScreenRecorderUrlComponent.find("://"), std::string::npos);
}

}  // namespace
