/*
 * Answers camera property, queue and stream calls in a host process by mapping object identifiers
 * to cameras found as sockets in one folder. Cameras enter the map either from an inotify event on
 * that folder or from a listing made when the system object's owned objects are read, and both
 * routes lead to step() on the socket thread. A call resolves its object with find(), then answers
 * from what the camera described or sends the camera a request. mutex_ guards the camera map,
 * loopMutex_ the loop pointer, and shared_->mutex the listener registrations and scheduled
 * outputs. Requests are sent with none of these held, since a reply may take a while and the
 * socket thread needs the locks meanwhile.
 */
#include "Platform/cmio/socket/SocketHostBackend.h"

#include <sys/inotify.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>

#include "Platform/runtime/Diagnostics.h"

using cmiosocket::HostCamera;
using cmiosocket::Op;

// Construction takes two steps because weak_from_this() yields an empty pointer until a shared_ptr
// owns the object. Watching the folder from the constructor would leave its callbacks with nothing
// to lock.
std::shared_ptr<CMIOSocketHostBackend> CMIOSocketHostBackend::make() {
    auto backend = std::shared_ptr<CMIOSocketHostBackend>(new CMIOSocketHostBackend());
    backend->watchFolder();
    return backend;
}

// The monotonic clock keeps deadlines unaffected by changes to the wall-clock time, and the
// non-blocking flag keeps a read with no expiry pending from stalling the socket thread.
CMIOSocketHostBackend::CMIOSocketHostBackend()
    : timer_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)),
      folderLoop_(platform::localsocket::LocalSocketLoop::processLoop()) {}

CMIOSocketHostBackend::~CMIOSocketHostBackend() {
    // The descriptor is taken off the program's loop while it is still open; the member closes
    // only after this body has run.
    if (folderLoop_ && watch_) folderLoop_->unwatch(watch_.get());
    std::unique_ptr<cmiosocket::SocketLoop> loop;
    {
        std::lock_guard lock(loopMutex_);
        // Moved out under the lock but ended after it is released, so a possible join of the
        // socket thread does not happen with loopMutex_ held.
        loop = std::move(loop_);
    }
    if (loop) cmiosocket::SocketLoop::end(std::move(loop));
}

// Creates the loop on the first call and returns the same one afterwards, so every path that finds
// a camera may call it freely.
cmiosocket::SocketLoop* CMIOSocketHostBackend::startLoop() {
    // Carries the decision out of the locked block, so the program's loop is called without
    // loopMutex_ held.
    bool moveWatch = false;
    cmiosocket::SocketLoop* started;
    {
        std::lock_guard lock(loopMutex_);
        if (loop_) return loop_.get();
        loop_ = std::make_unique<cmiosocket::SocketLoop>("CMIOSocketHost");
        started = loop_.get();
        // The backend owns the loop and the loop owns these callbacks, so a strong pointer here
        // would form a cycle and the backend would not be destroyed.
        std::weak_ptr<CMIOSocketHostBackend> weak = weak_from_this();
        if (timer_) {
            loop_->addListener(timer_.get(), [weak] {
                if (auto self = weak.lock()) {
                    // A timerfd stays readable until its count is read. The count itself is not
                    // used, because step() works from the clock and one pass covers several
                    // expirations.
                    std::uint64_t expirations = 0;
                    [[maybe_unused]] const auto got =
                        ::read(self->timer_.get(), &expirations, sizeof expirations);
                    self->step();
                }
            });
        }
        // When the folder could not be watched this is empty, and the loop runs without folder
        // events; discover() still finds cameras.
        if (watch_) {
            loop_->addListener(watch_.get(), [weak] {
                if (auto self = weak.lock()) self->folderChanged();
            });
            moveWatch = static_cast<bool>(folderLoop_);
        }
    }
    // From here on the socket thread reads the folder's events (the program's loop only waited for the
    // first).
    if (moveWatch) folderLoop_->unwatch(watch_.get());
    return started;
}

