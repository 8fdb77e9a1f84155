/*
 * Serves the peers of a listening Unix socket from a poll loop that calls prepare, dispatch and
 * end on a shared core. prepare runs the jobs other threads posted, removes ended peers, applies
 * deadlines and lists the descriptors; dispatch reads the ready peers, hands their bytes to the
 * handlers, then accepts newcomers. Peer state belongs to the loop thread, so LocalPeer calls from
 * elsewhere travel there as jobs, while the locks in LocalPeer guard only its socket, identity and
 * writes. A peer ends in two steps: finish marks it and shuts its socket down, and sweep later
 * takes it out of the map and tells its handler.
 */
#include "Platform/localsocket/LocalSocketServer.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <thread>

#include "Platform/foundation/PlatformError.h"
#include "Platform/foundation/log/OSLog.h"
#include "Platform/foundation/system/SystemWaits.h"
#include "Platform/localsocket/EvictionRule.h"
#include "Platform/localsocket/LogThrottle.h"
#include "Platform/localsocket/SocketIO.h"

namespace platform::localsocket {
namespace {

using Clock = std::chrono::steady_clock;

// Connections taken from the backlog per turn: reads of the peers already in come between batches, so a
// flood of connections cannot push a peer out before its first message was read.
constexpr int kAcceptsPerTurn = 8;
// How long the listening socket is left alone after an accept failed for want of a resource (descriptors,
// memory): its connection stays readable in the backlog, so polling it again at once would spin.
constexpr std::chrono::milliseconds kAcceptPause{100};

}  // namespace

// Gives the words that follow "dropped peer (pid N): " in sweep's log lines. The switch has no
// default, so a compiler that warns about unhandled enumerators points here when PeerEnd grows;
// the last return serves only values outside the enum.
const char* describe(PeerEnd end) {
    switch (end) {
        case PeerEnd::closedByPeer:
            return "it closed the connection";
        case PeerEnd::failed:
            return "the connection failed";
        case PeerEnd::firstMessageTimedOut:
            return "its first message did not come in time";
        case PeerEnd::requestTimedOut:
            return "its request did not come whole in time";
        case PeerEnd::idleTimedOut:
            return "it stayed idle too long";
        case PeerEnd::evicted:
            return "the server was full and it was the peer idle longest";
        case PeerEnd::tooLarge:
            return "it sent more at once than the server reads";
        case PeerEnd::anotherWriter:
            return "another process wrote to its connection";
        case PeerEnd::closedByHandler:
            return "its handler closed it";
    }
    return "unknown";
}

// The state behind one server, held by shared_ptr because admit gives each peer a weak_ptr to it.
// Entries, deadlines and the read buffer have no lock and may be touched only on the loop thread;
// what other threads change directly is under the mutex or atomic.
struct LocalServerCore : LocalSocketLoop::Source, std::enable_shared_from_this<LocalServerCore> {
    struct Entry {
        std::shared_ptr<LocalPeer> peer;
        std::unique_ptr<PeerHandler> handler;
        Clock::time_point accepted;
        Clock::time_point lastActivity;
        // Set by the first read after the peer was greeted and cleared by requestDone; empty means
        // no request is under way, so only the idle timeout can apply.
        std::optional<Clock::time_point> requestStarted;
        // True from the first requestDone on; until then the first-message deadline applies,
        // however many bytes have come.
        bool greeted = false;
        bool detached = false;
        // Why the peer ended. Once set, the entry gets no more reads and waits for sweep.
        std::optional<PeerEnd> end;
    };

    // The parameter is moved into the member of the same name, which is declared first and so is
    // initialised first; everything after it must read this->options, not the emptied parameter.
    LocalServerCore(FileDescriptor listening, LocalSocketServer::HandlerFactory factory,
                    LocalSocketServer::Options options)
        : options(std::move(options)),
          factory(std::move(factory)),
          listening(std::move(listening)),
          accepting(this->options.accepting),
          refusedLog(this->options.logInterval),
          evictedLog(this->options.logInterval),
          timedOutLog(this->options.logInterval),
          droppedLog(this->options.logInterval),
          acceptLog(this->options.logInterval) {
        // At least one byte, since a read into an empty buffer would return 0 and look like a
        // closed connection.
        buffer.resize(this->options.maxRead > 0 ? this->options.maxRead : 1);
    }

