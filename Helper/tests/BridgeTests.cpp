// The bridge's window functions from page script: the messages they send, the calls they refuse
// with their log lines and exception texts, the copy of page arrays (numbers past 32 bits, dates)
// and the stream-deck actions; the escaping of page text in log lines; and the whole table of
// window functions as the renderer installs it.
#include <gmock/gmock.h>

#include "Helper/common/log_text.h"
#include "Helper/renderer/functions/js_callback_handler.h"
#include "Helper/tests/FunctionsTestRenderer.h"
#include "Platform/cef/testing/LogCapture.h"

namespace {

using functions_testing::FunctionsFixture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(LogText, ControlCharactersAndBackslashesAreEscaped) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text", "plain text"},
      {"a\nb\rc\td", "a\\x0Ab\\x0Dc\\x09d"},
      {"back\\slash", "back\\\\slash"},
      {std::string("nul\0bell\a", 9) + "\x1b[31m\x7f", "nul\\x00bell\\x07\\x1B[31m\\x7F"},
      {"mark\u202Eright\u2028next", "mark\\u202Eright\\u2028next"},
      {"caf\xC3\xA9 \xE2\x80\x94", "caf\xC3\xA9 \xE2\x80\x94"},
  };
  for (const auto& [text, escaped] : cases)
    EXPECT_EQ(quolt::EscapeForLog(text), escaped);
}

// The cases sit on the edges of the format: one millisecond before the epoch, a leap day, and the
// years around 0 and 9999, outside which the year takes a sign and six digits. 8.64e15 in either
// direction is the last time a page date can hold.
TEST(IsoDates, WrittenAsPageScriptWritesThem) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1714566600250, "2024-05-01T12:30:00.250Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},
      {-62167219200000, "0000-01-01T00:00:00.000Z"},
      {-62198755200000, "-000001-01-01T00:00:00.000Z"},
      {253402300800000, "+010000-01-01T00:00:00.000Z"},
      {8.64e15, "+275760-09-13T00:00:00.000Z"},
      {-8.64e15, "-271821-04-20T00:00:00.000Z"},
  };
  for (const auto& [time, text] : cases)
    EXPECT_EQ(quolt::IsoDateText(time), text) << time;
  // A time that is no valid date gives empty text, where the page's own toISOString would throw.
  EXPECT_EQ(quolt::IsoDateText(NAN), "");
  EXPECT_EQ(quolt::IsoDateText(9e15), "");
}

class Bridge : public FunctionsFixture {
 protected:
  void SetUp() override { Start(); }
};

// Surplus arguments are dropped: the third one of quolt_nativeCallback and setMaximumSize, and
// both of pushFrame. The on/off functions carry their boolean in the choice of message, so their
// argument list is empty. Inside a property value the number 2 travels as 2.0, and undefined
// travels as null.
TEST_F(Bridge, EachFunctionSendsItsMessage) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"quolt_nativeCallback('a', 'b', 'c')", R"(nativeCallback ["a","b"])"},
      {"quolt_propertyChanged('zoom', {level: 2, on: true})", R"(propertyChanged ["zoom",{"level":2.0,"on":true}])"},
      {"quolt_propertyChanged('gone', undefined)", R"(propertyChanged ["gone",null])"},
      {"quolt_showRemote(true)", "showMiniRemote []"},
      {"quolt_showRemote(false)", "hideMiniRemote []"},
      {"quolt_isStageRendering(true)", "stageRenderingStarted []"},
      {"quolt_isStageRendering(false)", "stageRenderingStopped []"},
      {"quolt_enterBroadcastMode(true)", "enterBroadcastMode []"},
      {"quolt_enterBroadcastMode(false)", "exitBroadcastMode []"},
      {"resizeTo(800, 600)", "resizeTo [800,600]"},
      {"setMinimumSize(-1, 0)", "setMinimumSize [-1,0]"},
      {"setMaximumSize(4000, 3000, 5)", "setMaximumSize [4000,3000]"},
      {"omitInScreenShares(true)", "omitInScreenShares [true]"},
      {"pushFrame(1, 2)", "pushFrame []"},
      {"popFrame()", "popFrame []"},
  };
  for (const auto& [call, sent] : cases) {
    // The call has to run before Sent is asked, and its own result must be undefined.
    EXPECT_EQ(Js(main_, call), "undefined") << call;
    EXPECT_EQ(Sent(main_), sent) << call;
  }
}