// Installs the reschedule hook first, so it exists even when watching fails. A failure is reported
// but does not stop the backend: cameras are still found when the owned objects are read.
void CMIOSocketHostBackend::watchFolder() {
    std::weak_ptr<CMIOSocketHostBackend> weak = weak_from_this();
    // May be called from any thread, so it posts step() to the socket thread instead of running it
    // on the caller.
    shared_->reschedule = [weak] {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->loopMutex_);
            if (!self->loop_) return;  // no camera yet: nothing to step
            // The weak pointer is locked a second time inside the task, since the backend may be
            // released between posting and running.
            self->loop_->post([weak] {
                if (auto again = weak.lock()) again->step();
            });
        }
    };
    try {
        const auto folder = cmiosocket::cameraFolder();
        folder_ = folder;
        // Non-blocking, because folderChanged() reads until nothing is left and would otherwise
        // hang on its last read.
        watch_ = cmiosocket::FileDescriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        // Both a socket created in the folder and one renamed into it count as appearing. Removal
        // is not watched; discover() compares the map with the sockets present.
        if (!watch_ || ::inotify_add_watch(watch_.get(), folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
            throw platform::PlatformError::posix(errno, "inotify " + folder.string());
    } catch (const std::exception& error) {
        // Emptied so that startLoop() does not listen on an unusable descriptor and the destructor
        // has nothing to unwatch.
        watch_ = {};
        rt::reportDiagnostic(std::string("camera host: cameras that start later are not noticed: ") +
                             error.what());
        return;
    }
    // Without a program loop nothing else could wait on the folder, so the socket thread starts at
    // once and takes the watch itself.
    if (!folderLoop_) {
        startLoop();
        return;
    }
    // Until a camera's socket appears, the program's loop waits on the folder and no socket thread runs.
    folderLoop_->watch(watch_.get(), [weak] {
        // The event is left unread here. It stays queued in the descriptor, so folderChanged()
        // still receives it on the socket thread.
        if (auto self = weak.lock()) self->startLoop();
    });
}

void CMIOSocketHostBackend::folderChanged() {
    // Aligned because records are read in place through a cast. The size holds many events, and at
    // least one with the longest file name, which inotify requires for a read to succeed.
    alignas(inotify_event) char events[4096];
    bool any = false;
    for (;;) {
        const ssize_t got = ::read(watch_.get(), events, sizeof events);
        // Once drained, the non-blocking read returns -1, which ends the loop like any other
        // failure.
        if (got <= 0) break;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            // Advances before the checks below, so a skipped event cannot be read again. With a
            // 16-byte header and a padded name of 16 bytes, a record at 0 moves the position to
            // 32.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // Events without a name, such as a queue overflow notice, identify no socket.
            if (event->len == 0) continue;
            const std::filesystem::path name(event->name);
            if (name.extension() != ".sock") continue;
            any = true;
            std::lock_guard lock(mutex_);
            const auto path = folder_ / name;
            // A new path inserts a null pointer that the next line fills. A known path keeps its
            // HostCamera, so a camera that restarts keeps its identifiers and listeners.
            auto& camera = cameras_[path];
            if (!camera) camera = std::make_shared<HostCamera>(shared_, path);
            camera->socketAppeared();
        }
    }
    // Already on the socket thread, so the step runs directly, and after the per-event lock has
    // been released.
    if (any) step();
}

void CMIOSocketHostBackend::step() {
    // Works on a copy of the shared pointers: cameras are stepped without mutex_, and one erased
    // by discover() meanwhile stays alive until this pass ends.
    std::vector<std::shared_ptr<HostCamera>> cameras;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [path, camera] : cameras_) cameras.push_back(camera);
    }
    const auto now = HostCamera::Clock::now();
    std::optional<HostCamera::Clock::time_point> next;
    for (const auto& camera : cameras) {
        const auto due = camera->step(*loop_, now);
        // Keeps the earliest due time; a camera with nothing pending returns none and does not
        // affect the timer.
        if (due && (!next || *due < *next)) next = due;
    }
    if (!timer_) return;
    // All zeros disarms the timer, which is what remains when no camera has anything due. The zero
    // interval also makes each arming one-shot.
    itimerspec when{};
    if (next) {
        // The clock is read again because stepping took time. The 1 ms floor matters: a due time
        // already past would give a negative wait, and a zero one would disarm the timer instead
        // of firing it.
        const auto wait = std::max<HostCamera::Clock::duration>(*next - HostCamera::Clock::now(),
                                                                std::chrono::milliseconds(1));
        // Splits the wait into whole seconds and the rest, as tv_nsec must stay below one second:
        // 2.5 s becomes 2 and 500,000,000, and an overdue 1 ms becomes 0 and 1,000,000.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
        when.it_value.tv_sec = seconds.count();
        when.it_value.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(wait - seconds).count();
    }
    ::timerfd_settime(timer_.get(), 0, &when, nullptr);
}

