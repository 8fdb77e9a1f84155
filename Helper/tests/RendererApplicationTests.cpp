// The renderer application: what each kind of context gets installed, in which order, what a
// released context gives back and in which order, and which browser's initial state is used.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Helper/renderer/client_app_renderer.h"
#include "Helper/renderer/frame_origin.h"
#include "Helper/tests/RendererTestGroups.h"
#include "Helper/tests/VoveveTestRenderer.h"
#include "Platform/cef/testing/LogCapture.h"
#include "Platform/cef/testing/TestRenderer.h"

namespace {

using cef_testing::TestRenderer;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Every global the application and its delegate install, in installation order.
const std::vector<std::string> kFullTable = {"cefQuery",
                                             "cefQueryCancel",
                                             "getScreenshareMedia",
                                             "enumerateScreenshareMedia",
                                             "screenshareMediaSelected",
                                             "sendQuoltControlMessage",
                                             "miniRemoteClosed",
                                             "miniRemoteOpen",
                                             "miniRemoteSaveState",
                                             "getSpeakerNotes",
                                             "setSpeakerNotes",
                                             "setMinimumMiniRemoteSize",
                                             "adjustHeight",
                                             "notifyToggleBroadcastMode",
                                             "vUrirev",
                                             "getWindowProperty",
                                             "quolt_initialized",
                                             "quolt_nativeCallback",
                                             "quolt_propertyChanged",
                                             "quolt_showRemote",
                                             "quolt_isStageRendering",
                                             "resizeTo",
                                             "setMinimumSize",
                                             "setMaximumSize",
                                             "omitInScreenShares",
                                             "pushFrame",
                                             "popFrame",
                                             "changeAppMode",
                                             "openChildWindow",
                                             "quolt_enterBroadcastMode"};

// Each test gets its own groups, application and fake renderer. The groups write into one shared
// journal, so a test can compare the order of calls across groups by reading a single list.
class RendererApplication : public ::testing::Test {
 protected:
  RendererApplication() {
    // The groups are handed the journal's address, so the journal must outlive them. It is
    // declared before them and is therefore destroyed after them; keep that member order.
    renderer_testing::MakeGroups(groups, &journal);
    app = new client::ClientAppRenderer(groups.groups);
    renderer = std::make_unique<TestRenderer>(app);
  }

  // The installed globals in the order they were defined.
  std::vector<std::string> Installed(const CefRefPtr<cef_testing::TestFrame>& frame) {
    // Own property names come back in creation order, which is what makes the result an
    // installation order. Object.keys would not do, since vUrirev is not enumerable. The filter
    // keeps only names from kFullTable, so a global outside that table goes unnoticed here.
    const std::string json = renderer->Json(
        frame, "Object.getOwnPropertyNames(window).filter(n => " + nlohmann::json(kFullTable).dump() + ".includes(n))");
    return nlohmann::json::parse(json).get<std::vector<std::string>>();
  }

  // A small state that is not null is enough for most tests; only its presence matters to them.
  // Tests that compare states pass their own JSON.
  static CefRefPtr<CefDictionaryValue> State(const std::string& json = R"({"version": {"major": 4}})") {
    return voveve_testing::Dictionary(json);
  }

