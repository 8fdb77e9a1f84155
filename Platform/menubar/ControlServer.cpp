/*
 * Takes framed requests from a local socket, has the handler answer them on the main executor and
 * sends the answers from the pool. Bytes gather per peer until one frame is whole; then the socket
 * is detached from the socket server and travels with its request through two jobs, first on main,
 * then on the pool. Those jobs can outlive the ControlServer, so they hold the shared state with
 * the handler, the alive flag and the count of unanswered requests.
 */
#include "Platform/menubar/ControlServer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "Platform/foundation/PlatformError.h"
#include "Platform/foundation/PlatformPaths.h"
#include "Platform/localsocket/SocketBinding.h"
#include "Platform/localsocket/SocketIO.h"
#include "Platform/menubar/ControlSocket.h"
#include "Platform/runtime/Diagnostics.h"
#include "Platform/runtime/Runtime.h"

namespace menubar {

using platform::PlatformError;
namespace ls = platform::localsocket;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kMaxWaitingReplies = 64;  // requests handed to `main` and not answered yet
constexpr auto kReplyWriteBound = 2s;

}  // namespace

struct ControlServer::Shared {
    Shared(rt::Executor& main, Handler handler) : main(main), handler(std::move(handler)) {}
    rt::Executor& main;
    const Handler handler;
    std::atomic<bool> alive{true};
    std::atomic<std::size_t> waiting{0};
};

namespace {

// One peer: reads its request frame; once it is whole, the peer leaves the server and the request goes to
// the main executor, whose answer is written on the pool.
class ControlPeer : public ls::PeerHandler {
  public:
    explicit ControlPeer(std::shared_ptr<ControlServer::Shared> shared) : shared_(std::move(shared)) {}

    void received(ls::LocalPeer& peer, std::string_view bytes, std::vector<ls::FileDescriptor>) override {
        // The identity is checked before a byte is kept, so nothing a refused peer sent is parsed.
        // Once the buffer holds something, the check is not repeated.
        if (buffer_.empty()) {
            const auto writer = peer.identity();
            if (!writer || writer->uid() != ::getuid()) {
                rt::reportDiagnostic("menu-bar control: refused a peer of another user");
                peer.close();
                return;
            }
        }
        buffer_.append(bytes);
        if (buffer_.size() < 4) return;
        const auto byte = [&](std::size_t index) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(buffer_[index]));
        };
        // Little-endian: the bytes 2C 01 00 00 give 300. The step through unsigned char keeps
        // bytes above 7F from being sign-extended.
        const std::uint32_t size = byte(0) | (byte(1) << 8) | (byte(2) << 16) | (byte(3) << 24);
        // Judged from the length alone, before the payload has arrived: 4096 passes, 4097 is
        // refused.
        if (size > control::kMaxRequestBytes)
            return answerAndClose(peer, "error: the request was unreadable or longer than 4096 bytes");
        if (buffer_.size() < 4 + static_cast<std::size_t>(size)) return;
        if (shared_->waiting.load() >= kMaxWaitingReplies)
            return answerAndClose(peer, "error: the program is busy; try again");
        peer.requestDone();
        auto socket = std::make_shared<ls::FileDescriptor>(peer.detach());
        // Returning before the count goes up matters: no job would follow to take it down again,
        // and the place would stay taken.
        if (!*socket) return;
        ++shared_->waiting;
        shared_->main.post([shared = shared_, socket, request = buffer_.substr(4, size)] {
            std::string answer;
            if (!shared->alive.load()) {
                --shared->waiting;
                return;  // the server is gone: nobody is answered
            }
            try {
                answer = shared->handler(request);
            } catch (const std::exception& error) {
                answer = std::string("error: ") + error.what();
            }
            // The client's readFrame rejects a payload over this same limit, so a short error it
            // can read takes the reply's place.
            if (answer.size() > control::kMaxReplyBytes) answer = "error: the reply is too long";
            // A slow reader can hold the send for up to kReplyWriteBound, which main must not wait
            // for. The count drops only after the send, so replies still being written fill places
            // too.
            rt::poolExecutor().post([shared, socket, reply = control::frame(answer)] {
                ls::sendAll(socket->get(), reply, {}, kReplyWriteBound);
                --shared->waiting;
            });
        });
    }

  private:
    static void answerAndClose(ls::LocalPeer& peer, const std::string& answer) {
        peer.send(control::frame(answer));
        peer.close();
    }

    std::shared_ptr<ControlServer::Shared> shared_;
    std::string buffer_;
};

}  // namespace

ControlServer::ControlServer(std::string name, rt::Executor& main, Handler handler)
    : shared_(std::make_shared<Shared>(main, std::move(handler))) {
    const auto path = control::socketPath(name);
    // The folder must exist before a socket can be made in it.
    platform::createPrivateDirectories(path.parent_path());
    socketPath_ = path.string();
    auto listening = ls::OwnedSocketName::listen(path, path.string() + ".lock", {}, socketPath_);
    name_ = std::move(listening.name);
    ls::LocalSocketServer::Options options;
    options.name = "menu-bar control";
    // 4100 bytes, the length field and the largest request together.
    options.maxRead = 4 + control::kMaxRequestBytes;
    server_ = std::make_unique<ls::LocalSocketServer>(
        std::move(listening.socket),
        [shared = shared_](ls::LocalPeer&) { return std::make_unique<ControlPeer>(shared); },
        std::move(options));
}

ControlServer::~ControlServer() {
    // The flag falls first, so a request job that main runs after this skips the handler, whose
    // captures may be gone by then. The name is released last, after the server behind it has
    // stopped.
    shared_->alive.store(false);
    server_.reset();
    name_.release();
}

}  // namespace menubar
