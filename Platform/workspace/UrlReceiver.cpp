#include "Platform/workspace/UrlReceiver.h"

#include <unistd.h>

#include <cerrno>

#include "Platform/foundation/PlatformPaths.h"
#include "Platform/localsocket/LocalSocketServer.h"
#include "Platform/localsocket/OwnedSocketName.h"
#include "Platform/workspace/HandOver.h"
#include "Platform/workspace/ReceiverSocket.h"
#include "Platform/workspace/UrlRules.h"
#include "Platform/workspace/WorkspaceFolder.h"

namespace platform::workspace {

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
                // Not yet a whole message: the offer and its commit are the peer's first message, so an
                // offer left uncommitted is dropped within the first-message wait, and while it waits it
                // makes room for newcomers as any silent peer does.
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
    localsocket::OwnedSocketName name;
    std::unique_ptr<localsocket::LocalSocketServer> server;
};

UrlReceiver::UrlReceiver(std::string_view scheme, Handler handler) : state_(std::make_unique<State>()) {
    if (!validScheme(scheme)) throw workspaceError(EINVAL, "invalid scheme");
    state_->handler = std::move(handler);
    state_->path = socketPath(scheme);
    createPrivateDirectories(state_->path.parent_path());
    localsocket::OwnedSocketName::Listening listening;
    try {
        listening = localsocket::OwnedSocketName::listen(state_->path, state_->path.string() + ".lock", {},
                                                         "the scheme's socket");
    } catch (const PlatformError& error) {
        if (error.code() == EADDRINUSE) throw workspaceError(EADDRINUSE, "another receiver holds the scheme");
        throw;
    }
    state_->name = std::move(listening.name);
    localsocket::LocalSocketServer::Options options;
    options.name = "URL receiver";
    options.maxRead = 4 + kMaxUrlBytes;
    state_->server = std::make_unique<localsocket::LocalSocketServer>(
        std::move(listening.socket),
        [state = state_.get()](localsocket::LocalPeer&) {
            return std::make_unique<ReceiverPeer>(state->handler);
        },
        std::move(options));
}

UrlReceiver::~UrlReceiver() {
    state_->server.reset();
    state_->name.release();
}

}  // namespace platform::workspace