    // -- any thread --
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex);
            // Once stopping, new jobs are discarded, as no further turn would run them.
            if (stopping) return;
            jobs.push_back(std::move(job));
        }
        wakeUp();
    }
    // The loop is held weakly, so waking does nothing once the loop is gone.
    void wakeUp() {
        if (auto running = loop.lock()) running->wake();
    }
    bool onThread() const { return std::this_thread::get_id() == loopThread; }
    // Runs `work` on the loop: at once when on it, else posted.
    void onLoop(std::function<void()> work) {
        // Running at once matters to handlers: a close() or requestDone() made inside received has
        // taken effect when the call returns, and the deadline check that follows sees it.
        if (onThread()) {
            work();
        } else {
            post(std::move(work));
        }
    }

    // -- loop thread --
    bool prepare(std::vector<pollfd>& fds, std::optional<Clock::time_point>& next) override;
    void dispatch(std::span<const pollfd> fds) override;
    void end() override;
    bool stopped() {
        std::lock_guard lock(mutex);
        return stopping;
    }
    void runJobs();
    void acceptSome();
    void admit(FileDescriptor socket);
    void readFrom(Entry& entry);
    void checkDeadlines(Clock::time_point now);
    std::optional<Clock::time_point> deadlineOf(const Entry& entry) const;
    void finish(Entry& entry, PeerEnd why);
    void sweep();
    void log(LogThrottle& throttle, const std::string& line);
    Entry* find(std::uint64_t id) {
        const auto found = entries.find(id);
        return found == entries.end() ? nullptr : &found->second;
    }
    void requestDone(std::uint64_t id);

    const LocalSocketServer::Options options;
    const LocalSocketServer::HandlerFactory factory;
    FileDescriptor listening;
    std::weak_ptr<LocalSocketLoop> loop;
    // Written once, before the core joins the loop, and read afterwards without a lock.
    std::thread::id loopThread;

    std::mutex mutex;  // guards jobs, stopping, ended, accepting
    std::condition_variable endedChanged;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    bool ended = false;  // off the loop
    bool accepting;
    // A copy of entries.size(), so other threads can ask for the count without touching the map.
    std::atomic<std::size_t> peerCount{0};

    std::map<std::uint64_t, Entry> entries;  // by id: in the order peers were accepted
    std::vector<std::uint64_t> polled;       // the peers of this turn's descriptors, after the listening one
    // Ids are not reused, so a late job for a peer that is gone finds nothing instead of hitting a
    // newer peer.
    std::uint64_t nextId = 1;
    // Shared by all peers, so the bytes a handler receives are valid only during that call; it
    // must copy what it wants to keep.
    std::vector<char> buffer;
    // One throttle per kind of line, so a flood of refusals does not hold back the first time-out
    // line.
    LogThrottle refusedLog, evictedLog, timedOutLog, droppedLog, acceptLog;
    std::optional<Clock::time_point> acceptPausedUntil;  // after an accept that failed for want of resources
};

// -- LocalPeer --

LocalPeer::LocalPeer(std::weak_ptr<LocalServerCore> core, std::uint64_t id, FileDescriptor socket,
                     PeerCredentials connectCredentials)
    : core_(std::move(core)), id_(id), connectCredentials_(connectCredentials), socket_(std::move(socket)) {}

LocalPeer::~LocalPeer() = default;

std::shared_ptr<const PeerIdentity> LocalPeer::identity() const {
    std::lock_guard lock(mutex_);
    return identity_;
}

