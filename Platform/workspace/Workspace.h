// Workspace: the stand-in for the platform workspace's URL opening (NSWorkspace.open). A URL goes to the
// handler registered for its scheme:
//  - a running handler listens on the socket <runtime folder>/workspace/<scheme>.sock (folder 0700, socket
//    0600) through a UrlReceiver; the URL is handed over on it in two steps (HandOver.h: offer, ready,
//    commit, taken), so it is taken exactly once. Both ends check that the other runs as the same user.
//  - otherwise, or when the receiver did not answer the offer within 2 s (the offer is then withdrawn and
//    never taken), the handler's registered executable is started with the URL as its one argument
//    (posix_spawn, never a shell), as the platform starts an application to open a link.
// Registrations live in <state folder>/Workspace/handlers.json ({"<scheme>": {"executable": "<absolute
// path>"}}), so every process of the user sees them. Every open, handled or not, is appended to the journal
// <state folder>/Workspace/opened.jsonl as one JSON object per line: {"url", "scheme", "delivery"
// ("socket", "launched" or "unhandled"), "opener" (the opening process id), "handler" (the receiving or
// started process id, 0 when unhandled)}; tests read it. The journal is moved to opened.jsonl.1 once it
// passes kMaxJournalBytes, so it stays bounded. URLs are checked before anything happens: at most
// kMaxUrlBytes, no control characters, a scheme of letters, digits, "+", "-" and "." starting with a letter.
//
// Threading: every function may be called from any thread. open() waits for the hand-over (at most 2 s for
// the receiver's answer, 2 s more for its confirmation), so a program's main thread hands it to another
// executor. A UrlReceiver serves its openers side by side on the local socket server (an offer must be whole
// within 2 s, silent peers make room for real ones) and calls its handler on the server's thread, one URL at
// a time; a handler must be quick.
// Lifetime: a UrlReceiver listens from construction to destruction; the destructor returns once its thread
// has ended, and no handler call starts after it. Started handler processes are reaped by a detached
// thread each and otherwise left alone.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/foundation/url/Url.h"

namespace platform::workspace {

inline constexpr std::size_t kMaxUrlBytes = 16 * 1024;
inline constexpr std::size_t kMaxJournalBytes = 1024 * 1024;

enum class Delivery { socket, launched, unhandled };

struct JournalEntry {
    std::string url;
    std::string scheme;
    Delivery delivery = Delivery::unhandled;
    pid_t opener = 0;
    pid_t handler = 0;
};

// The scheme of `url` in lower case, or absent when the text is no URL this stand-in opens.
std::optional<std::string> schemeOf(std::string_view url);

// Opens `url`: true when it was handed to a running handler or a handler process was started.
bool open(std::string_view url);
inline bool open(const Url& url) {
    return open(url.absoluteString());
}

// Registers `executable` (an absolute path) as the handler of `scheme`, replacing an earlier one. Throws
// PlatformError (POSIX EINVAL for a bad scheme or path, or the file's error).
void registerHandler(std::string_view scheme, const std::filesystem::path& executable);
void unregisterHandler(std::string_view scheme);
// The registered executable for `scheme`, or absent.
std::optional<std::filesystem::path> handlerFor(std::string_view scheme);

std::filesystem::path socketPath(std::string_view scheme);
std::filesystem::path journalPath();
// The journal's entries in order (unreadable lines are skipped).
std::vector<JournalEntry> readJournal();

// Receives the URLs opened for one scheme while this process runs, in place of starting its executable.
class UrlReceiver {
  public:
    using Handler = std::function<void(std::string url)>;

    // Binds the scheme's socket. Throws PlatformError (POSIX EADDRINUSE when another live receiver holds the
    // scheme, EINVAL for a bad scheme, or the socket's error).
    UrlReceiver(std::string_view scheme, Handler handler);
    ~UrlReceiver();
    UrlReceiver(const UrlReceiver&) = delete;
    UrlReceiver& operator=(const UrlReceiver&) = delete;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform::workspace