void CMIOSocketHostBackend::discover(bool lookup) {
    const auto present = cmiosocket::presentSockets();
    // Must come before the reschedule below, which does nothing while there is no loop.
    if (!present.empty()) startLoop();
    std::vector<std::shared_ptr<HostCamera>> awaited;
    {
        std::lock_guard lock(mutex_);
        // A socket that went before its camera was ever welcomed leaves nothing behind.
        std::erase_if(cameras_, [&](const auto& entry) {
            // A described camera stays in the map even when its socket is gone, so the identifiers
            // already handed out still resolve while it is down.
            return !entry.second->isDescribed() &&
                   std::find(present.begin(), present.end(), entry.first) == present.end();
        });
        for (const auto& path : present) {
            auto& camera = cameras_[path];
            if (!camera) camera = std::make_shared<HostCamera>(shared_, path);
            // Only a socket whose camera lock is held is awaited: a fake camera costs a look-up nothing.
            if (lookup)
                camera->lookedUp(cmiosocket::lockHeld(path) ? kFirstLookupWait
                                                            : HostCamera::Clock::duration{});
        }
        const auto now = HostCamera::Clock::now();
        for (const auto& [path, camera] : cameras_) {
            if (camera->awaitedByLookups(now)) awaited.push_back(camera);
        }
    }
    // Comes before the waiting, since the connection attempts being awaited are made by step() on
    // the socket thread.
    shared_->reschedule();
    // Waits on copied pointers after mutex_ is released; step() takes that lock and could not make
    // progress otherwise.
    for (const auto& camera : awaited) camera->awaitFirstWelcome();
}

// Scans the described cameras for the identifier. The result shares ownership of the camera, so it
// stays usable after the lock is gone. A camera's second stream, for example, gives kind 3 and
// stream index 1.
std::optional<CMIOSocketHostBackend::Found> CMIOSocketHostBackend::find(CMIOObjectID object) const {
    std::lock_guard lock(mutex_);
    for (const auto& [path, camera] : cameras_) {
        if (!camera->isDescribed()) continue;
        if (camera->provider == object) return Found{camera, 1, 0};
        if (camera->device == object) return Found{camera, 2, 0};
        for (std::size_t i = 0; i < camera->streams.size(); ++i) {
            if (camera->streams[i].local == object) return Found{camera, 3, i};
        }
    }
    return std::nullopt;
}

namespace {
platform::PlistValue identifierList(const std::vector<CMIOObjectID>& ids) {
    platform::PlistValue::Array array;
    // The braces allow no narrowing, so this compiles only because each identifier fits a signed
    // 64-bit integer.
    for (auto id : ids) array.emplace_back(std::int64_t{id});
    return array;
}
}  // namespace

