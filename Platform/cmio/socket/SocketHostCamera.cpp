/*
 * Keeps a host process connected to one camera process over a socket and turns that connection
 * into CMIO objects, queues and notifications. The socket thread drives step, which connects
 * through attempt; the camera answers the hello with a welcome or a busy notice, and handle sorts
 * what follows. Calls from other threads go out through request and forwardQueued, and a reply
 * finds its caller by request number under the camera's mutex. Frames and consumed notices change
 * a stream's queue and then have its altered proc posted. When a connection ends, closed wakes the
 * waiting callers and plans the next attempt, and welcome puts the host's subscriptions, queues
 * and started streams back.
 */
#include "Platform/cmio/socket/SocketHostCamera.h"

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "Platform/foundation/PlatformError.h"
#include "Platform/runtime/Diagnostics.h"

namespace cmiosocket {

// Matches on object and selector only; scope and element are not compared. With a null address
// each listener is handed the address it registered with, otherwise the one passed in. Block and
// address are copied into the posted job, so the job does not depend on the registration still
// being there when it runs.
void HostShared::notify(CMIOObjectID object, const CMIOObjectPropertyAddress* address) {
    std::lock_guard lock(mutex);
    for (const auto& entry : registrations) {
        if (entry.object != object || (address && entry.address.mSelector != address->mSelector)) continue;
        entry.queue->post(
            [block = entry.block, changed = address ? *address : entry.address] { (*block)(1, &changed); });
    }
}

// Taking and dropping the lock waits out a proc that is running. The thread check must come first:
// a proc that stops its own stream already holds `callbacks` on this thread, and locking a
// std::mutex twice on one thread is undefined.
void HostShared::awaitRunningCallback() {
    if (callbackThread.load() == std::this_thread::get_id()) return;
    std::lock_guard wait(callbacks);
}

// What belongs to a single connection, apart from the camera so that a late callback of an old
// connection can be told from the current one by comparing with link_.
struct HostCamera::Link {
    std::shared_ptr<SocketConnection> connection;
    bool welcomed = false;
    bool ended = false;
    Clock::time_point welcomeDeadline;
    std::uint64_t providerRemote = 0;
    // Has the same order as HostCamera::streams, so one index serves both; empty until the
    // welcome.
    std::vector<std::uint64_t> remotes;  // the camera's identifier of each stream
    std::uint64_t nextRequest = 1;
    // An entry without a value is a request still waiting for its reply. A reply whose number has
    // no entry is dropped.
    std::map<std::uint64_t, std::optional<Message>> pending;
    SentBuffers sent;
    // For each buffer sent to the camera, the reference that keeps it alive and how many enqueues
    // of it have not been released yet.
    std::map<std::uint64_t, std::pair<CVPixelBufferRef, int>> held;
    ReceivedBuffers received;  // socket thread only
};

namespace {

const CMIOObjectPropertyAddress kOwnedObjects{kCMIOObjectPropertyOwnedObjects, kCMIOObjectPropertyScopeGlobal,
                                              kCMIOObjectPropertyElementMain};
const CMIOObjectPropertyAddress kAlive{kCMIODevicePropertyDeviceIsAlive, kCMIOObjectPropertyScopeGlobal,
                                       kCMIOObjectPropertyElementMain};

// The field order matters: handle looks up a reply by the number in its field 0, which is the `id`
// put first here.
Message requestMessage(std::uint64_t id, Op op, std::uint64_t stream,
                       const CMIOObjectPropertyAddress& address) {
    Message message;
    message.kind = Kind::request;
    message.set(
        {id, static_cast<std::uint64_t>(op), stream, address.mSelector, address.mScope, address.mElement});
    return message;
}

// The pause before the next attempt after `failures` failed ones: doubling, bounded.
HostCamera::Clock::duration retryPause(int failures) {
    // One failure gives 50 ms * 2 = 100 ms, five give 1600 ms, and six would give 3200 ms, cut to
    // 2 s. Capping the exponent at 6 keeps the shift in range however long the failures go on.
    return std::min<HostCamera::Clock::duration>(HostCamera::kFirstRetry * (1 << std::min(failures, 6)),
                                                 HostCamera::kLongestRetry);
}

}  // namespace

HostCamera::HostCamera(std::shared_ptr<HostShared> shared, std::filesystem::path path)
    : shared(std::move(shared)), path(std::move(path)) {}

bool HostCamera::isDescribed() const {
    std::lock_guard lock(mutex);
    return described_;
}

HostCamera::State HostCamera::state() const {
    std::lock_guard lock(mutex);
    if (welcomedLink()) return State::running;
    return busy_ ? State::busy : State::down;
}

// A camera no lookup has asked about still has the default deadline, which lies in the past, so
// nobody waits for it.
bool HostCamera::awaitedByLookups(Clock::time_point now) const {
    std::lock_guard lock(mutex);
    return !described_ && !settled_ && now < lookupDeadline_;
}

void HostCamera::awaitFirstWelcome() {
    std::unique_lock lock(mutex);
    changed.wait_until(lock, lookupDeadline_, [&] { return described_ || settled_; });
}

// Only plans; step makes the attempt on the socket thread. While a link is up, or while retries
// run after a link that ended before its welcome, the existing plan and deadline stay, so repeated
// lookups do not keep extending the wait.
void HostCamera::lookedUp(Clock::duration wait) {
    const auto now = Clock::now();
    std::lock_guard lock(mutex);
    if (described_) return;
    if (!link_ && (refused_ || failures_ == 0)) {
        // Nobody served it when last tried, or it was never tried: it may run now.
        settled_ = false;
        ++lookups_;
        nextAttempt_ = now;
        lookupDeadline_ = now + wait;
    } else if (lookupDeadline_ == Clock::time_point{}) {
        lookupDeadline_ = now + wait;  // first looked up while its first link is under way
    }
}

// Clearing the count also revives a camera whose next attempt had been put off without limit, and
// gives it its short run of quick retries again.
void HostCamera::socketAppeared() {
    std::lock_guard lock(mutex);
    failures_ = 0;
    nextAttempt_ = Clock::now();
}

// The returned reference keeps the link usable after the caller unlocks, even if closed() replaces
// link_ meanwhile; `ended` then tells the caller that it is dead.
std::shared_ptr<HostCamera::Link> HostCamera::welcomedLink() const {
    return link_ && link_->welcomed && !link_->ended ? link_ : nullptr;
}

// Blocks the caller until the socket thread stores the reply, the link ends or kReplyTimeout
// passes. On the socket thread it would wait for a reply that only this same thread can deliver.
OSStatus HostCamera::request(std::size_t index, Op op, const CMIOObjectPropertyAddress& address,
                             platform::PlistValue* value, const platform::PlistValue* argument) {
    std::string text = argument ? valueText(*argument) : std::string();
    std::unique_lock lock(mutex);
    const auto link = welcomedLink();
    if (!link || index >= link->remotes.size()) return kCMIOHardwareNotRunningError;
    const std::uint64_t id = link->nextRequest++;
    Message message = requestMessage(id, op, link->remotes[index], address);
    message.text = std::move(text);
    // Makes the empty entry before the message goes out; otherwise a quick reply would find none
    // and be dropped by handle.
    link->pending[id];
    lock.unlock();
    const bool sent = link->connection->send(message);
    lock.lock();
    if (sent)
        changed.wait_for(lock, kReplyTimeout, [&] { return link->ended || link->pending[id].has_value(); });
    // A reply that came in just before the link ended is still used. After a timeout the entry is
    // gone, so a late reply is ignored.
    const auto reply = std::move(link->pending[id]);
    link->pending.erase(id);
    lock.unlock();
    if (!reply) return kCMIOHardwareNotRunningError;
    // The status travels in an unsigned 64-bit field; narrowing through 32 bits brings back its
    // sign, so 0xFFFFFFFF becomes -1.
    const auto status = static_cast<OSStatus>(static_cast<std::uint32_t>(reply->at(1)));
    if (status == kCMIOHardwareNoError && value) {
        try {
            *value = valueFrom(reply->text);
        } catch (const CameraWireError&) {
            link->connection->close();
            return kCMIOHardwareUnspecifiedError;
        }
    }
    return status;
}

// Only the first add and the last removal return true. Two adds give true, false; two removals
// then give false, true. Removing what was not counted gives false.
bool HostCamera::countSubscription(CMIOObjectID object, std::uint32_t selector, bool add) {
    std::lock_guard lock(mutex);
    if (add) return subscriptions[{object, selector}]++ == 0;
    auto it = subscriptions.find({object, selector});
    if (it == subscriptions.end() || --it->second > 0) return false;
    // The entry must go at zero, since welcome subscribes again for each key left in the map,
    // whatever its count.
    subscriptions.erase(it);
    return true;
}

// `started` is what welcome reads to start the stream again on a new link; `quiet` is what a
// posted proc call checks. The camera's mutex is taken before the proc's own, and any new code
// that needs both must keep that order.
void HostCamera::setStarted(std::size_t index, bool started) {
    std::lock_guard lock(mutex);
    auto& stream = streams.at(index);
    stream.started = started;
    std::lock_guard quiet(stream.altered->mutex);
    stream.altered->quiet = !started;
}

// Clears first and waits second: a job that begins after the clearing finds no proc, and one that
// had already copied it is waited for. The proc's mutex is let go before the wait, because a job
// holding `callbacks` may need it, and the two would block each other.
void HostCamera::releaseQueue(std::size_t index) {
    {
        auto& altered = *streams.at(index).altered;  // made once with the description
        std::lock_guard lock(altered.mutex);
        altered.proc = nullptr;
        altered.refCon = nullptr;
    }
    shared->awaitRunningCallback();
}

// Counts distinct buffers, not enqueues: a buffer queued twice counts once. It is 0 while there is
// no link.
std::size_t HostCamera::buffersHeld() const {
    std::lock_guard lock(mutex);
    return link_ ? link_->held.size() : 0;
}

void HostCamera::postAltered(std::size_t index) {
    // The call holds the stream's proc entry and the shared part (whose queue runs it), never the camera, so
    // its last reference never drops on the notification queue.
    shared->notifications.async(
        [shared = shared.get(), altered = streams.at(index).altered, id = streams.at(index).local] {
            // Looked at again here, holding `callbacks`: a stop or release that returned before this ran
            // keeps the proc from being called, and one that comes while it runs waits for it.
            std::lock_guard running(shared->callbacks);
            CMIODeviceStreamQueueAlteredProc proc;
            void* refCon;
            {
                // The proc and its context are copied so that this mutex is free during the call;
                // a proc may then stop or release its own stream, which takes the same mutex.
                std::lock_guard lock(altered->mutex);
                if (altered->quiet || !altered->proc) return;
                proc = altered->proc;
                refCon = altered->refCon;
            }
            // Set before the call so that awaitRunningCallback made from inside the proc returns
            // at once, and cleared afterwards so that this thread later waits like any other.
            shared->callbackThread.store(std::this_thread::get_id());
            proc(id, nullptr, refCon);
            shared->callbackThread.store(std::thread::id{});
        });
}

// Sends the pixel buffer's identifier and layout, with its descriptor only when the assignment
// asks for it. The mutex stays held across the sends, so two callers cannot mix their forget and
// enqueue messages.
void HostCamera::forwardQueued(std::size_t index, const CMSampleBufferRef& sample) {
    const auto& pixels = sample->imageBuffer();
    if (!pixels) return;
    std::lock_guard lock(mutex);
    const auto link = welcomedLink();
    if (!link) return;  // left in the copy; a new link drops it
    auto assignment = link->sent.assign(*pixels);
    if (!assignment) return;
    for (const auto forgotten : assignment->forgotten) {
        Message forget;
        forget.kind = Kind::forget;
        forget.fields[0] = forgotten;
        link->connection->send(forget);
    }
    // An invalid time or a scale not above zero goes out with scale 1, so the field is never zero;
    // a valid scale of 600 is sent as 600.
    const auto pts = sample->presentationTimeStamp();
    Message enqueue;
    enqueue.kind = Kind::enqueue;
    enqueue.set({link->remotes.at(index), assignment->id, pixels->width(), pixels->height(),
                 pixels->pixelFormatType(), static_cast<std::uint64_t>(pts.value),
                 static_cast<std::uint64_t>(pts.isValid() && pts.timescale > 0 ? pts.timescale : 1),
                 assignment->sendDescriptor ? 1u : 0u});
    // When the send fails the assignment is taken back and nothing is added to `held`, since no
    // released notice will come for this enqueue.
    if (!link->connection->send(enqueue, assignment->sendDescriptor ? pixels->fileDescriptor() : -1)) {
        link->sent.drop(assignment->id);
        return;
    }
    // A released notice may arrive at once, but its handler needs the mutex held here since before
    // the send, so it finds this entry in place.
    auto& entry = link->held[assignment->id];
    entry.first = pixels;
    ++entry.second;
}

// Returns when it wants to be called again, or nothing when only an outside event can change
// matters: a welcomed link ending, a lookup, or the socket made anew. A next attempt at
// time_point::max() means just that, no attempt planned.
std::optional<HostCamera::Clock::time_point> HostCamera::step(SocketLoop& loop, Clock::time_point now) {
    std::shared_ptr<Link> late;
    {
        std::lock_guard lock(mutex);
        if (link_) {
            // A welcomed link has no deadline. An unwelcomed one is due at its welcome deadline,
            // kReplyTimeout after the attempt.
            if (link_->welcomed) return std::nullopt;
            if (now < link_->welcomeDeadline) return link_->welcomeDeadline;
            late = link_;
        } else if (now < nextAttempt_) {
            return nextAttempt_ == Clock::time_point::max() ? std::nullopt : std::optional(nextAttempt_);
        }
    }
    if (late) {
        shared->lateReport.report("camera host: " + path.string() + " did not welcome this host in time");
        late->connection->close();  // closed() follows and plans the next attempt
        return std::nullopt;
    }
    attempt(loop, now);
    std::lock_guard lock(mutex);
    if (link_) return link_->welcomeDeadline;
    return nextAttempt_ == Clock::time_point::max() ? std::nullopt : std::optional(nextAttempt_);
}

void HostCamera::attempt(SocketLoop& loop, Clock::time_point now) {
    std::uint64_t lookupsBefore;
    {
        // Read before connecting, which runs without the mutex, so that a lookup made during the
        // attempt shows up as a changed count.
        std::lock_guard lock(mutex);
        lookupsBefore = lookups_;
    }
    FileDescriptor fd;
    int error = 0;
    try {
        fd = connect(path, /*wait=*/false);
    } catch (const platform::PlatformError& failure) {
        error = static_cast<int>(failure.code());
    }
    if (!fd && ::getenv("XXSLEEP")) ::usleep(30000);
    if (!fd) {
        std::lock_guard lock(mutex);
        // Not counted as a failure, and settled_ is left as it is, so lookups go on waiting until
        // their deadline.
        if (error == EAGAIN) {
            // The camera's queue of connections is full: try again soon.
            nextAttempt_ = now + kFirstRetry;
            return;
        }
        if (lookups_ != lookupsBefore) {
            // A lookup asked for a fresh attempt while this one was refused (a camera that has begun to
            // listen since): try again at once rather than end that lookup on the stale refusal.
            nextAttempt_ = now;
            return;
        }
        refused_ = true;
        settled_ = true;
        busy_ = false;
        // Counted before the pause is worked out: from zero, a camera not yet described is tried
        // again after 100, 200, 400 and 800 ms, and the fifth refusal plans nothing more. A
        // described camera goes on at 2 s at most.
        ++failures_;
        // Tried again after a pause, growing with each failure (a socket just made may not listen yet); a
        // camera never seen only a few times, then when looked up or when its socket is made anew.
        nextAttempt_ = described_ || failures_ <= 4 ? now + retryPause(failures_) : Clock::time_point::max();
        changed.notify_all();
        return;
    }
    auto link = std::make_shared<Link>();
    link->connection = std::make_shared<SocketConnection>(std::move(fd), PeerCredentials{});
    link->welcomeDeadline = now + kReplyTimeout;
    // The link owns the connection and the connection owns these callbacks, so strong references
    // here would form a cycle and keep all of it alive.
    std::weak_ptr<HostCamera> weak = weak_from_this();
    std::weak_ptr<Link> weakLink = link;
    link->connection->onMessage = [weak, weakLink](Message&& message, FileDescriptor descriptor) {
        auto self = weak.lock();
        auto link = weakLink.lock();
        if (self && link) self->handle(link, std::move(message), std::move(descriptor));
    };
    link->connection->onClosed = [weak, weakLink] {
        auto self = weak.lock();
        auto link = weakLink.lock();
        if (self && link) self->closed(link);
    };
    {
        std::lock_guard lock(mutex);
        refused_ = false;
        settled_ = false;  // a welcome may come on this link: lookups wait for it again
        link_ = link;
    }
    // The link is already in link_ at this point, because welcome ignores a link that is not the
    // current one and closed plans no new attempt for it.
    loop.add(link->connection);
    Message hello;
    hello.kind = Kind::hello;
    link->connection->send(hello);
}

// busy_ is left alone, so after a busy notice state() goes on saying busy until a later attempt is
// refused or welcomed.
void HostCamera::closed(const std::shared_ptr<Link>& link) {
    std::map<std::uint64_t, std::pair<CVPixelBufferRef, int>> held;  // released outside the lock
    bool wasWelcomed = false;
    {
        std::lock_guard lock(mutex);
        // Together with the notify below, this makes each request waiting on the link return
        // without sitting out its timeout.
        link->ended = true;
        held.swap(link->held);
        if (link_ == link) {
            link_ = nullptr;
            wasWelcomed = link->welcomed;
            const auto now = Clock::now();
            if (wasWelcomed) {
                // A link that had been welcomed starts a fresh count: the first attempt comes
                // after 50 ms, and refusals after that wait 100 ms, 200 ms and so on.
                failures_ = 0;
                nextAttempt_ = now + kFirstRetry;
            } else {
                // Ended before its welcome (a camera that is full, ending or slow): a lookup keeps waiting
                // through a few quick attempts more.
                ++failures_;
                if (failures_ >= 3) settled_ = true;
                nextAttempt_ = now + retryPause(failures_);
            }
        }
        changed.notify_all();
    }
    // A link that ended before its welcome changed nothing that listeners had been told, so they
    // hear nothing.
    if (wasWelcomed) {
        shared->notify(kCMIOObjectSystemObject, &kOwnedObjects);
        shared->notify(device, &kAlive);
    }
    // Called after the mutex is released. The new nextAttempt_ takes effect only once the socket
    // thread calls step again.
    if (shared->reschedule) shared->reschedule();
}

// The index found is valid for `streams` too. `remotes` is filled on the socket thread, where the
// handlers also read it, so they need no lock here.
std::optional<std::size_t> HostCamera::streamByRemote(const Link& link, std::uint64_t remote) const {
    for (std::size_t i = 0; i < link.remotes.size(); ++i) {
        if (link.remotes[i] == remote) return i;
    }
    return std::nullopt;
}

// The whole description is read into `found` before any member changes, so a missing field, a
// wrong type or more than 16 streams ends the link and leaves the camera as it was.
void HostCamera::welcome(const std::shared_ptr<Link>& link, const std::string& text) {
    struct Described {
        std::string name;
        std::string uid;
        std::vector<std::pair<std::uint64_t, Stream>> streams;  // the camera's identifier, the stream
    } found;
    std::uint64_t providerRemote = 0;
    try {
        const auto tree = nlohmann::json::parse(text);
        const auto& device = tree.at("device");
        providerRemote = tree.at("provider").get<CMIOObjectID>();
        found.name = device.at("name").get<std::string>();
        found.uid = device.at("uid").get<std::string>();
        const auto& streams = device.at("streams");
        if (!streams.is_array() || streams.size() > 16) throw std::runtime_error("streams");
        for (const auto& each : streams) {
            Stream stream;
            stream.name = each.at("name").get<std::string>();
            stream.sink = each.at("sink").get<bool>();
            found.streams.emplace_back(each.at("id").get<CMIOObjectID>(), std::move(stream));
        }
    } catch (const std::exception&) {
        shared->endedReport.report("camera host: " + path.string() + " did not describe its device");
        return link->connection->close();
    }
    std::vector<Message> restore;
    std::vector<CMSampleBufferRef> dropped;  // released outside the lock
    bool again;
    {
        std::lock_guard lock(mutex);
        if (link_ != link) return;
        again = described_;
        if (!described_) {
            // Identifiers are drawn in the order provider, device, streams. If nothing has been
            // drawn before, a camera with two streams gets 0x1000, 0x1001, 0x1002 and 0x1003.
            provider = shared->nextObject++;
            device = shared->nextObject++;
            name = found.name;
            uid = found.uid;
            for (auto& [remote, stream] : found.streams) {
                stream.local = shared->nextObject++;
                streams.push_back(std::move(stream));
            }
            described_ = true;
        } else {
            // The uid and the streams' names, directions and order must match, because local
            // identifiers and queues are tied to the position. The camera's own identifiers may
            // differ, and the device name is not compared.
            const bool same =
                found.uid == uid && found.streams.size() == streams.size() &&
                std::equal(streams.begin(), streams.end(), found.streams.begin(),
                           [](const Stream& mine, const auto& theirs) {
                               return mine.name == theirs.second.name && mine.sink == theirs.second.sink;
                           });
            // The link is not marked welcomed here, so closed() counts this as a failure and the
            // attempts go on with growing pauses.
            if (!same) {
                shared->endedReport.report("camera host: " + path.string() + " came back as another device");
                return link->connection->close();
            }
        }
        link->providerRemote = providerRemote;
        // At a first welcome the streams have been moved out of `found`, but the identifiers
        // beside them are still good.
        for (const auto& [remote, stream] : found.streams) link->remotes.push_back(remote);
        link->welcomed = true;
        failures_ = 0;
        busy_ = false;
        // What this host had on the camera before it restarted, asked for again in order; the replies are
        // not awaited.
        for (const auto& [key, count] : subscriptions) {
            for (std::size_t i = 0; i < streams.size(); ++i) {
                if (streams[i].local != key.first) continue;
                restore.push_back(requestMessage(
                    link->nextRequest++, Op::subscribe, link->remotes[i],
                    {key.second, kCMIOObjectPropertyScopeGlobal, kCMIOObjectPropertyElementMain}));
            }
        }
        for (std::size_t i = 0; i < streams.size(); ++i) {
            auto& stream = streams[i];
            if (!stream.queue) continue;
            // The queue is asked for before the start, the order in which the messages are then
            // sent.
            restore.push_back(requestMessage(link->nextRequest++, Op::copyQueue, link->remotes[i], {}));
            if (stream.started)
                restore.push_back(requestMessage(link->nextRequest++, Op::start, link->remotes[i], {}));
            if (stream.sink) {
                while (auto entry = stream.queue->dequeue()) dropped.push_back(std::move(entry));
            }
        }
        changed.notify_all();
    }
    for (const auto& message : restore) link->connection->send(message);
    shared->notify(kCMIOObjectSystemObject, &kOwnedObjects);
    // After a first welcome only the list of objects is new; the streams have just got their
    // identifiers, so nobody can be listening to them yet.
    if (!again) return;
    // Every listener reads again what the restarted camera holds now.
    shared->notify(provider, nullptr);
    shared->notify(device, nullptr);
    for (std::size_t i = 0; i < streams.size(); ++i) {
        shared->notify(streams[i].local, nullptr);
        // The sink's queue was emptied above, so its proc is called to let the writer fill it
        // again.
        if (streams[i].sink) postAltered(i);
    }
}

// Busy and welcome are dealt with first, since they are the only messages accepted before the
// welcome. A message that breaks the expected order or names a wrong stream mostly ends the link
// rather than being skipped.
void HostCamera::handle(const std::shared_ptr<Link>& link, Message&& message, FileDescriptor descriptor) {
    auto refuse = [&](const std::string& why) {
        shared->endedReport.report("camera host: connection ended: " + why);
        link->connection->close();
    };
    if (message.kind == Kind::busy) {
        {
            std::lock_guard lock(mutex);
            if (link->welcomed) return refuse("a busy notice after the welcome");
            busy_ = true;
            settled_ = true;  // lookups stop waiting: the camera runs but takes no more hosts now
            changed.notify_all();
        }
        return link->connection->close();  // closed() plans the next attempt
    }
    if (message.kind == Kind::welcome) {
        bool second;
        {
            std::lock_guard lock(mutex);
            // Copied out under a short lock because welcome() takes the same mutex itself.
            second = link->welcomed;
        }
        if (second) return refuse("a second welcome");
        return welcome(link, message.text);
    }
    {
        std::lock_guard lock(mutex);
        if (!link->welcomed) return refuse("a message before the welcome");
    }
    switch (message.kind) {
        case Kind::reply: {
            std::lock_guard lock(mutex);
            auto found = link->pending.find(message.at(0));
            if (found == link->pending.end()) return;  // its caller gave up waiting, or nobody waits
            found->second = std::move(message);
            changed.notify_all();
            return;
        }
        case Kind::event: {
            // Fields 1 to 3 are selector, scope and element; field 0 is the camera's identifier,
            // translated to this process's own. An identifier that is neither the provider nor a
            // stream leaves `local` at 0 and the event is dropped.
            const CMIOObjectPropertyAddress address{message.u32(1), message.u32(2), message.u32(3)};
            CMIOObjectID local = 0;
            if (message.at(0) == link->providerRemote) local = provider;
            if (const auto index = streamByRemote(*link, message.at(0))) local = streams[*index].local;
            if (local) shared->notify(local, &address);
            return;
        }
        case Kind::frame:
            return frame(link, message, std::move(descriptor));
        case Kind::consumed: {
            const auto index = streamByRemote(*link, message.at(0));
            if (!index || !streams[*index].sink) return refuse("a consumed notice for no sink stream");
            CMSampleBufferRef taken;  // released outside the lock
            {
                std::lock_guard lock(mutex);
                // Each notice takes one entry, the oldest, off the queue; the proc is then posted
                // because there is room again.
                if (streams[*index].queue) taken = streams[*index].queue->dequeue();
            }
            postAltered(*index);
            return;
        }
        case Kind::released: {
            // Declared before the lock, so it is destroyed after the unlock.
            CVPixelBufferRef buffer;  // released outside the lock
            std::lock_guard lock(mutex);
            auto found = link->held.find(message.at(0));
            if (found == link->held.end()) return;
            // One notice answers one enqueue: a buffer queued twice is let go at the second
            // notice.
            if (--found->second.second <= 0) {
                buffer = std::move(found->second.first);
                link->held.erase(found);
            }
            return;
        }
        case Kind::scheduled: {
            const auto index = streamByRemote(*link, message.at(0));
            if (!index) return;
            std::lock_guard lock(shared->mutex);
            auto& outputs = shared->scheduled[streams[*index].local];
            outputs.push_back({message.at(1), message.at(2)});
            // Keeps the newest 256 outputs of a stream: the 257th pushes out the oldest.
            if (outputs.size() > 256) outputs.erase(outputs.begin());
            return;
        }
        case Kind::forget:
            link->received.forget(message.at(0));
            return;
        default:
            return refuse("a message a camera does not send");
    }
}

// A descriptor comes with a buffer this host has not mapped yet; later frames name the buffer by
// identifier alone, and find checks it against the same three layout fields.
void HostCamera::frame(const std::shared_ptr<Link>& link, const Message& message, FileDescriptor descriptor) {
    auto refuse = [&](const std::string& why) {
        shared->endedReport.report("camera host: connection ended: " + why);
        link->connection->close();
    };
    const auto index = streamByRemote(*link, message.at(0));
    if (!index || streams[*index].sink) return refuse("a frame for no source stream");
    auto& stream = streams[*index];
    const std::uint64_t bufferID = message.at(2);
    if (descriptor) {
        if (auto refusal =
                link->received.add(bufferID, descriptor.get(), message.at(3), message.at(4), message.at(5)))
            return refuse(*refusal);
    }
    auto mapped = link->received.find(bufferID, message.at(3), message.at(4), message.at(5));
    if (!mapped) return refuse("a frame refers to a buffer never sent");
    const auto scale = message.at(7);
    // The scale is narrowed to a signed 32-bit value below, so 2147483648 would turn negative.
    if (scale == 0 || scale > static_cast<std::uint64_t>(INT32_MAX))
        return refuse("a frame without a time scale");
    // The frame holds the camera's buffer through a lease; when this process drops it, the camera is told.
    auto sample = leasedSample(
        mapped, CMTimeMake(static_cast<std::int64_t>(message.at(6)), static_cast<std::int32_t>(scale)),
        link->connection, Kind::release, message.at(1));
    if (!sample) return;
    CMSampleBufferRef dropped;  // released outside the lock
    {
        std::lock_guard lock(mutex);
        // Without a queue the frame is simply let go; `sample` was declared before the lock, so
        // its lease ends after the unlock.
        if (!stream.queue) return;
        // A full queue gives up its oldest frame for the newest: with room for three, holding 1,
        // 2, 3, frame 4 leaves 2, 3, 4.
        if (stream.queue->enqueue(sample) == kCMSimpleQueueError_QueueIsFull) {
            dropped = stream.queue->dequeue();
            stream.queue->enqueue(sample);
        }
    }
    postAltered(*index);
}

}  // namespace cmiosocket