  // Declared first so that it is already capturing while the constructor body sets up the
  // application and the renderer.
  cef_testing::LogCapture log_;
  renderer_testing::Journal journal;
  renderer_testing::Groups groups;
  CefRefPtr<client::ClientAppRenderer> app;
  std::unique_ptr<TestRenderer> renderer;
};

TEST_F(RendererApplication, MainFrameGetsTheWholeTableInOrderAfterTheQueryChannel) {
  auto browser = renderer->CreateBrowser(State());
  // ElementsAreArray compares order as well as content, so moving an installation step fails here
  // even when every global is still present. The query channel's two functions head the table.
  EXPECT_THAT(Installed(browser->mainFrame()), ElementsAreArray(kFullTable));
}

TEST_F(RendererApplication, SameOriginSubFrameGetsTheSameTableAndItsOwnVUrirev) {
  auto browser = renderer->CreateBrowser(State());
  auto frame = renderer->AddFrame(browser, "child");
  EXPECT_THAT(Installed(frame), ElementsAreArray(kFullTable));
  renderer->Run(frame, "window.childObject = vUrirev;");
  EXPECT_EQ(renderer->Json(browser->mainFrame(), "typeof vUrirev"), "\"object\"");
  // Two contexts are alive, the main frame's and the child's, and each has an object of its own.
  // One object shared between the frames would give 1.
  EXPECT_EQ(app->voveveCapabilities()->objectCount(), 2u);
}

TEST_F(RendererApplication, CrossOriginAndOpaqueSubFramesGetNothing) {
  auto browser = renderer->CreateBrowser(State());
  for (const char* url : {"https://other.test/embed.html", "http://app.test/index.html", "https://app.test:8443/x",
                          "about:blank", "data:text/html,hi",
                          // A browser reads these as another host than the text after the last '@'.
                          "https://ads.example\\@app.test/panel.html", "https://ads.example\\.app.test/",
                          "https://ads.example%2F@app.test/", "https://ads.example/\t@app.test/",
                          "https://user@app.test/panel.html", "https://app.test:0443/"}) {
    // A new frame starts out with the main frame's origin and would have the whole table, as the
    // previous test shows. The address therefore has to be set first and the frame navigated
    // afterwards, so that a new context is made under the new address.
    auto frame = renderer->AddFrame(browser, "embedded");
    frame->SetURL(url);
    renderer->Navigate(frame);
    EXPECT_THAT(Installed(frame), IsEmpty()) << url;
  }
  auto sameOrigin = renderer->AddFrame(browser, "same");
  sameOrigin->SetURL("HTTPS://App.Test:443/other/page.html?x#y");
  renderer->Navigate(sameOrigin);
  EXPECT_THAT(Installed(sameOrigin), ElementsAreArray(kFullTable));
}

// An origin is the scheme and host in lower case, plus the port when it is not the scheme's
// default: 443 disappears from https and 80 from http, while 8081 stays. Anything else yields an
// empty string, which callers have to read as no origin and not as a value two frames can share.
TEST(FrameOrigins, OnlyCanonicalHttpAddressesHaveOne) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://app.test/index.html", "https://app.test"},
      {"HTTPS://App.Test:443/x?y#z", "https://app.test"},
      {"http://app.test:80", "http://app.test"},
      {"http://app.test:8081#top", "http://app.test:8081"},
      {"https://127.0.0.1:65535/", "https://127.0.0.1:65535"},
      {"https://a-b.c.test./", "https://a-b.c.test."},
      // Opaque, or not canonical: no origin.
      {"about:blank", ""},
      {"file:///etc/passwd", ""},
      {"custom://app.test/", ""},
      {"https:app.test/", ""},
      {"https:///app.test/", ""},
      {"https://ads.example\\@app.test/", ""},
      {"https:\\\\app.test/", ""},
      {" https://app.test/", ""},
      {"https://app.test/ x", ""},
      {"https://app\n.test/", ""},
      {"https://app%2Etest/", ""},
      {"https://u:p@app.test/", ""},
      {"https://app.test:/", ""},
      {"https://app.test:0443/", ""},
      {"https://app.test:65536/", ""},
      {"https://app.test:4a/", ""},
      {"https://app_test/", ""},
      {"https://0x7f.0.0.1/", ""},
      {"https://127.1/", ""},
      {"https://1.2.3.256/", ""},
      {"https://app.123/", ""},
      {"https://[::1]/", ""},
      {"https://app.t\xC3\xA9st/", ""},
  };
  for (const auto& [url, origin] : cases)
    EXPECT_EQ(client::FrameOrigin(url), origin) << url;
}

TEST_F(RendererApplication, ContextWithoutStateGetsTheFunctionsButNeitherVUrirevNorWindowProperties) {
  auto browser = renderer->CreateBrowser(nullptr);
  std::vector<std::string> expected = kFullTable;
  // The expectation is derived from the full table by removing two names, so the order of the
  // remaining functions is still checked.
  std::erase(expected, "vUrirev");
  std::erase(expected, "getWindowProperty");
  EXPECT_THAT(Installed(browser->mainFrame()), ElementsAreArray(expected));
  EXPECT_THAT(log_.Messages(), ::testing::Contains("Extra info dictionary is null."));
  // The capabilities object does not exist until a browser brings a state, so code that uses it
  // has to expect null.
  EXPECT_EQ(app->voveveCapabilities(), nullptr);
}

TEST_F(RendererApplication, VUrirevIsFixedWhileWindowFunctionsCanBeReplaced) {
  auto browser = renderer->CreateBrowser(State());
  auto frame = browser->mainFrame();
  // In non-strict script, writing to a read-only property and deleting a permanent one fail
  // silently, so the run goes on to the last statement. That changeAppMode ends up as 5 proves the
  // earlier two did not stop it.
  renderer->Run(frame, "vUrirev = 1; delete window.vUrirev; changeAppMode = 5;");
  EXPECT_EQ(renderer->Json(frame, "typeof vUrirev"), "\"object\"");
  EXPECT_EQ(renderer->Json(frame, "Object.keys(window).includes('vUrirev')"), "false");
  EXPECT_EQ(renderer->Json(frame, "changeAppMode"), "5");
  // Checks that the surviving object still answers, not merely that something of type object is
  // left under the name.
  EXPECT_EQ(renderer->Json(frame, "vUrirev.apiVersion.major"), "1");
}

