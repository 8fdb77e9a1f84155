// The one escaping of texts from outside, the bound on log lines, and the runtime's diagnostics, which
// carry names that other processes chose.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>

#include "Platform/foundation/EscapedText.h"
#include "Platform/foundation/PlatformPaths.h"
#include "Platform/foundation/TextBounds.h"
#include "Platform/foundation/notifications/DarwinNotifyCenter.h"
#include "Platform/runtime/Diagnostics.h"
#include "Platform/runtime/TaskEnvironment.h"
#include "Platform/tests/PlatformTestSupport.h"

namespace {

std::string hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char byte : bytes) out += {kDigits[byte >> 4], kDigits[byte & 15]};
    return out;
}

// Role "stream-socket": binds a stream socket at the path read in hexadecimal from the first input line (in
// the notify folder it takes no datagram, so every post to it fails), says "ready" and keeps it until its
// input ends.
[[maybe_unused]] const int childRoleRun = [] {
    if (testsupport::childRole() != std::optional<std::string>("stream-socket")) return 0;
    std::string line, path;
    std::getline(std::cin, line);
    for (std::size_t i = 0; i + 1 < line.size(); i += 2)
        path += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (path.size() >= sizeof address.sun_path ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
        std::cout << "failed: " << std::strerror(errno) << std::endl;
        std::_Exit(1);
    }
    std::cout << "ready" << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    ::unlink(path.c_str());
    std::_Exit(0);
}();

}  // namespace

TEST(EscapedText, EveryControlAndHiddenMarkIsWrittenAsAnEscape) {
    const struct {
        std::string text;
        std::string escaped;
    } cases[] = {
        {"plain: Zoë ✓ 東京", "plain: Zoë ✓ 東京"},
        {"a\\b", "a\\\\b"},
        {"line\nfeed\rreturn\ttab", "line\\x0Afeed\\x0Dreturn\\x09tab"},
        {std::string("nul\0bell\a", 9) + "\x1b[2J\x7f", "nul\\x00bell\\x07\\x1B[2J\\x7F"},
        {"\xC2\x80\xC2\x85\xC2\x9F\xC2\xA0", "\\u0080\\u0085\\u009F\xC2\xA0"},  // C1; a no-break space stays
        {"\xD8\x9C", "\\u061C"},                                                // Arabic letter mark
        {"\xE2\x80\x8E\xE2\x80\x8F", "\\u200E\\u200F"},            // left-to-right, right-to-left
        {"\xE2\x80\x8D\xE2\x80\x90", "\xE2\x80\x8D\xE2\x80\x90"},  // joiner and hyphen stay
        {"\xE2\x80\xA8\xE2\x80\xA9", "\\u2028\\u2029"},            // line and paragraph
        {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE",
         "\\u202A\\u202B\\u202C\\u202D\\u202E"},
        {"\xE2\x80\xAF", "\xE2\x80\xAF"},  // a narrow no-break space stays
        {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "\\u2066\\u2067\\u2068\\u2069"},
        {"report\xE2\x80\xAEtxt.exe", "report\\u202Etxt.exe"},
        {"bad\xFF\xC3", "bad\\xFF\\xC3"},          // not UTF-8
        {"\xE2\x80", "\\xE2\\x80"},                // a sequence cut short
        {"\xC0\x8A", "\\xC0\\x8A"},                // an overlong line feed
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},       // a surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // four bytes
    };
    for (const auto& [text, escaped] : cases)
        EXPECT_EQ(platform::escapeControlCharacters(text), escaped) << text;
}

// Plain text is passed over several bytes at a time: a byte that needs an escape, or one at a bound of the
// plain range, is found wherever it stands in a long text, and its neighbours stay as they are.
TEST(EscapedText, EveryByteIsFoundWhereverItStandsInALongText) {
    const struct {
        std::string bytes;
        std::string escaped;
    } cases[] = {
        {std::string(1, '\0'), "\\x00"},
        {"\x1F", "\\x1F"},
        {" ", " "},
        {"[", "["},
        {"\\", "\\\\"},
        {"]", "]"},
        {"~", "~"},
        {"\x7F", "\\x7F"},
        {"\x80", "\\x80"},
        {"\xFF", "\\xFF"},
        {"\xC3\xA9", "\xC3\xA9"},
    };
    for (const auto& [bytes, escaped] : cases) {
        for (std::size_t before = 0; before < 20; ++before) {
            const std::string head(before, 'a'), tail(19 - before, 'z');
            EXPECT_EQ(platform::escapeControlCharacters(head + bytes + tail), head + escaped + tail)
                << testing::PrintToString(bytes) << " after " << before;
        }
    }
}

