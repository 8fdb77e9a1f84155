// The local-socket server under silent peers: a client connects, sends one line and reads the answer, on a
// server that serves 100 silent peers at the same time and on one that serves none, in the same run:
//   local_listener/first_answer/0     no other peer
//   local_listener/first_answer/100   100 connected peers that never speak (held by the server all run long)
// Goal: the second at most 2 times the first.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/localsocket/LocalSocketServer.h"
#include "Platform/localsocket/SocketBinding.h"
#include "Platform/testing/PrivatePlatformRoot.h"

namespace {

namespace ls = platform::localsocket;
using namespace std::chrono_literals;

// Answers a peer's first line.
class AnswerFirstLine : public ls::PeerHandler {
  public:
    void received(ls::LocalPeer& peer, std::string_view bytes, std::vector<ls::FileDescriptor>) override {
        line_.append(bytes);
        if (line_.find('\n') == std::string::npos) return;
        peer.requestDone();
        peer.send("ok\n");
    }

  private:
    std::string line_;
};

void firstAnswer(benchmark::State& state) {
    const testsupport::PrivatePlatformRoot root("vurirev-bench");
    const auto path = root.path() / "server.sock";
    ls::LocalSocketServer::Options options;
    options.capacity = 128;  // the silent peers stay all run long
    options.firstMessageTimeout = 1h;
    options.log = [](const std::string&) {};
    ls::BindOptions bind;
    bind.backlog = 256;
    {
        ls::LocalSocketServer server(
            ls::bindLocalSocket(path, bind),
            [](ls::LocalPeer&) { return std::make_unique<AnswerFirstLine>(); }, options);
        std::vector<ls::FileDescriptor> silent;
        for (int i = 0; i < state.range(0); ++i)
            silent.push_back(ls::connectLocalSocket(path, SOCK_STREAM, false));
        while (server.peerCount() < silent.size()) ::usleep(1000);
        for (auto _ : state) {
            auto client = ls::connectLocalSocket(path, SOCK_STREAM, false);
            ::send(client.get(), "hello\n", 6, MSG_NOSIGNAL);
            char answer[8];
            std::size_t have = 0;
            while (have < 3) {
                const ssize_t got = ::recv(client.get(), answer + have, sizeof answer - have, 0);
                if (got <= 0) {
                    state.SkipWithError("no answer");
                    break;
                }
                have += static_cast<std::size_t>(got);
            }
        }
        state.counters["silent_peers"] = static_cast<double>(silent.size());
    }
}

BENCHMARK(firstAnswer)->Name("local_listener/first_answer")->Arg(0)->Arg(100)->UseRealTime()->MinTime(0.5);

}  // namespace
