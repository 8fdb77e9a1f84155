// Test support for the XPC roads: the xpc-ping peer program (or a copy of it under another name) started
// with its standard input and output connected to the test, lines read with a bound on the real wait, and
// a raw socket to a service for peers that speak out of turn.
// Threading: test thread only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/testing/TestProcess.h"
#include "Platform/xpc/XPCEndpoint.h"

namespace xpctest {

inline std::string xpcPingPath() {
    return XPC_PING_PATH;
}

// A peer program with its standard input and output connected to the test; killed when the object goes.
class PeerProcess {
  public:
    PeerProcess(const std::string& executable, std::vector<std::string> arguments)
        : process_(testsupport::Launch{.program = executable,
                                       .arguments = std::move(arguments),
                                       .pipeInput = true,
                                       .pipeOutputTo = 1}) {}

    pid_t pid() const { return process_.pid(); }
    void send(const std::string& line) { process_.send(line); }
    // The next line, or absent when the peer ended or said nothing within `bound` (a safety net).
    std::optional<std::string> readLine(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        return process_.readLine(bound);
    }
    // The next line if one is there now (never waits); `ended` tells whether the peer closed its output.
    std::optional<std::string> tryReadLine(bool* ended = nullptr) { return process_.tryReadLine(ended); }
    // Reads lines until `wanted` comes; false when the peer ended or the bound passed first.
    bool waitForLine(const std::string& wanted) { return process_.waitForLine(wanted); }
    void kill() { process_.end(SIGKILL); }

  private:
    testsupport::TestProcess process_;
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
    platform::localsocket::FileDescriptor socket_;
};

}  // namespace xpctest
