#include "Platform/xpc/XPCListener.h"

#include <thread>

#include "Platform/localsocket/ThrottledReport.h"
#include "Platform/runtime/ThreadPool.h"
#include "Platform/xpc/XPCWire.h"

namespace platform {

// Reads a waiting peer's hello: a few bytes at most, decoded only once whole, and checked for this service.
class XPCListener::HelloReader : public localsocket::PeerHandler {
  public:
    HelloReader(std::weak_ptr<XPCListener> listener, std::string serviceName)
        : listener_(std::move(listener)), serviceName_(std::move(serviceName)) {}

    void received(localsocket::LocalPeer& peer, std::string_view bytes,
                  std::vector<localsocket::FileDescriptor>) override {
        buffer_.append(bytes);
        if (buffer_.size() < xpcwire::kHeaderSize) return;
        std::uint32_t length = 0;
        for (std::size_t i = 0; i < xpcwire::kHeaderSize; ++i)
            length |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(buffer_[i])) << (8 * i);
        if (length == 0 || length > kMaxHelloPayload) return refuse(peer, "its hello is larger than a hello");
        const std::size_t whole = xpcwire::kHeaderSize + length;
        if (buffer_.size() < whole) return;
        try {
            const auto frame = xpcwire::decodeFrame(
                reinterpret_cast<const std::uint8_t*>(buffer_.data()) + xpcwire::kHeaderSize, length);
            if (frame.kind != xpcwire::FrameKind::hello || frame.text != serviceName_) {
                return refuse(peer, "malformed frame: expected a hello");
            }
        } catch (const xpcwire::XPCWireError& failure) {
            return refuse(peer, std::string("malformed frame: ") + failure.what());
        }
        // The bytes read past the hello begin the connection's frames: a header already out of bounds
        // turns the peer away here, as a malformed hello does.
        xpcwire::FrameReader frames;
        try {
            frames.append(reinterpret_cast<const std::uint8_t*>(buffer_.data()) + whole,
                          buffer_.size() - whole);
        } catch (const xpcwire::XPCWireError& failure) {
            return refuse(peer, failure.what());
        }
        auto listener = listener_.lock();
        if (!listener) return peer.close();
        peer.requestDone();
        auto identity = peer.identity();
        auto socket = peer.detach();
        if (socket) listener->peerSaidHello(std::move(socket), std::move(identity), std::move(frames));
    }

  private:
    void refuse(localsocket::LocalPeer& peer, const std::string& why) {
        peer.close();
        static localsocket::ThrottledReport
            report;  // one for every listener: a hostile peer may try them all
        report.report("XPC listener " + serviceName_ + " turned a peer away (pid " +
                      std::to_string(peer.connectCredentials().pid) + "): " + why);
    }

    std::weak_ptr<XPCListener> listener_;
    std::string serviceName_;
    std::string buffer_;
};

XPCListener::XPCListener(std::string serviceName, localsocket::OwnedSocketName name)
    : serviceName_(std::move(serviceName)), name_(std::move(name)) {}

std::shared_ptr<XPCListener> XPCListener::machService(const std::string& serviceName) {
    localsocket::LocalSocketServer::Options options;
    options.capacity = kMaxWaitingPeers;
    options.maxRead = xpcwire::kHeaderSize + kMaxHelloPayload;
    return machService(serviceName, std::move(options));
}