// Holds writeMutex_ for the whole write, which keeps two messages from mixing and also keeps sweep
// from closing the descriptor, whose number could then be reused, in the middle of it. mutex_ is
// held just long enough to copy the descriptor, so finish can still shut the socket down under a
// waiting write.
bool LocalPeer::send(std::string_view bytes, std::span<const int> descriptors) {
    if (ended_.load()) return false;
    auto core = core_.lock();
    std::lock_guard writing(writeMutex_);
    int fd;
    {
        std::lock_guard lock(mutex_);
        fd = socket_.get();
    }
    if (fd < 0 || !core) return false;
    const auto timeout = core->onThread() ? core->options.loopWriteTimeout : core->options.writeTimeout;
    if (sendAll(fd, bytes, descriptors, timeout)) return true;
    // Set before endWith, which may only post a job: part of the message may already be out, so no
    // later send may follow it on this connection.
    ended_.store(true);
    endWith(PeerEnd::failed);
    return false;
}

void LocalPeer::endWith(PeerEnd why) {
    if (auto core = core_.lock()) {
        // Captures the id and a weak pointer, not the entry or a strong one. The peer may be swept
        // before the job runs, and a strong pointer inside the core's own job queue would keep the
        // core alive.
        core->onLoop([weak = core_, id = id_, why] {
            auto alive = weak.lock();
            if (!alive) return;
            if (auto* entry = alive->find(id)) alive->finish(*entry, why);
        });
    }
}

void LocalPeer::requestDone() {
    if (auto core = core_.lock()) {
        core->onLoop([weak = core_, id = id_] {
            if (auto alive = weak.lock()) alive->requestDone(id);
        });
    }
}

void LocalPeer::close() {
    endWith(PeerEnd::closedByHandler);
}

// Marks the entry and moves the socket out; the entry and its handler live on until the next
// sweep, so the handler call that detached can still return into a live object.
FileDescriptor LocalPeer::detach() {
    auto core = core_.lock();
    if (!core || !core->onThread()) return {};
    auto* entry = core->find(id_);
    if (!entry || entry->end || entry->detached) return {};
    entry->detached = true;
    // Waits for a send under way on another thread, so the new owner gets the socket between whole
    // sends. The order writeMutex_ then mutex_ is the same in send and sweep; reversing it in one
    // place could deadlock.
    std::lock_guard writing(writeMutex_);
    std::lock_guard lock(mutex_);
    return std::move(socket_);
}

// -- the loop --

void LocalServerCore::requestDone(std::uint64_t id) {
    Entry* entry = find(id);
    if (!entry || entry->end) return;
    entry->requestStarted.reset();
    // Idle time counts from the end of the request, so slow work on an answer is not charged to
    // the peer as idleness.
    entry->lastActivity = Clock::now();
    if (!entry->greeted) {
        entry->greeted = true;
        // Only the first message's writer is checked from here on, when the server checks writers at all.
        if (!options.oneWriter) {
            std::lock_guard lock(entry->peer->mutex_);
            if (entry->peer->socket_) passCredentials(entry->peer->socket_.get(), false, false);
        }
    }
}

// Each kind of line has its own interval. With 10000 ms, lines at 0, 3000 and 12000 ms give two:
// the first as it is, and the third ending in "(and 1 more since the last such line)".
void LocalServerCore::log(LogThrottle& throttle, const std::string& line) {
    const auto passed = throttle.pass(Clock::now(), options.name + ": " + line);
    if (!passed) return;
    const std::string& text = *passed;
    if (options.log) {
        options.log(text);
    } else {
        static const OSLogger logger("vurirev.platform", "LocalSocketServer");
        logger.log(OSLogType::defaultLevel, text);
    }
}

// Marks the peer ended but leaves it in the map, since callers may be iterating over entries or
// still hold a reference to this one. The first reason wins: a second call changes nothing, and a
// detached peer is left alone.
void LocalServerCore::finish(Entry& entry, PeerEnd why) {
    if (entry.end || entry.detached) return;
    entry.end = why;
    entry.peer->ended_.store(true);
    std::lock_guard lock(entry.peer->mutex_);
    // shutdown rather than close: it makes a send waiting on another thread fail, while the
    // descriptor number stays taken until sweep resets it under the write lock.
    if (entry.peer->socket_) ::shutdown(entry.peer->socket_.get(), SHUT_RDWR);
}