// An empty `thrown` marks a call that is dropped with a log line only; the size functions and
// omitInScreenShares throw in the page as well. The array that contains itself stands for a value
// that has the right position but cannot be copied.
TEST_F(Bridge, RefusedCallsLogAndSomeThrow) {
  cef_testing::LogCapture log;
  struct Case {
    std::string call, line, thrown;
  };
  const std::vector<Case> cases = {
      {"quolt_initialized('x')", "Dropped process message 'bridgeInitialized': expected an object argument.", ""},
      {"quolt_nativeCallback('a')", "Dropped process message 'nativeCallback': expected two string arguments.", ""},
      {"quolt_propertyChanged('k')", "Dropped process message 'propertyChanged': expected a string key and a value.",
       ""},
      {"(() => { const a = []; a.push(a); quolt_propertyChanged('k', a); })()",
       "Dropped process message 'propertyChanged': the value could not be converted.", ""},
      {"quolt_showRemote('yes')", "Dropped 'quolt_showRemote': expected a boolean argument.", ""},
      {"quolt_isStageRendering()", "Dropped 'quolt_isStageRendering': expected a boolean argument.", ""},
      {"quolt_enterBroadcastMode(1)", "Dropped 'quolt_enterBroadcastMode': expected a boolean argument.", ""},
      {"resizeTo(800.5, 600)", "Dropped process message 'resizeTo': expected two integers.",
       "resizeTo expects two integers"},
      {"setMinimumSize(300)", "Dropped process message 'setMinimumSize': expected two integers.",
       "setMinimumSize expects two integers"},
      {"setMaximumSize('1', 2)", "Dropped process message 'setMaximumSize': expected two integers.",
       "setMaximumSize expects two integers"},
      {"omitInScreenShares()", "Dropped process message 'omitInScreenShares': expected a boolean argument.",
       "Invalid argument. Expected a boolean."},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so a line left by an earlier call cannot satisfy the check.
    log.Clear();
    EXPECT_EQ(Throws(main_, c.call).empty(), c.thrown.empty()) << c.call;
    if (!c.thrown.empty()) {
      // This runs the call a second time, so its log line can appear twice; that is why the check
      // below looks for the line among the messages instead of comparing the whole list.
      EXPECT_THAT(Throws(main_, c.call), HasSubstr(c.thrown)) << c.call;
    }
    EXPECT_EQ(Sent(main_), "") << c.call;
    EXPECT_THAT(log.Messages(), ::testing::Contains(c.line)) << c.call;
  }
  // The log is cleared only at the start of a case, so the entries of the last one are still
  // there.
  EXPECT_EQ(log.entries().back().Location(), "renderer/functions/js_callback_handler");
}

// Numbers that fit 32 signed bits stay integers, so 2 arrives as 2, while 2147483648 and
// -2147483649, each one past the range, arrive as doubles. The object, undefined and the nested
// array become null but keep their places, so later elements do not shift. Month 4 is May, since
// page months count from zero; the invalid date becomes null.
TEST_F(Bridge, StartUpReportCopiesTheFeatureList) {
  cef_testing::LogCapture log;
  Run(main_,
      "quolt_initialized({build: '1.2', theme: 'dark', releaseTrack: 'beta',"
      "  features: [true, 2, 2.5, 'x', null, {}, undefined, [1], 4294967295, 2147483648, -2147483649,"
      "             new Date(Date.UTC(2024, 4, 1, 12, 30, 0, 250)), new Date(NaN)]})");
  EXPECT_EQ(Sent(main_), R"(bridgeInitialized ["1.2","dark","beta",[true,2,2.5,"x",null,null,null,null,4294967295.0,)"
                         R"(2147483648.0,-2147483649.0,"2024-05-01T12:30:00.250Z",null]])");
  EXPECT_TRUE(log.Messages().empty());
}

// The doubled backslash gives the page script a \n escape, so `build` holds a real line break. The
// message carries it unchanged, while the log line shows \x0A and stays one line. The missing
// releaseTrack is sent as an empty string, and features that are not an array are sent as an empty
// list.
TEST_F(Bridge, AnIncompleteStartUpReportIsSentAndLoggedEscaped) {
  cef_testing::LogCapture log;
  Run(main_, "quolt_initialized({build: '1.2\\nERROR forged', theme: 'dark', features: 'none'})");
  EXPECT_EQ(Sent(main_), "bridgeInitialized [\"1.2\\nERROR forged\",\"dark\",\"\",[]]");
  EXPECT_THAT(
      log.Messages(),
      ElementsAre("Incomplete 'bridgeInitialized': build='1.2\\x0AERROR forged', theme='dark', releaseTrack=''."));
}

