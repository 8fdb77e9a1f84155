/*
 * Checks how a client process gets the title shown for it: from its name alone, from its path, and
 * from the application that contains it. The pure text and path rules are tested with fixed
 * strings. The last test starts real processes from a made-up application folder, because there
 * the title depends on which applications are running.
 */
#include "CameraExtensionHost/StreamClient.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <stdexcept>

#include "Common/tests/TemporaryFolder.h"
#include "Platform/testing/TestProcess.h"

// Known names match without regard to case or surrounding blanks and give a fixed title. Other
// names lose one trailing "Helper" word, with or without a parenthesised suffix, and a name with
// nothing left has no title. The known names are not looked up again after that: "caphost" is
// "Zoom", but "caphost Helper" is "caphost". Nested or repeated parentheses keep the name whole,
// and a no-break space does not separate words.
TEST(StreamClientTitle, ForProcessNames) {
    struct Row {
        const char* name;
        std::optional<std::string> title;
    };
    for (const auto& row : std::vector<Row>{
             {"  avconferenced  ", "FaceTime"},
             {"QUICKTIME PLAYER", "QuickTime"},
             {"Safari Graphics and Media", "Safari"},
             {"caphost", "Zoom"},
             {"zoom.us", "Zoom"},
             {"bluejeans", "BlueJeans"},
             {"GoToMeeting", "GoToMeeting"},
             {"Chat", "Chat"},
             {"Meeting Room Helper", "Meeting Room"},
             {"Web Browser Helper (Renderer)", "Web Browser"},
             {"Chat Helper", "Chat"},
             {"Chat\tHelper (GPU)", "Chat"},
             {"Chat Helper (a (b))", "Chat Helper (a (b))"},
             {"HelperTool", "HelperTool"},
             {"Helpers", "Helpers"},
             {"ChatHelper", "ChatHelper"},
             {"Helper", std::nullopt},
             {"Helper (GPU)", std::nullopt},
             {"  Helper  ", std::nullopt},
             {" \t\n ", std::nullopt},
             {"", std::nullopt},
             {"caphost Helper", "caphost"},
             {"Chat Helper(GPU)", "Chat"},
             {"Chat  Helper   (GPU)", "Chat"},
             {"Chat Helper ()", "Chat"},
             {"Chat Helper )", "Chat Helper )"},
             {"Chat Helper (a) (b)", "Chat Helper (a) (b)"},
             {"Chat (x) Helper", "Chat (x)"},
             {"Chat\u00a0Helper", "Chat\u00a0Helper"},
         }) {
        EXPECT_EQ(StreamClient::applicationTitle(std::string_view(row.name)), row.title)
            << '"' << row.name << '"';
    }
    // Length must not matter: of 100,007 characters, the seven of " Helper" go and the rest stay.
    const std::string longName(100000, 'a');
    EXPECT_EQ(StreamClient::applicationTitle(std::string_view(longName + " Helper")), longName);
}

// The order of the path's parts decides: a ".framework" folder, later a "Helpers" folder, then a
// ".app". Folders such as "Versions/1.2" may stand between the first two, and doubled slashes do
// no harm. Each refused path breaks one part of this rule.
TEST(StreamClientTitle, RecognisesBrowserHelperPaths) {
    EXPECT_TRUE(
        StreamClient::isChromiumHelperPath("/Applications/Chat.app/Contents/Frameworks/Chat "
                                           "Framework.framework/Versions/1.2/Helpers/Chat Helper.app/"
                                           "Contents/MacOS/Chat Helper"));
    EXPECT_TRUE(StreamClient::isChromiumHelperPath("//a.framework//Helpers/x.app"));
    EXPECT_FALSE(StreamClient::isChromiumHelperPath("/Applications/Chat.app/Contents/MacOS/Chat"));
    EXPECT_FALSE(StreamClient::isChromiumHelperPath("/a/Helpers/b.framework/c.app"));
    EXPECT_FALSE(StreamClient::isChromiumHelperPath("/a.framework/Helpers/c"));
    EXPECT_FALSE(StreamClient::isChromiumHelperPath("/a.framework/Helper/c.app"));
}

