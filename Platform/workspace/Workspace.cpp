#include "Platform/workspace/Workspace.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "Platform/foundation/PlatformError.h"
#include "Platform/foundation/PlatformPaths.h"
#include "Platform/foundation/RegularFile.h"
#include "Platform/foundation/process/InstanceLock.h"
#include "Platform/localsocket/LocalSocketServer.h"
#include "Platform/localsocket/SocketBinding.h"
#include "Platform/workspace/HandOver.h"

extern char** environ;

namespace platform::workspace {

namespace {

constexpr std::size_t kMaxRegistryBytes = 64 * 1024;
constexpr int kReceiveTimeoutMs = 2000;

PlatformError posixError(int code, const std::string& what) {
    return PlatformError(kNSPOSIXErrorDomain, code, {{kNSDebugDescriptionErrorKey, what}});
}

class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

std::filesystem::path workspaceFolder() {
    return stateFolder() / "Workspace";
}

std::filesystem::path registryPath() {
    return workspaceFolder() / "handlers.json";
}

bool validScheme(std::string_view scheme) {
    if (scheme.empty() || scheme.size() > 64) return false;
    if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return false;
    for (const char c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

std::string lowered(std::string_view text) {
    std::string result(text);
    for (auto& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// Runs `body` with an exclusive lock on the workspace's lock file.
template <typename Body>
auto withLock(Body body) {
    createPrivateDirectories(workspaceFolder());
    Descriptor lock(::open((workspaceFolder() / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0) throw posixError(errno, "cannot open the workspace lock");
    while (::flock(lock.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    return body();
}

nlohmann::json readRegistry() {
    std::string content;
    if (readRegularFile(registryPath(), content) != 0 || content.size() > kMaxRegistryBytes)
        return nlohmann::json::object();
    auto parsed = nlohmann::json::parse(content, nullptr, false);
    return parsed.is_object() ? parsed : nlohmann::json::object();
}

void writeRegistry(const nlohmann::json& registry) {
    const auto temporary = registryPath().string() + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << registry.dump();
        if (!out) throw posixError(EIO, "cannot write the handler registry");
    }
    ::chmod(temporary.c_str(), 0600);
    if (std::rename(temporary.c_str(), registryPath().c_str()) != 0)
        throw posixError(errno, "cannot replace the handler registry");
}

void appendJournal(const std::string& url, const std::string& scheme, Delivery delivery, pid_t handler) {
    static constexpr const char* kDeliveries[] = {"socket", "launched", "unhandled"};
    nlohmann::json entry{{"url", url},
                         {"scheme", scheme},
                         {"delivery", kDeliveries[static_cast<int>(delivery)]},
                         {"opener", ::getpid()},
                         {"handler", handler}};
    const std::string line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    try {
        withLock([&] {
            std::error_code error;
            const auto size = std::filesystem::file_size(journalPath(), error);
            if (!error && size + line.size() > kMaxJournalBytes)
                std::filesystem::rename(journalPath(), journalPath().string() + ".1", error);
            Descriptor file(::open(journalPath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
            if (file.get() < 0) return;
            [[maybe_unused]] const auto written = ::write(file.get(), line.data(), line.size());
        });
    } catch (const PlatformError&) {
        // The journal is a record for tests; opening goes on without it.
    }
}

// The peer's process when it runs as this user, else 0.
pid_t sameUserPeer(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        credentials.uid != ::getuid())
        return 0;
    return credentials.pid;
}

// Connects to the scheme's receiver; an invalid descriptor when none listens there.
Descriptor connectToReceiver(std::string_view scheme) {
    try {
        return Descriptor(localsocket::connectLocalSocket(socketPath(scheme)).release());
    } catch (const PlatformError&) {
        return Descriptor();
    }
}

// The receiving process, or 0 when no receiver took the URL (none listens, or it withdrew the offer).
pid_t handToReceiver(std::string_view scheme, const std::string& url) {
    Descriptor fd = connectToReceiver(scheme);
    const pid_t receiver = fd.get() < 0 ? 0 : sameUserPeer(fd.get());
    if (receiver == 0) return 0;
    return handover::offer(fd.get(), url) == handover::Outcome::taken ? receiver : 0;
}

// The started process, or 0.
pid_t launch(const std::filesystem::path& executable, const std::string& url) {
    std::string program = executable.string();
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return 0;
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return pid;
}

}  // namespace

std::optional<std::string> schemeOf(std::string_view url) {
    if (url.size() > kMaxUrlBytes) return std::nullopt;
    for (const char c : url) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    }
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || !validScheme(url.substr(0, colon))) return std::nullopt;
    return lowered(url.substr(0, colon));
}

bool open(std::string_view urlText) {
    const auto scheme = schemeOf(urlText);
    if (!scheme) return false;
    const std::string url(urlText);
    Delivery delivery = Delivery::unhandled;
    pid_t handler = handToReceiver(*scheme, url);
    if (handler != 0) {
        delivery = Delivery::socket;
    } else if (const auto executable = handlerFor(*scheme)) {
        handler = launch(*executable, url);
        if (handler != 0) delivery = Delivery::launched;
    }
    appendJournal(url, *scheme, delivery, handler);
    return delivery != Delivery::unhandled;
}

void registerHandler(std::string_view scheme, const std::filesystem::path& executable) {
    if (!validScheme(scheme)) throw posixError(EINVAL, "invalid scheme");
    if (!executable.is_absolute() || executable.string().size() > 4096)
        throw posixError(EINVAL, "the handler must be an absolute path");
    withLock([&] {
        auto registry = readRegistry();
        registry[lowered(scheme)] = {{"executable", executable.string()}};
        writeRegistry(registry);
    });
}

void unregisterHandler(std::string_view scheme) {
    if (!validScheme(scheme)) return;
    withLock([&] {
        auto registry = readRegistry();
        registry.erase(lowered(scheme));
        writeRegistry(registry);
    });
}

std::optional<std::filesystem::path> handlerFor(std::string_view scheme) {
    if (!validScheme(scheme)) return std::nullopt;
    const auto registry = readRegistry();
    const auto entry = registry.find(lowered(scheme));
    if (entry == registry.end() || !entry->is_object()) return std::nullopt;
    const auto executable = entry->find("executable");
    if (executable == entry->end() || !executable->is_string()) return std::nullopt;
    std::filesystem::path path(executable->get<std::string>());
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

std::filesystem::path socketPath(std::string_view scheme) {
    return runtimeFolder() / "workspace" / (lowered(scheme) + ".sock");
}

std::filesystem::path journalPath() {
    return workspaceFolder() / "opened.jsonl";
}

std::vector<JournalEntry> readJournal() {
    std::vector<JournalEntry> entries;
    std::ifstream in(journalPath());
    for (std::string line; std::getline(in, line);) {
        const auto json = nlohmann::json::parse(line, nullptr, false);
        if (!json.is_object()) continue;
        JournalEntry entry;
        entry.url = json.value("url", "");
        entry.scheme = json.value("scheme", "");
        const std::string delivery = json.value("delivery", "");
        entry.delivery = delivery == "socket"     ? Delivery::socket
                         : delivery == "launched" ? Delivery::launched
                                                  : Delivery::unhandled;
        entry.opener = json.value("opener", 0);
        entry.handler = json.value("handler", 0);
        entries.push_back(std::move(entry));
    }
    return entries;
}

namespace {

// One opener: the hand-over's receiving side (HandOver.h) over the local socket server.
class ReceiverPeer : public localsocket::PeerHandler {
  public:
    explicit ReceiverPeer(const UrlReceiver::Handler& handler) : handler_(handler) {}

    void received(localsocket::LocalPeer& peer, std::string_view bytes,
                  std::vector<localsocket::FileDescriptor>) override {
        if (!checked_) {
            checked_ = true;
            const auto writer = peer.identity();
            if (!writer || writer->uid() != ::getuid()) return peer.close();
        }
        switch (side_.feed(bytes)) {
            case handover::ReceiverSide::Step::more:
                return;
            case handover::ReceiverSide::Step::refuse:
                return peer.close();
            case handover::ReceiverSide::Step::ready:
                peer.requestDone();
                peer.send(std::string_view(&handover::kReady, 1));
                return;
            case handover::ReceiverSide::Step::commit:
                peer.requestDone();
                handler_(side_.url());
                peer.send(std::string_view(&handover::kTaken, 1));
                return peer.close();
        }
    }
    // A peer that ends before its commit (closed, timed out, evicted) withdrew its offer: nothing is taken.

  private:
    const UrlReceiver::Handler& handler_;
    handover::ReceiverSide side_;
    bool checked_ = false;
};

}  // namespace

struct UrlReceiver::State {
    std::filesystem::path path;
    Handler handler;
    std::optional<InstanceLock> nameLock;
    std::unique_ptr<localsocket::LocalSocketServer> server;
};

UrlReceiver::UrlReceiver(std::string_view scheme, Handler handler) : state_(std::make_unique<State>()) {
    if (!validScheme(scheme)) throw posixError(EINVAL, "invalid scheme");
    state_->handler = std::move(handler);
    state_->path = socketPath(scheme);
    createPrivateDirectories(state_->path.parent_path());
    // The lock says who owns the scheme, so a socket left by a process that ended is replaced safely.
    state_->nameLock = InstanceLock::take(state_->path.lexically_relative(runtimeFolder()).string());
    if (!state_->nameLock) throw posixError(EADDRINUSE, "another receiver holds the scheme");
    auto listening = localsocket::bindLocalSocket(state_->path, {.replaceExisting = true});
    localsocket::LocalSocketServer::Options options;
    options.name = "URL receiver";
    options.firstMessageTimeout = std::chrono::milliseconds(kReceiveTimeoutMs);  // the offer
    options.requestTimeout = std::chrono::milliseconds(kReceiveTimeoutMs);
    options.idleTimeout = std::chrono::milliseconds(2 * kReceiveTimeoutMs);  // waiting for the commit
    options.maxRead = 4 + kMaxUrlBytes;
    state_->server = std::make_unique<localsocket::LocalSocketServer>(
        std::move(listening),
        [state = state_.get()](localsocket::LocalPeer&) {
            return std::make_unique<ReceiverPeer>(state->handler);
        },
        std::move(options));
}

UrlReceiver::~UrlReceiver() {
    state_->server.reset();
    ::unlink(state_->path.c_str());
}

}  // namespace platform::workspace
