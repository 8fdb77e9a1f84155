// The menu bar's control socket as a peer of the same user meets it: the input's bytes are sent on a real
// connection to a control server (this process), which frames the request, hands it to the menu-bar
// control of an item with a small menu and the agent's press handler (HotKeyPress), and answers.
// Checked: a whole frame of at most the request limit gets exactly one reply frame, "ok\n" and text or an
// "error: " line with no control characters; an over-long length gets an "error: " reply; a frame cut
// short gets no reply. Every combination HotKeyPress reads has only the four modifier bits and a key code
// below 128.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Common/HotKey/HotKey.h"
#include "MenuBarApp/App/HotKeyPress.h"
#include "Platform/foundation/PlatformPaths.h"
#include "Platform/menubar/ControlServer.h"
#include "Platform/menubar/ControlSocket.h"
#include "Platform/menubar/MenuBarControl.h"
#include "Platform/runtime/Diagnostics.h"
#include "Platform/runtime/TaskEnvironment.h"
#include "fuzz/FuzzSupport.h"

namespace {

constexpr char kName[] = "fuzz.menubar.control";
constexpr std::uint32_t kModifiers =
    HotKey::commandModifier | HotKey::shiftModifier | HotKey::optionModifier | HotKey::controlModifier;

// Lives as long as the process: a sandboxed platform root, the main loop, the item and its server.
struct Program {
    Program() {
        std::string root = (std::filesystem::temp_directory_path() / "vurirev-fuzz-XXXXXX").string();
        if (::mkdtemp(root.data()) == nullptr) fuzzing::fail("a temporary folder");
        ::setenv(platform::kPlatformRootVariable, root.c_str(), 1);
        rt::setDiagnosticsSink([](const std::string&) {});
        item = std::make_unique<menubar::MenuBarExtra>(
            env.main(),
            menubar::MenuBarExtra::Binding{[this] { return shown; }, [this](bool v) { shown = v; }},
            [this] {
                menubar::Menu menu;
                menu.push_back(menubar::MenuItem::heading("Tools"));
                menu.push_back(menubar::MenuItem::button("Open", [this] { ++chosen; }));
                menu.push_back(menubar::MenuItem::button(
                    "Later", [] {}, false));
                menu.push_back(menubar::MenuItem::toggle("Mirror", chosen % 2 == 1, [this] { ++chosen; }));
                menu.push_back(menubar::MenuItem::separator());
                menu.push_back(menubar::MenuItem::text("Slide 1\nof 3"));
                return menu;
            },
            [] { return std::string("Logo"); });
        control = std::make_unique<menubar::MenuBarControl>(*item, HotKeyPress::press);
        server = std::make_unique<menubar::ControlServer>(
            kName, env.main(), [this](const std::string& request) { return control->handle(request); });
    }

    rt::TaskEnvironment env;
    bool shown = true;
    int chosen = 0;
    std::unique_ptr<menubar::MenuBarExtra> item;
    std::unique_ptr<menubar::MenuBarControl> control;
    std::unique_ptr<menubar::ControlServer> server;
};

Program& program() {
    static Program* instance = new Program();  // never destroyed: the fuzzer ends the process
    return *instance;
}

int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        fuzzing::fail("connecting to the control server");
    }
    return fd;
}

// Everything the server sends until it closes the connection, running the program's loops meanwhile.
std::string exchange(Program& p, std::string_view request) {
    const int fd = connectTo(p.server->socketPath());
    std::size_t sent = 0;
    std::string reply;
    bool closed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (!closed && std::chrono::steady_clock::now() < deadline) {
        p.env.runUntilIdle();
        if (sent < request.size()) {
            const auto n =
                ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent += static_cast<std::size_t>(n);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) sent = request.size();
            if (sent == request.size()) ::shutdown(fd, SHUT_WR);
        }
        char buffer[4096];
        for (;;) {
            const auto got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                reply.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
            break;
        }
        // The server's thread posts to the main loop; the reply comes on the socket: wait briefly for either.
        if (!closed)
            p.env.main().waitForJobs(std::chrono::steady_clock::now() + std::chrono::microseconds(100));
    }
    ::close(fd);
    if (!closed) fuzzing::fail("the server ends every exchange");
    return reply;
}

void checkErrorLine(std::string_view reply) {
    for (const char c : reply) {
        fuzzing::check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F,
                       "an error reply is one plain line");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzzing::text(data, size);
    if (input.size() > 4 + menubar::control::kMaxRequestBytes + 64) return 0;
    if (input.size() >= 4) {
        if (const auto combination = HotKeyPress::parse(input.substr(4))) {
            fuzzing::check((combination->modifiers & ~kModifiers) == 0, "only the four modifier bits");
            fuzzing::check(combination->keyCode < 128, "a key code below 128");
        }
    }
    auto& p = program();
    p.shown = true;  // a request that took the item out of the menu bar does not carry over
    const auto reply = exchange(p, input);

    std::uint32_t length = 0;
    for (std::size_t b = 0; b < 4 && b < input.size(); ++b) {
        length |= static_cast<std::uint32_t>(static_cast<unsigned char>(input[b])) << (8 * b);
    }
    const bool tooLong = input.size() >= 4 && length > menubar::control::kMaxRequestBytes;
    const bool whole = input.size() >= 4 && !tooLong && input.size() >= 4 + std::size_t{length};
    if (!tooLong && !whole) {
        fuzzing::check(reply.empty(), "a frame cut short is not answered");
        return 0;
    }
    fuzzing::check(reply.size() >= 4, "a reply frame");
    std::uint32_t replyLength = 0;
    for (std::size_t b = 0; b < 4; ++b) {
        replyLength |= static_cast<std::uint32_t>(static_cast<unsigned char>(reply[b])) << (8 * b);
    }
    fuzzing::check(reply.size() == 4 + std::size_t{replyLength}, "exactly one reply frame");
    const auto text = std::string_view(reply).substr(4);
    if (text.starts_with("error: ")) {
        checkErrorLine(text);
    } else {
        fuzzing::check(!tooLong && text.starts_with("ok\n"), "a reply is ok or an error");
    }
    return 0;
}