// The one place, besides end, where entries leave the map. Call it only where no Entry reference
// is used afterwards.
void LocalServerCore::sweep() {
    for (auto it = entries.begin(); it != entries.end();) {
        Entry& entry = it->second;
        if (!entry.end && !entry.detached) {
            ++it;
            continue;
        }
        // The iterator moves on before its node is taken out. Extracting first means that during
        // ended the peer is already out of the map and the count, so a close() made there finds no
        // entry.
        auto node = entries.extract(it++);
        peerCount.store(entries.size());
        Entry& gone = node.mapped();
        if (gone.end) {
            const PeerEnd why = *gone.end;
            if (why == PeerEnd::firstMessageTimedOut || why == PeerEnd::requestTimedOut ||
                why == PeerEnd::idleTimedOut) {
                log(timedOutLog, "dropped peer (pid " + std::to_string(gone.peer->connectCredentials().pid) +
                                     "): " + describe(why));
            } else if (why == PeerEnd::evicted) {
                log(evictedLog, "dropped peer (pid " + std::to_string(gone.peer->connectCredentials().pid) +
                                    "): " + describe(why));
            } else if (why == PeerEnd::tooLarge || why == PeerEnd::anotherWriter) {
                log(droppedLog, "dropped peer (pid " + std::to_string(gone.peer->connectCredentials().pid) +
                                    "): " + describe(why));
            }
            if (gone.handler) gone.handler->ended(*gone.peer, why);
            // These locks sit in an inner block, so they are released before the node, and with it
            // possibly the peer that owns the mutexes, is destroyed.
            std::lock_guard writing(gone.peer->writeMutex_);
            std::lock_guard lock(gone.peer->mutex_);
            gone.peer->socket_.reset();
        }
    }
}

// Just one budget applies at a time. With 2000 ms for both, a peer accepted at 0 that sends a byte
// at 1900 is still due at 2000; a greeted peer whose request began at 5000 is due at 7000, even if
// more bytes come at 6500. Empty means it may stay without limit.
std::optional<Clock::time_point> LocalServerCore::deadlineOf(const Entry& entry) const {
    if (!entry.greeted) return entry.accepted + options.firstMessageTimeout;
    if (entry.requestStarted) return *entry.requestStarted + options.requestTimeout;
    if (options.idleTimeout) return entry.lastActivity + *options.idleTimeout;
    return std::nullopt;
}

void LocalServerCore::checkDeadlines(Clock::time_point now) {
    for (auto& [id, entry] : entries) {
        if (entry.end || entry.detached) continue;
        const auto deadline = deadlineOf(entry);
        if (!deadline || now < *deadline) continue;
        // The reason is chosen in the same order as the deadline in deadlineOf; change both
        // together, or a peer is dropped under the wrong name.
        finish(entry, !entry.greeted         ? PeerEnd::firstMessageTimedOut
                      : entry.requestStarted ? PeerEnd::requestTimedOut
                                             : PeerEnd::idleTimedOut);
    }
    sweep();
}

// Takes ownership of the socket: each early return closes it. Room is made before the newcomer is
// added, so the map does not grow past the capacity.
void LocalServerCore::admit(FileDescriptor socket) {
    PeerCredentials credentials;
    try {
        credentials = connectCredentials(socket.get());
    } catch (const PlatformError&) {
        return;  // gone before it could be looked at
    }
    // With a capacity of 64, the 64th peer comes in freely and the 65th makes one of the others
    // go, or is turned away.
    if (entries.size() >= options.capacity) {
        const auto idlest = peerToLetGo(
            entries, [](const auto& each) { return each.second.lastActivity; },
            [](const auto& each) {
                const Entry& entry = each.second;
                return entry.end || entry.detached || (entry.handler && entry.handler->keptWhenFull());
            });
        if (idlest == entries.end()) {
            log(refusedLog, "turned a peer away (pid " + std::to_string(credentials.pid) + "): all " +
                                std::to_string(entries.size()) + " peers it serves hold something");
            return;
        }
        // finish alone would leave the entry in the map; the sweep frees the place and tells the
        // evicted handler before the new one is made.
        finish(idlest->second, PeerEnd::evicted);
        sweep();
    }
    passCredentials(socket.get(), true, true);
    const std::uint64_t id = nextId++;
    Entry entry;
    // Plain new, because the constructor is private and open to this struct as a friend but not to
    // make_shared.
    entry.peer.reset(new LocalPeer(weak_from_this(), id, std::move(socket), credentials));
    entry.accepted = entry.lastActivity = Clock::now();
    // In the map before the factory runs, so a handler that sends, closes or detaches while being
    // made finds its entry. References into a std::map stay valid when others are added.
    auto& placed = entries.emplace(id, std::move(entry)).first->second;
    peerCount.store(entries.size());
    placed.handler = factory ? factory(*placed.peer) : nullptr;
    // A factory that returns null refuses the peer; with no handler there is no ended call, and
    // the next sweep closes the socket.
    if (!placed.handler) finish(placed, PeerEnd::closedByHandler);
}

