#include "Platform/xpc/XPCListener.h"

#include <sys/socket.h>

#include <cerrno>
#include <thread>

#include "Platform/runtime/ThreadPool.h"

namespace platform {

XPCListener::XPCListener(std::string serviceName, xpcendpoint::Listening listening)
    : serviceName_(std::move(serviceName)), listening_(std::move(listening)) {}

std::shared_ptr<XPCListener> XPCListener::machService(const std::string& serviceName) {
    // Taken first: a name that cannot be had leaves nothing behind, and never touches its owner's socket.
    auto listening = xpcendpoint::listen(serviceName);
    std::shared_ptr<XPCListener> listener(new XPCListener(serviceName, std::move(listening)));
    std::weak_ptr<XPCListener> weak = listener;
    listener->loop_ = std::make_unique<XPCSocketLoop>("listener " + serviceName,
                                                      XPCSocketLoop::Events{[weak] {
                                                                                if (auto self = weak.lock()) {
                                                                                    self->onReadable();
                                                                                }
                                                                            },
                                                                            nullptr});
    rt::Executor& pool = rt::poolExecutor();
    rt::Executor* base =
        dynamic_cast<rt::ThreadPool*>(&pool) ? static_cast<rt::Executor*>(listener->loop_.get()) : &pool;
    listener->queue_ = std::make_unique<rt::DispatchQueue>("xpc.listener." + serviceName, base);
    listener->loop_->watch(listener->listening_.socket.get());
    return listener;
}

XPCListener::~XPCListener() {
    invalidate();
    loop_->stop();
    if (loop_->onLoopThread() || queue_->isCurrent()) {
        std::thread([queue = std::move(queue_), loop = std::move(loop_)]() mutable {
            queue.reset();
            loop.reset();
        }).detach();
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
    if (!invalidated_) loop_->setReading(suspendCount_ == 0);
}

void XPCListener::invalidate() {
    std::set<std::shared_ptr<XPCConnection>> waiting;
    {
        std::lock_guard lock(mutex_);
        if (invalidated_) return;
        invalidated_ = true;
        loop_->watch(-1);
        waiting.swap(waiting_);
        if (listening_.lock) xpcendpoint::removeSocket(serviceName_);  // still ours: we hold the name
        listening_ = {};
    }
    for (const auto& connection : waiting) connection->invalidate();
}

void XPCListener::onReadable() {
    for (;;) {
        int listeningSocket;
        {
            std::lock_guard lock(mutex_);
            if (invalidated_ || suspendCount_ > 0) return;
            listeningSocket = listening_.socket.get();
        }
        xpcendpoint::FileDescriptor peer(
            ::accept4(listeningSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!peer) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // EAGAIN: nothing more now; anything else: tried again on the next wake
        }
        std::lock_guard lock(mutex_);
        if (waiting_.size() >= kMaxWaitingPeers)
            continue;  // closed at once: too many peers wait to say hello
        try {
            waiting_.insert(XPCConnection::incoming(std::move(peer), serviceName_, weak_from_this()));
        } catch (const PlatformError&) {
            // The peer went away before its credentials could be read.
        }
    }
}

void XPCListener::connectionSaidHello(std::shared_ptr<XPCConnection> connection) {
    {
        std::lock_guard lock(mutex_);
        if (invalidated_ || waiting_.erase(connection) == 0) return;
    }
    // What the job holds is let go inside it (see XPCConnection::postToQueue).
    queue_->post([self = shared_from_this(), connection = std::move(connection)]() mutable {
        auto keep = std::move(self);
        auto peer = std::move(connection);
        keep->decide(peer);
    });
}

void XPCListener::connectionEnded(const XPCConnection* connection) {
    std::shared_ptr<XPCConnection> dropped;  // let go outside the lock
    std::lock_guard lock(mutex_);
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (it->get() == connection) {
            dropped = *it;
            waiting_.erase(it);
            break;
        }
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
