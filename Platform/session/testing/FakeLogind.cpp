/*
 * Serves a small login manager on a test's bus from one thread of its own. Starting connects,
 * registers a manager object and a session object whose callbacks read the shared Impl, takes the
 * service name and then starts the thread, which alone uses the connection until it is joined. The
 * public calls queue a job for that thread, wake it through an eventfd and block until the job has
 * run, so the properties are changed and read on one thread without a lock.
 */
#include "Platform/session/testing/FakeLogind.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "Platform/foundation/system/SystemWaits.h"
#include "Platform/session/LogindConnection.h"

namespace platform::session::testing {

// How long the bus thread waits for the bus before it looks at its jobs again.
constexpr std::chrono::milliseconds kBusPoll{100};

struct FakeLogind::Impl {
    sd_bus* bus = nullptr;
    sd_bus_slot* managerSlot = nullptr;
    sd_bus_slot* sessionSlot = nullptr;
    // An int and not a bool, because sd-bus reads a "b" argument as an int.
    int active = 0;  // the bus thread's, once it runs
    int locked = 0;
    int wakeFd = -1;
    bool stopping = false;  // guarded by mutex
    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
    std::thread thread;

    // Joins the thread before anything is released, as it still uses the bus and the slots. When
    // start() fails on the bus there is no thread yet and wakeFd is still -1.
    ~Impl() {
        if (thread.joinable()) {
            {
                std::lock_guard lock(mutex);
                stopping = true;
            }
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
            thread.join();
        }
        if (wakeFd >= 0) ::close(wakeFd);
        sd_bus_slot_unref(sessionSlot);
        sd_bus_slot_unref(managerSlot);
        if (bus) sd_bus_flush_close_unref(bus);
    }

    static int getSession(sd_bus_message* message, void*, sd_bus_error*) {
        return sd_bus_reply_method_return(message, "o", kFakeSessionPath);
    }

    // Serves both properties: a name other than Active is answered with locked, which is enough
    // for the two entries in kSessionVtable.
    static int getProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                           void* userdata, sd_bus_error*) {
        auto* self = static_cast<Impl*>(userdata);
        return sd_bus_message_append(reply, "b",
                                     std::strcmp(property, "Active") == 0 ? self->active : self->locked);
    }

    void run() {
        for (;;) {
            // A positive result means something was handled and more may be queued, so the bus is
            // drained before the jobs are looked at.
            while (sd_bus_process(bus, nullptr) > 0) {
            }
            std::deque<std::function<void()>> ready;
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
                // Taken out in one swap, so the jobs run without the mutex and perform() can queue
                // more meanwhile.
                ready.swap(jobs);
            }
            for (auto& job : ready) job();
            // A job may leave messages queued inside sd-bus, which poll would not see on the
            // descriptor, so the bus is processed again before waiting.
            if (!ready.empty()) continue;
            pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                             {wakeFd, POLLIN, 0}};
            ::poll(fds, 2, pollTimeout(kBusPoll));
            // Reading resets the eventfd's counter to zero; left unread, it would make each later
            // poll return at once.
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t drained = ::read(wakeFd, &count, sizeof count);
            }
        }
    }
};

namespace {

// Both lookups share one handler that ignores its argument, so whatever session id or process id
// is asked for leads to the same fake session.
const sd_bus_vtable kManagerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetSession", "s", "o", FakeLogind::Impl::getSession, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetSessionByPID", "u", "o", FakeLogind::Impl::getSession, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
    SD_BUS_SIGNAL("PrepareForShutdown", "b", 0),
    SD_BUS_VTABLE_END,
};

// The emits-change flag lets the change signal carry the new value, fetched through getProperty.
const sd_bus_vtable kSessionVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Active", "b", FakeLogind::Impl::getProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("LockedHint", "b", FakeLogind::Impl::getProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_VTABLE_END,
};

}  // namespace

std::unique_ptr<FakeLogind> FakeLogind::start(const std::string& busAddress, bool active, bool locked,
                                              std::string* failure) {
    auto impl = std::make_unique<Impl>();
    impl->active = active;
    impl->locked = locked;
    int r = 0;
    // The steps run in order and stop at the first negative result. The name is requested last, so
    // a client that sees it owned finds both objects in place; with flags 0 the request fails when
    // another connection already owns it.
    if ((r = sd_bus_new(&impl->bus)) < 0 || (r = sd_bus_set_address(impl->bus, busAddress.c_str())) < 0 ||
        (r = sd_bus_set_bus_client(impl->bus, 1)) < 0 || (r = sd_bus_start(impl->bus)) < 0 ||
        (r = sd_bus_add_object_vtable(impl->bus, &impl->managerSlot, logind::kManagerPath,
                                      logind::kManagerInterface, kManagerVtable, impl.get())) < 0 ||
        (r = sd_bus_add_object_vtable(impl->bus, &impl->sessionSlot, kFakeSessionPath,
                                      logind::kSessionInterface, kSessionVtable, impl.get())) < 0 ||
        (r = sd_bus_request_name(impl->bus, logind::kServiceName, 0)) < 0) {
        if (failure) *failure = std::string("the fake login manager cannot serve: ") + std::strerror(-r);
        return nullptr;
    }
    impl->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    impl->thread = std::thread([raw = impl.get()] { raw->run(); });
    return std::unique_ptr<FakeLogind>(new FakeLogind(std::move(impl)));
}

FakeLogind::FakeLogind(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FakeLogind::~FakeLogind() = default;

// Runs work on the bus thread and returns once it has finished. The job captures locals by
// reference, which holds because this frame waits for done; called from the bus thread itself, it
// would wait forever.
void FakeLogind::perform(std::function<void()> work) {
    std::promise<void> done;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->jobs.push_back([&] {
            work();
            sd_bus_flush(impl_->bus);  // handed to the daemon before the caller goes on
            done.set_value();
        });
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(impl_->wakeFd, &one, sizeof one);
    done.get_future().wait();
}

void FakeLogind::prepareForSleep(bool starting) {
    perform([this, starting] {
        sd_bus_emit_signal(impl_->bus, logind::kManagerPath, logind::kManagerInterface, "PrepareForSleep",
                           "b", static_cast<int>(starting));
    });
}

void FakeLogind::prepareForShutdown(bool starting) {
    perform([this, starting] {
        sd_bus_emit_signal(impl_->bus, logind::kManagerPath, logind::kManagerInterface, "PrepareForShutdown",
                           "b", static_cast<int>(starting));
    });
}

void FakeLogind::setActive(bool active) {
    perform([this, active] {
        // Stored before the announcement, because the signal's value is read back through
        // getProperty while it is built.
        impl_->active = active;
        sd_bus_emit_properties_changed(impl_->bus, kFakeSessionPath, logind::kSessionInterface, "Active",
                                       nullptr);
    });
}

void FakeLogind::setLocked(bool locked) {
    perform([this, locked] {
        impl_->locked = locked;
        sd_bus_emit_properties_changed(impl_->bus, kFakeSessionPath, logind::kSessionInterface, "LockedHint",
                                       nullptr);
    });
}

}  // namespace platform::session::testing
