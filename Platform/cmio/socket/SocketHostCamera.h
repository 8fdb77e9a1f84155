// HostCamera: one camera as a host process sees it over the camera transport: the objects it was described
// with (provider, device, streams: object identifiers of this process, given at its first welcome and kept
// for the life of the host's backend, across restarts of the camera process) and its link, the connection
// currently being welcomed or welcomed. When the link ends the camera is down: calls answer 'stop' at once,
// and the backend's socket thread connects again (HostCamera::attempt), at once when the camera's socket is
// made anew, else after a growing pause. A new link restores what this host had on the old one: its
// subscriptions, its queues and the streams it started; every listener of the camera is then told to read
// again, and a sink queue's entries that the old camera never took are dropped.
// HostShared holds what the cameras of one backend share: the listener registrations, the notification
// queue and the next object identifier.
// Threading: the description is written once, under `mutex`, on the socket thread, before `described` is
// set; after that it never changes and may be read from any thread that saw `described`. Everything else
// is under `mutex`, except what says socket thread. Calls (request, forwardQueued) from any thread except
// the socket thread and the notification queue.
// Lifetime: shared by the backend and the callbacks of its links (which hold it weakly).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Platform/cmio/CMIOTypes.h"
#include "Platform/cmio/extension/ExtensionTypes.h"
#include "Platform/cmio/socket/BufferTables.h"
#include "Platform/cmio/socket/SocketConnection.h"
#include "Platform/cmio/socket/SocketLoop.h"
#include "Platform/coremedia/SimpleQueue.h"
#include "Platform/localsocket/ThrottledReport.h"
#include "Platform/runtime/DispatchQueue.h"

namespace cmiosocket {

struct HostShared {
    struct Registration {
        CMIOObjectID object;
        CMIOObjectPropertyAddress address;
        rt::Executor* queue;
        CMIOObjectPropertyListenerBlock block;
    };
    // Queue-altered procs run holding `callbacks` (on the notification queue, so one at a time); the
    // thread running one is `callbackThread`. Declared before the queue: they outlive its last job.
    std::mutex callbacks;
    std::atomic<std::thread::id> callbackThread{};
    rt::DispatchQueue notifications{"CMIOHost.notifications"};
    std::atomic<CMIOObjectID> nextObject{0x1000};
    mutable std::mutex mutex;  // guards the fields below
    std::vector<Registration> registrations;
    std::map<CMIOStreamID, std::vector<CMIOExtensionScheduledOutput>> scheduled;
    // Asks the backend's socket thread to plan the cameras' next attempts (set once, before any link).
    std::function<void()> reschedule;

    // Returns once no queue-altered proc runs any more, except one that runs on this very thread (a proc
    // that stops its own stream).
    void awaitRunningCallback();

    // What the cameras report of themselves (late welcomes; ended or refused connections), each kind
    // throttled: many fake cameras cost a few lines.
    platform::localsocket::ThrottledReport lateReport, endedReport;

    // Posts the blocks registered for the object's property (any selector when `address` is null); never
    // runs one here.
    void notify(CMIOObjectID object, const CMIOObjectPropertyAddress* address);
};

class HostCamera : public std::enable_shared_from_this<HostCamera> {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kReplyTimeout{5};
    static constexpr std::chrono::milliseconds kFirstRetry{50};
    static constexpr std::chrono::seconds kLongestRetry{2};

    // A stream's queue-altered proc and its context, and whether it is quiet (stopped, or its queue
    // released: the proc is not called until a start).
    struct AlteredProc {
        std::mutex mutex;  // guards the fields below
        CMIODeviceStreamQueueAlteredProc proc = nullptr;
        void* refCon = nullptr;
        bool quiet = false;
    };

    struct Stream {
        CMIOObjectID local = 0;
        std::string name;
        bool sink = false;
        CMSimpleQueueRef queue;  // under the mutex, as the fields below
        bool started = false;    // by this host: started again on a new link
        // Its queue-altered proc, shared with the calls posted for it (which hold no camera).
        std::shared_ptr<AlteredProc> altered = std::make_shared<AlteredProc>();
    };

    HostCamera(std::shared_ptr<HostShared> shared, std::filesystem::path path);

    const std::shared_ptr<HostShared> shared;
    const std::filesystem::path path;

    // The description (see the threading rule).
    CMIOObjectID provider = 0;
    CMIOObjectID device = 0;
    std::string name;
    std::string uid;
    std::vector<Stream> streams;

    bool isDescribed() const;
    // running: welcomed on a live link; busy: the camera's last answer was that it takes no more hosts;
    // down: neither (not running, or being connected again).
    enum class State { running, busy, down };
    State state() const;
    // Whether a lookup should still wait for this camera's first welcome.
    bool awaitedByLookups(Clock::time_point now) const;
    // Waits until the camera is described, refused, or the lookup's deadline passed.
    void awaitFirstWelcome();
    // A lookup found the socket (again): a camera that refused or was never seen is tried at once and
    // awaited for up to `wait`.
    void lookedUp(Clock::duration wait);
    // The socket was made anew: try at once.
    void socketAppeared();

    // A request about stream `index`; the reply's status, its value in `value`. 'stop' while down.
    OSStatus request(std::size_t index, Op op, const CMIOObjectPropertyAddress& address,
                     platform::PlistValue* value, const platform::PlistValue* argument = nullptr);
    // Counts a subscription; true when it is the first (or false: the last, for `add` false).
    bool countSubscription(CMIOObjectID object, std::uint32_t selector, bool add);
    void forwardQueued(std::size_t index, const CMSampleBufferRef& sample);
    // Marks the stream started or stopped. Once a stop has been marked and awaitRunningCallback() has
    // returned, the stream's proc is not called with its context again (until it is started again).
    void setStarted(std::size_t index, bool started);
    // Lets go of the stream's proc and context (a copy of its queue with no proc): neither is used again
    // once this returns.
    void releaseQueue(std::size_t index);
    std::size_t buffersHeld() const;

    // ---- Socket thread. ----
    // Connects when down and due, ends a link whose welcome is late; when something is due next.
    std::optional<Clock::time_point> step(SocketLoop& loop, Clock::time_point now);

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::map<std::pair<CMIOObjectID, std::uint32_t>, int> subscriptions;

  private:
    struct Link;
    std::shared_ptr<Link> welcomedLink() const;  // under the mutex
    void attempt(SocketLoop& loop, Clock::time_point now);
    void handle(const std::shared_ptr<Link>& link, Message&& message, FileDescriptor descriptor);
    void welcome(const std::shared_ptr<Link>& link, const std::string& tree);
    void frame(const std::shared_ptr<Link>& link, const Message& message, FileDescriptor descriptor);
    void closed(const std::shared_ptr<Link>& link);
    std::optional<std::size_t> streamByRemote(const Link& link, std::uint64_t remote) const;
    // Posts a call of the stream's queue-altered proc; it is made only when the stream is still not quiet
    // by the time it runs.
    void postAltered(std::size_t index);

    bool described_ = false;
    std::shared_ptr<Link> link_;
    int failures_ = 0;
    bool refused_ = false;       // the last attempt found nobody serving the socket
    bool busy_ = false;          // the last attempt was told the camera is busy
    bool settled_ = false;       // the first welcome came or cannot come: lookups stop waiting
    std::uint64_t lookups_ = 0;  // lookups that asked for a fresh attempt
    Clock::time_point nextAttempt_{};
    Clock::time_point lookupDeadline_{};
};

}  // namespace cmiosocket
