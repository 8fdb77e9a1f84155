// Test support for the local-socket server: a private folder for sockets, a line protocol that records
// what its peers did, and small client helpers over real sockets (connect, send, read a line with a
// bounded wait).
// Threading: the recording handler is called on the server's thread and read from the test thread (its
// record is locked); the helpers run on the calling thread.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/foundation/PlatformError.h"
#include "Platform/localsocket/LocalSocketServer.h"
#include "Platform/localsocket/SocketBinding.h"

namespace localsockettest {

using namespace std::chrono_literals;
namespace ls = platform::localsocket;

class PrivateFolder {
  public:
    PrivateFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vur-ls-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~PrivateFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// What the peers of a server did, by peer id.
struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::uint64_t, ls::PeerEnd> ended;
    std::vector<std::uint64_t> endOrder;
    std::map<std::uint64_t, pid_t> writers;  // identity pid per peer
    std::map<std::uint64_t, pid_t> connectors;
    std::vector<std::string> lines;                         // log lines
    std::map<std::uint64_t, std::vector<int>> descriptors;  // passed descriptors (kept open)
    std::vector<ls::FileDescriptor> detached;               // detached sockets (kept open)

    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, done);
    }
    ~Record() {
        for (auto& [id, fds] : descriptors)
            for (int fd : fds) ::close(fd);
    }
};

// Answers each line "ok:<line>"; the first line is the first message. A line "detach" detaches the socket
// and answers on it directly; "close" closes the peer; after "keep" a full server keeps the peer.
class LineHandler : public ls::PeerHandler {
  public:
    explicit LineHandler(Record& record) : record_(record) {}
    void received(ls::LocalPeer& peer, std::string_view bytes, std::vector<ls::FileDescriptor> fds) override {
        {
            std::lock_guard lock(record_.mutex);
            if (auto identity = peer.identity()) record_.writers[peer.id()] = identity->pid();
            record_.connectors[peer.id()] = peer.connectCredentials().pid;
            for (auto& fd : fds) record_.descriptors[peer.id()].push_back(fd.release());
        }
        record_.changed.notify_all();
        buffer_.append(bytes);
        std::size_t start = 0;
        struct Consume {  // what was handled leaves the buffer once, however the call ends
            std::string& buffer;
            std::size_t& start;
            ~Consume() { buffer.erase(0, start); }
        } consume{buffer_, start};
        for (auto end = buffer_.find('\n'); end != std::string::npos; end = buffer_.find('\n', start)) {
            const std::string line = buffer_.substr(start, end - start);
            start = end + 1;
            peer.requestDone();
            if (line == "detach") {
                auto socket = peer.detach();
                const std::string answer = "detached\n";
                [[maybe_unused]] auto written = ::write(socket.get(), answer.data(), answer.size());
                std::lock_guard lock(record_.mutex);
                record_.detached.push_back(std::move(socket));
                return;
            }
            if (line == "close") return peer.close();
            if (line == "keep") kept_ = true;
            peer.send("ok:" + line + "\n");
        }
    }
    void ended(ls::LocalPeer& peer, ls::PeerEnd why) override {
        {
            std::lock_guard lock(record_.mutex);
            record_.ended[peer.id()] = why;
            record_.endOrder.push_back(peer.id());
        }
        record_.changed.notify_all();
    }

    bool keptWhenFull() const override { return kept_; }

  private:
    Record& record_;
    std::string buffer_;
    bool kept_ = false;
};

inline ls::LocalSocketServer::Options testOptions(Record& record) {
    ls::LocalSocketServer::Options options;
    options.name = "test server";
    options.log = [&record](const std::string& line) {
        {
            std::lock_guard lock(record.mutex);
            record.lines.push_back(line);
        }
        record.changed.notify_all();
    };
    return options;
}

inline std::unique_ptr<ls::LocalSocketServer> lineServer(const std::filesystem::path& path, Record& record,
                                                         ls::LocalSocketServer::Options options,
                                                         int type = SOCK_STREAM) {
    ls::BindOptions bind;
    bind.type = type;
    bind.backlog = 128;
    return std::make_unique<ls::LocalSocketServer>(
        ls::bindLocalSocket(path, bind),
        [&record](ls::LocalPeer&) { return std::make_unique<LineHandler>(record); }, std::move(options));
}

// Connects, retrying briefly while the backlog is full.
inline ls::FileDescriptor connectTo(const std::filesystem::path& path, int type = SOCK_STREAM) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        try {
            return ls::connectLocalSocket(path, type, false);
        } catch (const platform::PlatformError&) {
            if (std::chrono::steady_clock::now() > deadline) throw;
            ::usleep(1000);
        }
    }
}

inline void sendText(int fd, const std::string& text) {
    if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("send failed");
}

// A line read within `timeout`, without its line feed; absent on the peer's end or when time ran out.
inline std::optional<std::string> readLine(int fd, std::chrono::milliseconds timeout = 5s) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];  // a whole packet on a sequenced-packet socket; one answer at a time on a stream
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) return std::nullopt;
        line.append(chunk, static_cast<std::size_t>(got));
        if (const auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
    }
}

// Whether the server closed `fd` within `timeout`.
inline bool closedByServer(int fd, std::chrono::milliseconds timeout = 5s) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

}  // namespace localsockettest