// Answers what needs no request to a camera. A null value asks only whether the property exists,
// which is how the has, settable and set calls use it.
OSStatus CMIOSocketHostBackend::readLocal(CMIOObjectID object, const CMIOObjectPropertyAddress& address,
                                          platform::PlistValue* value) {
    const auto selector = address.mSelector;
    auto answer = [&](platform::PlistValue result) {
        if (value) *value = std::move(result);
        return kCMIOHardwareNoError;
    };
    if (object == kCMIOObjectSystemObject) {
        if (selector != kCMIOObjectPropertyOwnedObjects) return kCMIOHardwareUnknownPropertyError;
        // An existence check returns before discover(), so it neither looks for cameras nor waits
        // for them.
        if (!value) return kCMIOHardwareNoError;
        // Runs before the lock below because discover() takes mutex_ itself, and a std::mutex must
        // not be locked twice by one thread.
        discover(true);
        std::vector<CMIOObjectID> owned;
        std::lock_guard lock(mutex_);
        for (const auto& [path, camera] : cameras_) {
            if (!camera->isDescribed()) continue;
            // Each camera contributes two entries, so two described cameras give four identifiers.
            owned.push_back(camera->provider);
            owned.push_back(camera->device);
        }
        return answer(identifierList(owned));
    }
    const auto found = find(object);
    // An unknown object and a known object without the property give different errors; the second
    // is the return at the end.
    if (!found) return kCMIOHardwareBadObjectError;
    const auto& camera = *found->camera;
    switch (found->kind) {
        case 1:
            if (selector == kCMIOObjectPropertyOwnedObjects) return answer(identifierList({camera.device}));
            break;
        case 2:
            if (selector == kCMIOObjectPropertyName) return answer(camera.name);
            if (selector == kCMIODevicePropertyDeviceUID) return answer(camera.uid);
            if (selector == kCMIODevicePropertyDeviceIsAlive)
                return answer(std::int64_t{camera.state() == HostCamera::State::running ? 1 : 0});
            if (selector == kCMIODevicePropertyStreams || selector == kCMIOObjectPropertyOwnedObjects) {
                std::vector<CMIOObjectID> streams;
                for (const auto& stream : camera.streams) streams.push_back(stream.local);
                return answer(identifierList(streams));
            }
            break;
        default:
            if (selector == kCMIOObjectPropertyName) return answer(camera.streams[found->stream].name);
            break;
    }
    return kCMIOHardwareUnknownPropertyError;
}

namespace {
// Decides which side answers: for a stream, everything but its name goes to the camera. Providers,
// devices, the system object and unknown identifiers are left to readLocal().
bool remoteProperty(int kind, const CMIOObjectPropertyAddress& address) {
    return kind == 3 && address.mSelector != kCMIOObjectPropertyName;
}
}  // namespace

bool CMIOSocketHostBackend::hasProperty(CMIOObjectID object, const CMIOObjectPropertyAddress& address) {
    const auto found = find(object);
    if (found && remoteProperty(found->kind, address))
        return found->camera->request(found->stream, Op::has, address, nullptr) == kCMIOHardwareNoError;
    return readLocal(object, address, nullptr) == kCMIOHardwareNoError;
}

OSStatus CMIOSocketHostBackend::isPropertySettable(CMIOObjectID object,
                                                   const CMIOObjectPropertyAddress& address, bool& settable) {
    const auto found = find(object);
    if (found && remoteProperty(found->kind, address)) {
        platform::PlistValue answer;
        const OSStatus status = found->camera->request(found->stream, Op::settable, address, &answer);
        // An answer that is not a boolean counts as not settable. On failure the caller's variable
        // is left untouched.
        if (status == kCMIOHardwareNoError) settable = answer.asBool() && *answer.asBool();
        return status;
    }
    const OSStatus status = readLocal(object, address, nullptr);
    // Properties answered in this process are read-only, so finding one means it cannot be set.
    if (status == kCMIOHardwareNoError) settable = false;
    return status;
}

OSStatus CMIOSocketHostBackend::getPropertyDataSize(CMIOObjectID object,
                                                    const CMIOObjectPropertyAddress& address,
                                                    std::uint32_t& size) {
    const auto found = find(object);
    if (found && remoteProperty(found->kind, address)) {
        platform::PlistValue answer;
        const OSStatus status = found->camera->request(found->stream, Op::size, address, &answer);
        if (status != kCMIOHardwareNoError) return status;
        const auto* bytes = answer.asInteger();
        // The size comes from another process, so it is checked before the narrowing cast: 0 to
        // 16,777,215 is accepted, while a missing, negative or larger number is an error.
        if (!bytes || *bytes < 0 || *bytes > 0xFFFFFF) return kCMIOHardwareUnspecifiedError;
        size = static_cast<std::uint32_t>(*bytes);
        return kCMIOHardwareNoError;
    }
    platform::PlistValue value;
    // The size is worked out from the value itself, so for the system object this runs a full
    // lookup and may wait just as reading the data does.
    const OSStatus status = readLocal(object, address, &value);
    if (status != kCMIOHardwareNoError) return status;
    size = CMIOPropertyDataSize(address.mSelector, value).value_or(0);
    return kCMIOHardwareNoError;
}