void LocalServerCore::acceptSome() {
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
        // Accepted sockets do not inherit these flags from the listening one on Linux, so they are
        // asked for here. The loop counts on accept not blocking: with three connections waiting,
        // the fourth call is what reports that none are left.
        FileDescriptor socket(::accept4(listening.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!socket) {
            // Saved at once, as later calls may overwrite errno.
            const int error = errno;
            if (error == EINTR || error == ECONNABORTED) continue;
            if (error == EAGAIN || error == EWOULDBLOCK) return;  // nothing more now
            // Out of descriptors or memory: the connection waits in the backlog until some are free.
            acceptPausedUntil = Clock::now() + kAcceptPause;
            log(acceptLog, std::string("could not take a connection: ") + std::strerror(error));
            return;
        }
        admit(std::move(socket));
    }
}

// Does one read and passes it on. The copied descriptor stays valid without the lock, because
// closing and detaching happen only on this thread.
void LocalServerCore::readFrom(Entry& entry) {
    int fd;
    {
        std::lock_guard lock(entry.peer->mutex_);
        fd = entry.peer->socket_.get();
    }
    if (fd < 0) return;
    Received got = receiveFrom(fd, buffer.data(), buffer.size(), options.maxDescriptors);
    if (got.size < 0) {
        if (got.error == EAGAIN || got.error == EWOULDBLOCK) return;
        return finish(entry, PeerEnd::failed);
    }
    // Tested before anything is handed on, so a handler does not see a message with its tail or
    // descriptors cut off.
    if (got.truncated) return finish(entry, PeerEnd::tooLarge);
    if (got.size == 0) return finish(entry, PeerEnd::closedByPeer);
    const auto now = Clock::now();
    entry.lastActivity = now;
    if (got.writer) {
        std::shared_ptr<const PeerIdentity> identity;
        {
            std::lock_guard lock(entry.peer->mutex_);
            identity = entry.peer->identity_;
        }
        // The first stamped bytes fix the identity. The object is built outside the lock and
        // published under it, since identity() may be called from any thread.
        if (!identity) {
            FileDescriptor pidfd = got.writerPidfd ? std::move(got.writerPidfd) : openPidfd(got.writer->pid);
            auto made = std::make_shared<const PeerIdentity>(*got.writer, std::move(pidfd));
            std::lock_guard lock(entry.peer->mutex_);
            entry.peer->identity_ = std::move(made);
            passCredentials(fd, true, false);  // one pidfd was enough
        } else if ((options.oneWriter || !entry.greeted) && identity->pid() != got.writer->pid) {
            return finish(entry, PeerEnd::anotherWriter);
        }
    }
    // Only the first read of a request starts its clock; later reads leave it, so sending slowly
    // does not move the deadline.
    if (entry.greeted && !entry.requestStarted) entry.requestStarted = now;
    if (entry.handler) {
        entry.handler->received(*entry.peer,
                                std::string_view(buffer.data(), static_cast<std::size_t>(got.size)),
                                std::move(got.descriptors));
    }
}

void LocalServerCore::runJobs() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex);
        // Swapped out so jobs run without the mutex, which stopped() and post() take; a job posted
        // meanwhile waits for the next turn.
        batch.swap(jobs);
    }
    for (auto& job : batch) job();
}