std::shared_ptr<XPCListener> XPCListener::machService(const std::string& serviceName,
                                                      localsocket::LocalSocketServer::Options options) {
    // Taken first: a name that cannot be had leaves nothing behind, and never touches its owner's socket.
    auto listening = xpcendpoint::listen(serviceName);
    std::shared_ptr<XPCListener> listener(new XPCListener(serviceName, std::move(listening.name)));
    // The hellos are judged on the loop that reads them: one thread for the listener, or none of its own
    // when the program runs its servers on one loop.
    if (!options.loop) options.loop = localsocket::LocalSocketLoop::processLoop();
    if (!options.loop) options.loop = localsocket::LocalSocketLoop::make("XPC listener " + serviceName);
    listener->loop_ = options.loop;
    rt::Executor& pool = rt::poolExecutor();
    rt::Executor* base =
        dynamic_cast<rt::ThreadPool*>(&pool) ? static_cast<rt::Executor*>(listener->loop_.get()) : &pool;
    listener->queue_ = std::make_unique<rt::DispatchQueue>("xpc.listener." + serviceName, base);
    options.name = "XPC listener " + serviceName;
    options.accepting = false;
    std::weak_ptr<XPCListener> weak = listener;
    listener->server_ = std::make_unique<localsocket::LocalSocketServer>(
        std::move(listening.socket),
        [weak, serviceName](localsocket::LocalPeer&) {
            return std::make_unique<HelloReader>(weak, serviceName);
        },
        std::move(options));
    return listener;
}

XPCListener::~XPCListener() {
    invalidate();
    if (loop_->onLoopThread() || queue_->isCurrent()) {
        endElsewhere([queue = queue_.release(), loop = std::move(loop_)] { delete queue; });
    } else {
        queue_.reset();
        loop_.reset();
    }
}

void XPCListener::setDelegate(std::weak_ptr<XPCListenerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<XPCListenerDelegate> XPCListener::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void XPCListener::resume() {
    std::lock_guard lock(mutex_);
    if (suspendCount_ > 0) --suspendCount_;
    updateListeningLocked();
}

void XPCListener::suspend() {
    std::lock_guard lock(mutex_);
    ++suspendCount_;
    updateListeningLocked();
}

void XPCListener::activate() {
    std::lock_guard lock(mutex_);
    suspendCount_ = 0;
    updateListeningLocked();
}

void XPCListener::updateListeningLocked() {
    if (!invalidated_) server_->setAccepting(suspendCount_ == 0 && !throttled_);
}

void XPCListener::invalidate() {
    {
        std::lock_guard lock(mutex_);
        if (invalidated_) return;
        invalidated_ = true;
    }
    server_->stop();  // drops the peers still waiting for their hello
    std::lock_guard lock(mutex_);
    // Only the file this listener bound: the name may lead elsewhere by now (another platform root).
    name_.release();
}

void XPCListener::peerSaidHello(localsocket::FileDescriptor socket,
                                std::shared_ptr<const localsocket::PeerIdentity> identity,
                                xpcwire::FrameReader frames) {
    {
        std::lock_guard lock(mutex_);
        if (invalidated_) return;
        // Peers already inside the server may still finish their hellos while no new one is taken: the
        // hard bound leaves room for all of them.
        if (judging_ >= kMaxJudging + kMaxWaitingPeers) return;  // the socket closes: under load
        if (++judging_ >= kMaxJudging && !throttled_) {
            throttled_ = true;
            updateListeningLocked();
        }
    }
    auto connection = XPCConnection::incoming(std::move(socket), serviceName_, weak_from_this(),
                                              std::move(identity), std::move(frames));
    // What the job holds is let go inside it (see XPCConnection::postToQueue).
    queue_->post([self = shared_from_this(), connection = std::move(connection)]() mutable {
        auto keep = std::move(self);
        auto peer = std::move(connection);
        keep->decide(peer);
        peer.reset();
        keep->judged();
    });
}

std::size_t XPCListener::peersWaiting() const {
    std::lock_guard lock(mutex_);
    return invalidated_ ? 0 : server_->peerCount() + judging_;
}

void XPCListener::judged() {
    std::lock_guard lock(mutex_);
    --judging_;
    if (throttled_ && judging_ <= kMaxJudging / 2) {
        throttled_ = false;
        updateListeningLocked();
    }
}

void XPCListener::decide(const std::shared_ptr<XPCConnection>& connection) {
    auto delegate = this->delegate();
    bool accepted = false;
    {
        std::lock_guard lock(mutex_);
        if (invalidated_) delegate = nullptr;
    }
    if (delegate) accepted = delegate->listenerShouldAcceptNewConnection(*this, connection);
    connection->finishAcceptance(accepted);
}

}  // namespace platform