// With one URL the result is the outermost ".app" on the path. With two, a host is found only for
// a browser helper path, and either position can supply it. A second URL that is no helper path
// gives no host, even when the first one is.
TEST(StreamClientTitle, HostBundleIsTheOutermostApplication) {
    auto url = [](const char* path) { return platform::Url::fileUrl(path); };
    const auto host = StreamClient::hostBundleURL(url("/A/Outer.app/Contents/Inner.app/Contents/MacOS/x"));
    ASSERT_TRUE(host);
    EXPECT_EQ(host->path(), "/A/Outer.app");
    EXPECT_FALSE(StreamClient::hostBundleURL(url("/usr/bin/sleep")));
    const auto helper =
        url("/A/Outer.app/Contents/Frameworks/E.framework/Versions/A/Helpers/E Helper.app/Contents/MacOS/E");
    EXPECT_EQ(StreamClient::hostBundleURL(helper, std::nullopt)->path(), "/A/Outer.app");
    EXPECT_EQ(StreamClient::hostBundleURL(std::nullopt, helper)->path(), "/A/Outer.app");
    EXPECT_FALSE(StreamClient::hostBundleURL(helper, platform::Url::fileUrl("/A/Outer.app", true)));
    EXPECT_FALSE(StreamClient::hostBundleURL(url("/A/Outer.app/Contents/MacOS/Outer"), std::nullopt));
    EXPECT_FALSE(StreamClient::hostBundleURL(std::nullopt, std::nullopt));
}

namespace {

// A copy of a small program placed at `path` (folders made), started, and stopped at the end.
class RunningCopy {
  public:
    explicit RunningCopy(const std::filesystem::path& path) : process_(start(path)) {}
    bool started() const { return process_ != nullptr; }
    // Gives 0 when the program did not start, so tests assert started() before they look the
    // process up.
    pid_t pid() const { return process_ ? process_->pid() : 0; }

  private:
    // The folders must exist before the copy, and the copy must be executable before the launch.
    // copy_file refuses an existing target by throwing, so a path serves for one copy only. A
    // failed launch becomes null, which started() reports.
    static std::unique_ptr<testsupport::TestProcess> start(const std::filesystem::path& path) {
        std::filesystem::create_directories(path.parent_path());
        std::filesystem::copy_file("/bin/sleep", path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        try {
            return std::make_unique<testsupport::TestProcess>(
                testsupport::Launch{.program = path.string(), .arguments = {"30"}});
        } catch (const std::runtime_error&) {
            return nullptr;
        }
    }
    std::unique_ptr<testsupport::TestProcess> process_;
};

}  // namespace

TEST(StreamClientTitle, BrowserHelperProcessesAreTitledByTheirHostApplication) {
    if (!std::filesystem::exists("/bin/sleep")) GTEST_SKIP() << "no /bin/sleep to run as an application";
    // Declared before the running copies, so the folder is removed only after both processes have
    // been stopped.
    TemporaryFolder folder;
    const auto outer = std::filesystem::path(folder.path()) / "Chat Outer.app";
    const auto helperPath = outer /
                            "Contents/Frameworks/Chat Framework.framework/Versions/1.2/Helpers/"
                            "Chat Helper (Renderer).app/Contents/MacOS/Chat Helper (Renderer)";
    RunningCopy helper(helperPath);
    ASSERT_TRUE(helper.started());
    auto record = platform::RunningApplication::forProcess(helper.pid());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->localizedName, "Chat Helper (Renderer)");

    // The host is not running: its folder's name.
    EXPECT_EQ(StreamClient::hostApplicationName(*record), "Chat Outer");
    EXPECT_EQ(StreamClient::applicationTitle(*record), "Chat Outer");

    // The host runs under its own name.
    std::filesystem::create_directories(outer / "Contents");
    // The temporary stream closes at the end of this statement, so the name is on disk before the
    // host starts.
    std::ofstream(outer / "Contents/Info.json") << R"({"CFBundleName": "Chat Deluxe"})";
    RunningCopy host(outer / "Contents/MacOS/Chat");
    ASSERT_TRUE(host.started());
    EXPECT_EQ(StreamClient::applicationTitle(*record), "Chat Deluxe");

    // The host application itself is titled by its own name.
    auto hostRecord = platform::RunningApplication::forProcess(host.pid());
    ASSERT_TRUE(hostRecord);
    // A host inside no other application reports no host, and its title falls back to its own
    // name.
    EXPECT_FALSE(StreamClient::hostApplicationName(*hostRecord));
    EXPECT_EQ(StreamClient::applicationTitle(*hostRecord), "Chat Deluxe");
}