bool LocalServerCore::prepare(std::vector<pollfd>& fds, std::optional<Clock::time_point>& next) {
    if (stopped()) return false;
    // Jobs come before the deadlines: a requestDone posted at 1990 ms still counts when this turn
    // only starts at 2005 ms and the limit was 2000.
    runJobs();
    sweep();
    checkDeadlines(Clock::now());
    bool accept;
    {
        std::lock_guard lock(mutex);
        if (stopping) return false;  // a job stopped it
        accept = accepting;
    }
    if (acceptPausedUntil && Clock::now() >= *acceptPausedUntil) acceptPausedUntil.reset();
    if (acceptPausedUntil) {
        accept = false;
        if (!next || *acceptPausedUntil < *next) next = acceptPausedUntil;
    }
    // Slot 0 is filled even when not accepting, because dispatch expects peer i at i + 1; poll
    // ignores a negative descriptor.
    fds.push_back({accept ? listening.get() : -1, POLLIN, 0});
    polled.clear();
    for (auto& [id, entry] : entries) {
        // next may already hold an earlier time from elsewhere, so it is only ever lowered.
        if (auto deadline = deadlineOf(entry); deadline && (!next || *deadline < *next)) next = deadline;
        std::lock_guard lock(entry.peer->mutex_);
        fds.push_back({entry.peer->socket_.get(), POLLIN, 0});
        polled.push_back(id);
    }
    return true;
}

void LocalServerCore::dispatch(std::span<const pollfd> fds) {
    for (std::size_t i = 0; i < polled.size(); ++i) {
        // Hang-ups and errors count as well as data; the read then tells which it was.
        if (fds[i + 1].revents == 0) continue;
        Entry* entry = find(polled[i]);
        // A handler that ran earlier in this turn may have ended this peer.
        if (!entry || entry->end || entry->detached) continue;
        readFrom(*entry);
        if (stopped()) return;  // stopped from a handler: no handler runs after it
    }
    // Sweeping before accepting frees places first: with 64 of 64 peers in and one just closed, a
    // newcomer gets that place and nobody is evicted.
    sweep();
    if (fds[0].revents != 0) acceptSome();
}

void LocalServerCore::end() {
    // Stopped: peers are closed without their handlers hearing of it (their owner is going).
    entries.clear();
    peerCount.store(0);
    listening.reset();
    {
        std::lock_guard lock(mutex);
        stopping = true;
        ended = true;
    }
    endedChanged.notify_all();
}

// -- LocalSocketServer --

LocalSocketServer::LocalSocketServer(FileDescriptor listeningSocket, HandlerFactory factory, Options options)
    : loop_(options.loop ? options.loop : LocalSocketLoop::processLoop()) {
    if (!loop_) loop_ = LocalSocketLoop::make(options.name);
    options.loop.reset();  // the core never holds its loop: the loop holds the core
    core_ =
        std::make_shared<LocalServerCore>(std::move(listeningSocket), std::move(factory), std::move(options));
    // The loop and its thread id must be set before add, after which the loop thread may read them
    // without a lock.
    core_->loop = loop_;
    core_->loopThread = loop_->threadId();
    passCredentials(core_->listening.get(), true, true);
    loop_->add(core_);
}

LocalSocketServer::~LocalSocketServer() {
    stop();
}

void LocalSocketServer::setAccepting(bool accepting) {
    {
        std::lock_guard lock(core_->mutex);
        core_->accepting = accepting;
    }
    core_->wakeUp();
}

void LocalSocketServer::stop() {
    // Destroying a job may run the destructors of whatever it captured, and those could need the
    // same mutex.
    std::deque<std::function<void()>> dropped;  // let go outside the lock
    {
        std::lock_guard lock(core_->mutex);
        core_->stopping = true;
        dropped.swap(core_->jobs);
    }
    core_->wakeUp();
    if (core_->onThread()) return;  // it leaves the loop once the current call returns
    std::unique_lock lock(core_->mutex);
    // ended stays true, so a second stop, such as the destructor's after an explicit one, returns
    // at once.
    core_->endedChanged.wait(lock, [&] { return core_->ended; });
}

std::size_t LocalSocketServer::peerCount() const {
    return core_->peerCount.load();
}

bool LocalSocketServer::onServerThread() const {
    return core_->onThread();
}

}  // namespace platform::localsocket