// The actions are a fifth argument that is present only when the page has an array of them.
// Without the bridge object, or with a string in its place, the report has four arguments and
// nothing is logged. Elements need not be strings: the 3 is copied too.
TEST_F(Bridge, StreamDeckActionsTravelWhenThePageHasThem) {
  cef_testing::LogCapture log;
  const std::string report = "quolt_initialized({build: 'b', theme: 't', releaseTrack: 'r'})";
  Run(main_, report);
  EXPECT_EQ(Sent(main_), R"(bridgeInitialized ["b","t","r",[]])");
  Run(main_, "globalThis.VoveveBridge = {streamdeck_supported_actions: 'all'};" + report);
  EXPECT_EQ(Sent(main_), R"(bridgeInitialized ["b","t","r",[]])");
  Run(main_, "VoveveBridge.streamdeck_supported_actions = ['mute', 3];" + report);
  EXPECT_EQ(Sent(main_), R"(bridgeInitialized ["b","t","r",[],["mute",3]])");
  EXPECT_TRUE(log.Messages().empty());

  // The getter throws while the report is being made. Had the error reached the page, the catch
  // would have put 'no' in `seen`; it keeps 'none', so the report goes out without actions and the
  // error shows only in the log.
  Run(main_,
      "globalThis.VoveveBridge = {get streamdeck_supported_actions() { throw new Error('no'); }};"
      "globalThis.seen = 'none'; try {" +
          report + "} catch (e) { seen = e.message; }");
  EXPECT_EQ(Sent(main_), R"(bridgeInitialized ["b","t","r",[]])");
  EXPECT_EQ(Js(main_, "seen"), "\"none\"");
  EXPECT_THAT(log.Messages(), ElementsAre("VoveveBridge.streamdeck_supported_actions threw; ignoring it."));
}

// The limit is inclusive: 100000 elements are copied and 100001 are not. The arrays are made of
// holes, which are copied as null.
TEST_F(Bridge, ArraysTooLongToCopyAreLeftOut) {
  cef_testing::LogCapture log;
  Run(main_,
      "globalThis.VoveveBridge = {streamdeck_supported_actions: new Array(100001)};"
      "quolt_initialized({build: 'b', theme: 't', releaseTrack: 'r', features: new Array(100000)})");
  const std::string sent = Sent(main_);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // full text is too long to spell out.
  EXPECT_EQ(sent.rfind("bridgeInitialized [\"b\",\"t\",\"r\",[null,", 0), 0u);
  // The first `]]` closes the features and the argument list together, so its place at the very
  // end shows that no fifth argument follows.
  EXPECT_EQ(sent.find("]]"), sent.size() - 2);
  // Too many features: the report still travels, without them.
  Run(main_, "quolt_initialized({build: 'b', theme: 't', releaseTrack: 'r', features: new Array(100001)})");
  EXPECT_EQ(Sent(main_), R"(bridgeInitialized ["b","t","r",[]])");
  // The bridge object from the first script is still set during the second report, so its line
  // appears twice. In that second report the features are reported before the actions.
  EXPECT_THAT(log.Messages(),
              ElementsAre("VoveveBridge.streamdeck_supported_actions holds more than 100000 elements; ignoring it.",
                          "Sending 'bridgeInitialized' without its features: they hold more than 100000 elements.",
                          "VoveveBridge.streamdeck_supported_actions holds more than 100000 elements; ignoring it."));
}

// Object.keys lists string keys in the order they were added, so the comparison checks the
// installation order as well as the names. The second filter removes the getters, setters and
// inject function of the window properties, but keeps the few get and set names that belong to
// other groups. quolt_enterBroadcastMode comes last, apart from the other bridge functions, so the
// order is not simply group by group.
TEST_F(Bridge, EveryWindowFunctionIsInstalledInTheRenderersOrder) {
  EXPECT_EQ(Js(main_,
               "Object.keys(window).filter(k => typeof window[k] === 'function' && !k.startsWith('cefQuery'))"
               ".filter(k => !/^(get|set)[A-Z]|^inject/.test(k) || /Screenshare|Speaker|Minimum|Maximum/.test(k))"),
            R"(["getScreenshareMedia","enumerateScreenshareMedia","screenshareMediaSelected",)"
            R"("sendQuoltControlMessage","miniRemoteClosed","miniRemoteOpen","miniRemoteSaveState",)"
            R"("getSpeakerNotes","setSpeakerNotes","setMinimumMiniRemoteSize","adjustHeight",)"
            R"("notifyToggleBroadcastMode","quolt_initialized","quolt_nativeCallback","quolt_propertyChanged",)"
            R"("quolt_showRemote","quolt_isStageRendering","resizeTo","setMinimumSize","setMaximumSize",)"
            R"("omitInScreenShares","pushFrame","popFrame","changeAppMode","openChildWindow",)"
            R"("quolt_enterBroadcastMode"])");
  // The filter above hides the window-property functions, so one of their getters is checked by
  // itself.
  EXPECT_EQ(Js(main_, "[typeof vUrirev, typeof getIsHidden]"), R"(["object","function"])");
}

}  // namespace
