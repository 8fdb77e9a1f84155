// Test support for the XPC roads: the xpc-ping peer program (or a copy of it under another name) started
// with its standard input and output connected to the test, lines read with a bound on the real wait, and
// a raw socket to a service for peers that speak out of turn.
// Threading: test thread only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/xpc/XPCEndpoint.h"

extern char** environ;

namespace xpctest {

inline std::string xpcPingPath() {
    return XPC_PING_PATH;
}

class PeerProcess {
  public:
    PeerProcess(const std::string& executable, std::vector<std::string> arguments) {
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        arguments.insert(arguments.begin(), executable);
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const int result = ::posix_spawn(&pid_, executable.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        input_ = toChild[1];
        output_ = fromChild[0];
        if (result != 0) throw std::runtime_error("cannot start " + executable);
    }
    ~PeerProcess() {
        kill();
        ::close(input_);
        ::close(output_);
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    pid_t pid() const { return pid_; }
    void send(const std::string& line) {
        [[maybe_unused]] auto written = ::write(input_, (line + "\n").data(), line.size() + 1);
    }
    // The next line, or absent when the peer ended or said nothing within `bound` (a safety net).
    std::optional<std::string> readLine(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            if (auto end = buffered_.find('\n'); end != std::string::npos) {
                std::string line = buffered_.substr(0, end);
                buffered_.erase(0, end + 1);
                return line;
            }
            if (ended_) return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{output_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(0, left.count()))) <= 0) {
                if (left.count() <= 0) return std::nullopt;
                continue;
            }
            char chunk[512];
            const ssize_t got = ::read(output_, chunk, sizeof chunk);
            if (got <= 0) {
                ended_ = true;
                return std::nullopt;
            }
            buffered_.append(chunk, static_cast<std::size_t>(got));
        }
    }
    // The next line if one is there now (never waits); `ended` tells whether the peer closed its output.
    std::optional<std::string> tryReadLine(bool* ended = nullptr) {
        if (auto line = readLine(std::chrono::milliseconds(0))) return line;
        if (ended) *ended = ended_;
        return std::nullopt;
    }
    // Reads lines until `wanted` comes; false when the peer ended or the bound passed first.
    bool waitForLine(const std::string& wanted) {
        while (auto line = readLine()) {
            if (*line == wanted) return true;
        }
        return false;
    }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffered_;
    bool ended_ = false;
};

// A raw stream to the service's socket, for bytes no well-behaved peer sends.
class RawPeer {
  public:
    explicit RawPeer(const std::string& service) : socket_(platform::xpcendpoint::connect(service)) {}
    void write(const std::string& bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
            pollfd ready{socket_.get(), POLLOUT, 0};
            ::poll(&ready, 1, 1000);
            const ssize_t sent =
                ::send(socket_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (sent <= 0) return;
            done += static_cast<std::size_t>(sent);
        }
    }
    // Reads until the service closes the stream; true when it did within the bound (10 s, a safety net).
    bool waitForClose(std::string* received = nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready{socket_.get(), POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            char chunk[256];
            const ssize_t got = ::recv(socket_.get(), chunk, sizeof chunk, 0);
            if (got == 0) return true;
            if (got < 0 && errno != EAGAIN) return true;
            if (got > 0 && received) received->append(chunk, static_cast<std::size_t>(got));
        }
        return false;
    }

  private:
    platform::xpcendpoint::FileDescriptor socket_;
};

}  // namespace xpctest