OSStatus CMIOSocketHostBackend::getPropertyData(CMIOObjectID object, const CMIOObjectPropertyAddress& address,
                                                platform::PlistValue& value) {
    const auto found = find(object);
    if (found && remoteProperty(found->kind, address))
        return found->camera->request(found->stream, Op::get, address, &value);
    return readLocal(object, address, &value);
}

OSStatus CMIOSocketHostBackend::setPropertyData(CMIOObjectID object, const CMIOObjectPropertyAddress& address,
                                                const platform::PlistValue& value) {
    const auto found = find(object);
    if (found && remoteProperty(found->kind, address))
        return found->camera->request(found->stream, Op::set, address, nullptr, &value);
    const OSStatus status = readLocal(object, address, nullptr);
    // An existing local property is reported as unsupported for writing, while an unknown object
    // or property keeps its own error.
    return status == kCMIOHardwareNoError ? kCMIOHardwareUnsupportedOperationError : status;
}

// Subscribes at the camera when countSubscription() asks for it, then records the listener here.
// Listeners on the system object, a provider or a device are only recorded, as no request is sent
// for them.
OSStatus CMIOSocketHostBackend::addPropertyListener(CMIOObjectID object,
                                                    const CMIOObjectPropertyAddress& address,
                                                    rt::Executor* queue,
                                                    CMIOObjectPropertyListenerBlock block) {
    const auto found = find(object);
    if (!found && object != kCMIOObjectSystemObject) return kCMIOHardwareBadObjectError;
    if (found && found->kind == 3 && found->camera->countSubscription(object, address.mSelector, true)) {
        const OSStatus status = found->camera->request(found->stream, Op::subscribe, address, nullptr);
        // While the camera is down the subscription is kept: it is made when the camera is back.
        if (status != kCMIOHardwareNoError && status != kCMIOHardwareNotRunningError) {
            // Takes back the count made above, so a refused subscription does not make a later
            // listener believe one is in place.
            found->camera->countSubscription(object, address.mSelector, false);
            return status;
        }
    }
    std::lock_guard lock(shared_->mutex);
    shared_->registrations.push_back(
        {object, address, queue ? queue : &shared_->notifications, std::move(block)});
    return kCMIOHardwareNoError;
}

OSStatus CMIOSocketHostBackend::removePropertyListener(CMIOObjectID object,
                                                       const CMIOObjectPropertyAddress& address,
                                                       rt::Executor* queue,
                                                       const CMIOObjectPropertyListenerBlock& block) {
    std::vector<cmiosocket::HostShared::Registration> removed;  // blocks are released outside the lock
    {
        std::lock_guard lock(shared_->mutex);
        auto& entries = shared_->registrations;
        // Applies the same default as addPropertyListener(); otherwise a listener added without a
        // queue would not match here.
        auto target = queue ? queue : &shared_->notifications;
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const cmiosocket::HostShared::Registration& entry) {
                                   return entry.object == object && entry.address == address &&
                                          entry.queue == target && entry.block == block;
                               });
        if (it == entries.end()) return kCMIOHardwareIllegalOperationError;
        // One matching entry is removed per call, so a block registered twice needs two removals.
        removed.push_back(std::move(*it));
        entries.erase(it);
    }
    const auto found = find(object);
    // The request's result is not returned: the listener is already gone here, and a camera that
    // is down does not turn the removal into an error.
    if (found && found->kind == 3 && found->camera->countSubscription(object, address.mSelector, false))
        found->camera->request(found->stream, Op::unsubscribe, address, nullptr);
    return kCMIOHardwareNoError;
}