TEST(TextBounds, ALongLineKeepsItsBeginningAndSaysHowMuchWasCutWithinItsBound) {
    EXPECT_EQ(platform::boundedLine("short", 5), "short");
    const std::string line = "start " + std::string(20000, 'x');
    const auto bounded = platform::boundedLine(line, 8192);
    EXPECT_LE(bounded.size(), 8192u);
    EXPECT_GT(bounded.size(), 8192u - 8);
    EXPECT_EQ(bounded.rfind("start xxx", 0), 0u);
    const auto note = bounded.find("\u2026 [cut: ");
    ASSERT_NE(note, std::string::npos);
    EXPECT_EQ(bounded.substr(note), "\u2026 [cut: " + std::to_string(line.size() - note) + " more bytes]");
    // A cut never splits a UTF-8 sequence: what is kept escapes to itself.
    std::string accents;
    for (int i = 0; i < 100; ++i) accents += "\xC3\xA9";
    for (std::size_t bound = 30; bound < 36; ++bound) {
        const auto text = platform::boundedLine(accents, bound);
        EXPECT_LE(text.size(), bound);
        EXPECT_EQ(platform::escapeControlCharacters(text), text) << bound;
    }
}

TEST(Diagnostics, ALongMessageBecomesOneBoundedLineThatSaysItWasCut) {
    rt::TaskEnvironment env;
    rt::reportDiagnostic("peer says " + std::string(40000, '\n'));
    const auto lines = env.diagnostics();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_LE(lines[0].size(), rt::kMaximumDiagnosticBytes);
    EXPECT_EQ(lines[0].rfind("peer says \\x0A\\x0A", 0), 0u);
    EXPECT_EQ(lines[0].find('\n'), std::string::npos);
    EXPECT_TRUE(lines[0].ends_with(" more bytes]")) << lines[0].substr(lines[0].size() - 40);
}

// Another process of the user leaves a socket in the notify folder whose name carries a line feed, a
// terminal's clear-screen code and a right-to-left override; posting to it fails and the report names it
// in one escaped line.
TEST(Diagnostics, ASocketNamedByAnotherProcessIsReportedAsOneEscapedLine) {
    testsupport::PlatformSandbox sandbox;
    rt::TaskEnvironment env;
    const std::filesystem::path folder = platform::DarwinNotifyCenter::folder();
    platform::createPrivateDirectories(folder);
    const auto socket = folder / "x\n[notify] ok\x1b[2J\xE2\x80\xAE.sock";
    if (socket.string().size() >= sizeof(sockaddr_un::sun_path))
        GTEST_SKIP() << "the sandbox's path is too long for a socket name: " << socket;
    testsupport::ChildProcess peer("stream-socket");
    peer.sendLine(hex(socket.string()));
    ASSERT_EQ(peer.readLine(), std::optional<std::string>("ready"));

    EXPECT_FALSE(platform::DarwinNotifyCenter::shared().postNotification("app.test.hello"));
    EXPECT_EQ(peer.wait(), 0);
    std::vector<std::string> reports;
    for (const auto& line : env.diagnostics())
        if (line.starts_with("[notify] could not deliver")) reports.push_back(line);
    ASSERT_EQ(reports.size(), 1u) << testing::PrintToString(env.diagnostics());
    EXPECT_NE(reports[0].find("/x\\x0A[notify] ok\\x1B[2J\\u202E.sock: "), std::string::npos) << reports[0];
    EXPECT_EQ(reports[0].find('\n'), std::string::npos);
    EXPECT_EQ(reports[0].find('\x1b'), std::string::npos);
    EXPECT_EQ(reports[0].find("\xE2\x80\xAE"), std::string::npos);
}