TEST_F(RendererApplication, OnlyTheFirstInitialStateIsUsedAndEveryBrowserIsCounted) {
  auto first = renderer->CreateBrowser(State(R"({"a": 1})"));
  auto second = renderer->CreateBrowser(State(R"({"a": 1, "b": 2})"));
  auto third = renderer->CreateBrowser(nullptr);
  // The first state has one key and the second has two, so a size of 1 shows that the later state
  // neither replaced the first nor was merged into it.
  EXPECT_EQ(app->voveveCapabilities()->storedState()->GetSize(), 1u);
  renderer->DestroyBrowser(second);
  // The group is made once, yet all three browsers are counted. The third has no state of its own,
  // but one is already held by then. On destruction the context's release steps come first and the
  // uncount last.
  EXPECT_THAT(journal, ElementsAre("windowProperties made with 1 keys", "windowProperties count 1",
                                   "windowProperties count 2", "windowProperties count 3", "windowProperties remove",
                                   "childWindows cleanup", "screenShare cleanup", "windowProperties uncount 2"));
}

TEST_F(RendererApplication, ABrowserBeforeTheStateIsNotCountedButStillUncounted) {
  auto early = renderer->CreateBrowser(nullptr);
  auto later = renderer->CreateBrowser(State());
  // Drops the entries written while the two browsers were created, so that only the teardown is
  // compared.
  journal.clear();
  // This browser was created before any state existed and was never counted. Its teardown calls
  // uncount all the same, so the window-properties group has to accept an uncount without an
  // earlier count.
  renderer->DestroyBrowser(early);
  EXPECT_THAT(journal, ElementsAre("windowProperties remove", "childWindows cleanup", "screenShare cleanup",
                                   "windowProperties uncount 1"));
}

TEST_F(RendererApplication, ReleaseDropsVUrirevAndReportsTheEmitterBeforeTheGroupsAndTheQueryChannelLast) {
  auto browser = renderer->CreateBrowser(State());
  auto frame = browser->mainFrame();
  // Leaves a query open on purpose. Without a pending query the release would have nothing to
  // cancel and the last message would not be sent.
  renderer->Run(frame, "window.q = cefQuery({request: 'x', onSuccess: function() {}});");
  ASSERT_EQ(renderer->Json(frame, "q"), "1");
  frame->TakeSent();
  journal.clear();
  // Each group notes how far the release has gone when it is called.
  std::vector<std::string> seen;
  // The observer runs at the moment of each send, so the journal's size and the object count show
  // how far the release has come. Looking at the sent messages afterwards would lose that order.
  frame->SetSendObserver([&](CefProcessId, CefRefPtr<CefProcessMessage> message) {
    seen.push_back("sent " + message->GetName().ToString() + " after " + std::to_string(journal.size()) +
                   " group calls, " + std::to_string(app->voveveCapabilities()->objectCount()) + " objects");
  });
  renderer->ReleaseContext(frame);
  // The object count is already 0 at the first message, so vUrirev is dropped before the emitter
  // is reported. The 3 in the second line is the three group calls compared below, which puts the
  // query channel after all of them.
  EXPECT_THAT(seen, ElementsAre("sent EventProxy.Message.EmitterReady after 0 group calls, 0 objects",
                                "sent cefQueryCancelMsg after 3 group calls, 0 objects"));
  EXPECT_THAT(journal, ElementsAre("windowProperties remove", "childWindows cleanup", "screenShare cleanup"));
}

TEST_F(RendererApplication, InstalledFunctionsReachTheirGroups) {
  auto browser = renderer->CreateBrowser(State());
  journal.clear();
  // At least one function from each group is called in a single script, so the journal must list
  // them in call order. quolt_enterBroadcastMode is installed last, far from the other quolt_
  // functions, but still goes to the bridge.
  renderer->Run(browser->mainFrame(),
                "getScreenshareMedia(); adjustHeight(1); resizeTo(1, 2); openChildWindow(); getWindowProperty(); "
                "quolt_enterBroadcastMode(true);");
  EXPECT_THAT(journal, ElementsAre("screenShare getScreenshareMedia", "miniRemote adjustHeight", "bridge resizeTo",
                                   "childWindows openChildWindow", "windowProperties getWindowProperty",
                                   "bridge quolt_enterBroadcastMode"));
}

TEST_F(RendererApplication, EmptyGroupsLeaveTheirFunctionsMissing) {
  // With no groups given, the application's own globals remain: the query channel, vUrirev and
  // changeAppMode. Functions such as adjustHeight that belong to a group are simply not defined,
  // so pages see undefined and not a function that fails.
  CefRefPtr<client::ClientAppRenderer> bare = new client::ClientAppRenderer(quolt::WindowFunctionGroups{});
  TestRenderer bareRenderer(bare);
  auto browser = bareRenderer.CreateBrowser(State());
  EXPECT_EQ(bareRenderer.Json(browser->mainFrame(),
                              "[typeof cefQuery, typeof vUrirev, typeof changeAppMode, typeof adjustHeight]"),
            R"(["function","object","function","undefined"])");
}

}  // namespace