// Returns the stream's existing queue or makes one with the capacity the camera reports. For a
// stream that already has a queue, a null proc releases it.
OSStatus CMIOSocketHostBackend::copyBufferQueue(CMIOStreamID streamID, CMIODeviceStreamQueueAlteredProc proc,
                                                void* refCon, CMSimpleQueueRef& queue) {
    const auto found = find(streamID);
    if (!found || found->kind != 3) return kCMIOHardwareBadStreamError;
    auto& camera = *found->camera;
    auto& stream = camera.streams[found->stream];
    {
        std::unique_lock lock(camera.mutex);
        if (stream.queue) {
            queue = stream.queue;
            // Unlocked by hand so that releaseQueue() is not called with the camera's mutex held.
            lock.unlock();
            // No proc: the caller lets go of the one it gave, and of its context.
            if (!proc) camera.releaseQueue(found->stream);
            return kCMIOHardwareNoError;
        }
    }
    platform::PlistValue capacity;
    const OSStatus status = found->camera->request(found->stream, Op::copyQueue, {}, &capacity);
    if (status != kCMIOHardwareNoError) return status;
    const auto* count = capacity.asInteger();
    CMSimpleQueueRef made;
    // The camera's capacity must be 1 to 1024 before it is used to create a queue; a missing or
    // non-integer answer is refused too.
    if (!count || *count < 1 || *count > 1024) return kCMIOHardwareUnspecifiedError;
    if (const OSStatus created = CMSimpleQueueCreate(static_cast<std::int32_t>(*count), &made))
        return created;
    if (stream.sink) {
        // The camera keeps the queue and the queue keeps this observer, so a strong pointer to the
        // camera would form a cycle.
        made->setEnqueueObserver(
            [weak = std::weak_ptr(found->camera), index = found->stream](const CMSampleBufferRef& sample) {
                if (auto camera = weak.lock()) camera->forwardQueued(index, sample);
            });
    }
    std::lock_guard lock(camera.mutex);
    // Checked again because the lock was not held during the request. If two calls each made a
    // queue, the first one stored wins and both callers receive it.
    if (!stream.queue) {
        stream.queue = made;
        std::lock_guard set(stream.altered->mutex);
        stream.altered->proc = proc;
        stream.altered->refCon = refCon;
    }
    queue = stream.queue;
    return kCMIOHardwareNoError;
}

OSStatus CMIOSocketHostBackend::startStream(CMIODeviceID device, CMIOStreamID streamID) {
    const auto found = find(streamID);
    if (!found || found->kind != 3) return kCMIOHardwareBadStreamError;
    if (found->camera->device != device) return kCMIOHardwareBadDeviceError;
    const OSStatus status = found->camera->request(found->stream, Op::start, {}, nullptr);
    // Recorded only after the camera accepted, so a refused start is not remembered as a started
    // stream.
    if (status == kCMIOHardwareNoError) found->camera->setStarted(found->stream, true);
    return status;
}

OSStatus CMIOSocketHostBackend::stopStream(CMIODeviceID device, CMIOStreamID streamID) {
    const auto found = find(streamID);
    if (!found || found->kind != 3) return kCMIOHardwareBadStreamError;
    if (found->camera->device != device) return kCMIOHardwareBadDeviceError;
    // Also not started again after a restart, and its proc no longer called once this returns.
    found->camera->setStarted(found->stream, false);
    const OSStatus status = found->camera->request(found->stream, Op::stop, {}, nullptr);
    // Comes last, so a callback already running has finished when the caller gets control back.
    // Calling this from the notification queue would make it wait for itself.
    shared_->awaitRunningCallback();
    return status;
}

std::vector<CMIOExtensionScheduledOutput> CMIOSocketHostBackend::scheduledOutputs(CMIOStreamID stream) const {
    std::lock_guard lock(shared_->mutex);
    auto found = shared_->scheduled.find(stream);
    // Returns a copy made under the lock, empty for a stream with no entry.
    return found == shared_->scheduled.end() ? std::vector<CMIOExtensionScheduledOutput>{} : found->second;
}

std::size_t CMIOSocketHostBackend::buffersHeldByCameras() const {
    std::size_t count = 0;
    std::lock_guard lock(mutex_);
    for (const auto& [path, camera] : cameras_) count += camera->buffersHeld();
    return count;
}

std::optional<cmiosocket::HostCamera::State> CMIOSocketHostBackend::cameraState(CMIOObjectID object) const {
    const auto found = find(object);
    // find() passes over cameras not yet described, so one that has not been welcomed has no state
    // to report here.
    if (!found) return std::nullopt;
    return found->camera->state();
}

bool CMIOSocketHostBackend::anyCameraBusy() const {
    std::lock_guard lock(mutex_);
    // Goes over the map directly instead of through find(), so cameras that were turned away
    // before being described are counted too.
    return std::any_of(cameras_.begin(), cameras_.end(),
                       [](const auto& entry) { return entry.second->state() == HostCamera::State::busy; });
}
