#include "Platform/session/LogindConnection.h"

#include "Platform/session/BusNames.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "Platform/foundation/log/UnifiedLog.h"
#include "Platform/foundation/system/SystemWaits.h"

namespace platform::logind {
namespace {

constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kBusService = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kBusInterface = "org.freedesktop.DBus";
constexpr std::chrono::microseconds kMethodCallTimeout = std::chrono::seconds(2);
// The longest one wait for the bus lasts before its deadlines are looked at again.
constexpr std::chrono::microseconds kLongestBusWait = std::chrono::seconds(60);
// A PropertiesChanged signal is outside input: more entries than logind's session has are refused.
constexpr int kMaxChangedEntries = 256;

std::string errnoText(const char* what, int negativeErrno) {
    return std::string(what) + ": " + std::strerror(-negativeErrno);
}

void setFailure(std::string* failure, std::string text) {
    if (failure) *failure = std::move(text);
}

const UnifiedLog& logindLog() {
    static const UnifiedLog log("app.quolt.voveve.platform", "logind");
    return log;
}

}  // namespace

std::string busNameOwner(sd_bus* bus, const char* name) {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, which is a C compound literal
    sd_bus_message* reply = nullptr;
    std::string owner;
    if (sd_bus_call_method(bus, kBusService, kBusPath, kBusInterface, "GetNameOwner", &error, &reply, "s",
                           name) >= 0) {
        const char* found = nullptr;
        if (sd_bus_message_read(reply, "s", &found) > 0) owner = found;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return owner;
}

struct LogindConnection::Bus {
    sd_bus* bus = nullptr;
    std::vector<sd_bus_slot*> slots;
    sd_bus_slot* sessionSlot = nullptr;  // the session's PropertiesChanged match
    std::string sessionMatchPath;
    ~Bus() {
        sd_bus_slot_unref(sessionSlot);
        for (sd_bus_slot* slot : slots) sd_bus_slot_unref(slot);
        if (bus) sd_bus_flush_close_unref(bus);
    }
};

// The sd-bus callbacks, friends of the connection.
struct LogindHandlers {
    // Whether `message` comes from the login manager as it owns its name now. A match on the well-known
    // name only filters broadcasts: a signal addressed to this connection reaches it from anyone.
    static bool fromLogind(const LogindConnection& self, sd_bus_message* message) {
        const char* sender = sd_bus_message_get_sender(message);
        return sender && !self.owner_.empty() && self.owner_ == sender;
    }

    static int prepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<LogindConnection*>(userdata);
        int starting = 0;
        if (!fromLogind(*self, message) || sd_bus_message_read(message, "b", &starting) < 0) return 0;
        if (self->events_.prepareForSleep) self->events_.prepareForSleep(starting != 0);
        return 0;
    }

    static int prepareForShutdown(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<LogindConnection*>(userdata);
        int starting = 0;
        if (!fromLogind(*self, message) || sd_bus_message_read(message, "b", &starting) < 0) return 0;
        if (self->events_.prepareForShutdown) self->events_.prepareForShutdown(starting != 0);
        return 0;
    }

    // NameOwnerChanged(s name, s old owner, s new owner), believed only from the bus daemon itself.
    static int nameOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<LogindConnection*>(userdata);
        const char* sender = sd_bus_message_get_sender(message);
        const char* name = nullptr;
        const char* oldOwner = nullptr;
        const char* newOwner = nullptr;
        if (!sender || std::strcmp(sender, kBusService) != 0 ||
            sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0 ||
            std::strcmp(name, kServiceName) != 0) {
            return 0;
        }
        self->followOwner(newOwner);
        return 0;
    }

    // PropertiesChanged(s interface, a{sv} changed, as invalidated) of the session object.
    static int propertiesChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<LogindConnection*>(userdata);
        const char* interface = nullptr;
        if (!fromLogind(*self, message) || sd_bus_message_read(message, "s", &interface) < 0 ||
            std::strcmp(interface, kSessionInterface) != 0)
            return 0;
        SessionProperties changes;
        if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return 0;
        int entries = 0;
        int r = 0;
        while ((r = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
            if (++entries > kMaxChangedEntries) return 0;
            const char* name = nullptr;
            if (sd_bus_message_read(message, "s", &name) < 0) return 0;
            std::optional<bool>* target = std::strcmp(name, "Active") == 0       ? &changes.active
                                          : std::strcmp(name, "LockedHint") == 0 ? &changes.lockedHint
                                                                                 : nullptr;
            if (target && sd_bus_message_enter_container(message, 'v', "b") > 0) {
                int value = 0;
                if (sd_bus_message_read(message, "b", &value) < 0) return 0;
                *target = value != 0;
                if (sd_bus_message_exit_container(message) < 0) return 0;
            } else if (sd_bus_message_skip(message, "v") < 0) {
                return 0;
            }
            if (sd_bus_message_exit_container(message) < 0) return 0;
        }
        if (r < 0 || sd_bus_message_exit_container(message) < 0) return 0;
        // Properties only named as changed are read again.
        bool reread = false;
        if (sd_bus_message_enter_container(message, 'a', "s") > 0) {
            const char* name = nullptr;
            int names = 0;
            while (sd_bus_message_read(message, "s", &name) > 0 && ++names <= kMaxChangedEntries) {
                if (std::strcmp(name, "Active") == 0 || std::strcmp(name, "LockedHint") == 0) reread = true;
            }
        }
        if (changes.active || changes.lockedHint || reread) self->updateSession(changes, reread);
        return 0;
    }

    static std::optional<bool> readBoolean(sd_bus* bus, const std::string& path, const char* property) {
        sd_bus_error error{};  // SD_BUS_ERROR_NULL, which is a C compound literal
        int value = 0;
        const int r = sd_bus_get_property_trivial(bus, kServiceName, path.c_str(), kSessionInterface,
                                                  property, &error, 'b', &value);
        sd_bus_error_free(&error);
        if (r < 0) return std::nullopt;
        return value != 0;
    }

    static std::string findSession(sd_bus* bus) {
        const auto ask = [bus](const char* method, const char* signature, auto argument) -> std::string {
            sd_bus_error error{};  // SD_BUS_ERROR_NULL, which is a C compound literal
            sd_bus_message* reply = nullptr;
            std::string path;
            if (sd_bus_call_method(bus, kServiceName, kManagerPath, kManagerInterface, method, &error, &reply,
                                   signature, argument) >= 0) {
                const char* found = nullptr;
                if (sd_bus_message_read(reply, "o", &found) > 0) path = found;
            }
            sd_bus_message_unref(reply);
            sd_bus_error_free(&error);
            return path;
        };
        std::string path = ask("GetSession", "s", "auto");
        if (path.empty()) path = ask("GetSessionByPID", "u", static_cast<std::uint32_t>(::getpid()));
        return path;
    }
};

std::unique_ptr<LogindConnection> LogindConnection::open(const LogindOptions& options, LogindEvents events,
                                                         std::string* failure) {
    std::unique_ptr<LogindConnection> connection(new LogindConnection(options, std::move(events)));
    if (connection->connect(failure, false) < 0) return nullptr;
    connection->wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (connection->wakeFd_ < 0) {
        setFailure(failure, errnoText("eventfd", -errno));
        return nullptr;
    }
    connection->thread_ = std::thread([self = connection.get()] { self->run(); });
    return connection;
}

LogindConnection::LogindConnection(LogindOptions options, LogindEvents events)
    : options_(std::move(options)), events_(std::move(events)) {}

LogindConnection::~LogindConnection() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

SessionProperties LogindConnection::session() const {
    std::lock_guard lock(mutex_);
    return session_;
}

std::string LogindConnection::sessionPath() const {
    std::lock_guard lock(mutex_);
    return sessionPath_;
}

int LogindConnection::connect(std::string* failure, bool report) {
    auto bus = std::make_unique<Bus>();
    int r = 0;
    if (options_.busAddress.empty()) {
        if ((r = sd_bus_open_system(&bus->bus)) < 0) {
            setFailure(failure, errnoText("cannot connect to the system bus", r));
            return r;
        }
    } else if ((r = sd_bus_new(&bus->bus)) < 0 ||
               (r = sd_bus_set_address(bus->bus, options_.busAddress.c_str())) < 0 ||
               (r = sd_bus_set_bus_client(bus->bus, 1)) < 0 || (r = sd_bus_start(bus->bus)) < 0) {
        setFailure(failure, errnoText(("cannot connect to the bus at " + options_.busAddress).c_str(), r));
        return r;
    }
    sd_bus_set_method_call_timeout(bus->bus, static_cast<std::uint64_t>(kMethodCallTimeout.count()));
    const auto addMatch = [&](const std::string& rule, sd_bus_message_handler_t handler) {
        sd_bus_slot* slot = nullptr;
        const int added = sd_bus_add_match(bus->bus, &slot, rule.c_str(), handler, this);
        if (added >= 0) bus->slots.push_back(slot);
        return added;
    };
    const std::string managerRule = std::string("type='signal',sender='") + kServiceName + "',path='" +
                                    kManagerPath + "',interface='" + kManagerInterface + "',member=";
    // The owner is followed from before it is asked, so no change between the two is missed.
    if ((r = addMatch(std::string("type='signal',sender='") + kBusService + "',path='" + kBusPath +
                          "',interface='" + kBusInterface + "',member='NameOwnerChanged',arg0='" +
                          kServiceName + "'",
                      LogindHandlers::nameOwnerChanged)) < 0 ||
        (r = addMatch(managerRule + "'PrepareForSleep'", LogindHandlers::prepareForSleep)) < 0 ||
        (r = addMatch(managerRule + "'PrepareForShutdown'", LogindHandlers::prepareForShutdown)) < 0) {
        setFailure(failure, errnoText("the bus refused the login manager's signal match", r));
        return r;
    }
    bus_ = std::move(bus);
    owner_ = busNameOwner(bus_->bus, kServiceName);
    findAndReadSession(report);
    return 0;
}

void LogindConnection::followOwner(std::string owner) {
    if (owner == owner_) return;
    const bool left = owner.empty();
    const bool cameBack = owner_.empty();
    owner_ = std::move(owner);
    if (left) {
        logindLog().log(OSLogType::error, "the login manager left the bus; waiting for it to come back");
        return;
    }
    if (cameBack) logindLog().log(OSLogType::default_, "the login manager is on the bus again");
    findAndReadSession(true);
}

void LogindConnection::findAndReadSession(bool report) {
    sd_bus* bus = bus_->bus;
    std::string path = options_.sessionPath.empty() ? LogindHandlers::findSession(bus) : options_.sessionPath;
    if (!path.empty() && !sd_bus_object_path_is_valid(path.c_str())) path.clear();
    if (path != bus_->sessionMatchPath || (!path.empty() && !bus_->sessionSlot)) {
        bus_->sessionSlot = sd_bus_slot_unref(bus_->sessionSlot);
        bus_->sessionMatchPath.clear();
        // The path is a valid object path (checked above), so it cannot break out of the quoted rule.
        const std::string rule = std::string("type='signal',sender='") + kServiceName + "',path='" + path +
                                 "',interface='" + kPropertiesInterface +
                                 "',member='PropertiesChanged',arg0='" + kSessionInterface + "'";
        if (!path.empty() && sd_bus_add_match(bus, &bus_->sessionSlot, rule.c_str(),
                                              LogindHandlers::propertiesChanged, this) >= 0) {
            bus_->sessionMatchPath = path;
        } else if (!path.empty()) {
            logindLog().log(OSLogType::error, "the bus refused the session's property match");
            bus_->sessionSlot = nullptr;
        }
    }
    SessionProperties read;
    if (!path.empty()) {
        read.active = LogindHandlers::readBoolean(bus, path, "Active");
        read.lockedHint = LogindHandlers::readBoolean(bus, path, "LockedHint");
    }
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        changed = read != session_;
        session_ = read;
        sessionPath_ = path;
    }
    if (changed && report && events_.sessionChanged) events_.sessionChanged(read);
}

void LogindConnection::updateSession(const SessionProperties& changes, bool reread) {
    SessionProperties current = session();
    const std::string path = sessionPath();
    if (reread) {
        current.active = LogindHandlers::readBoolean(bus_->bus, path, "Active");
        current.lockedHint = LogindHandlers::readBoolean(bus_->bus, path, "LockedHint");
    }
    if (changes.active) current.active = changes.active;
    if (changes.lockedHint) current.lockedHint = changes.lockedHint;
    {
        std::lock_guard lock(mutex_);
        session_ = current;
    }
    if (events_.sessionChanged) events_.sessionChanged(current);
}

void LogindConnection::run() {
    while (serve()) {
        logindLog().log(OSLogType::error,
                        "lost the connection to the bus; the login manager is not heard until it comes back");
        bus_.reset();
        owner_.clear();
        auto delay = kFirstRetryDelay;
        std::string failure;
        do {
            if (!pause(delay)) return;
            delay = std::min(delay * 2, kLastRetryDelay);
        } while (connect(&failure, true) < 0);
        logindLog().log(OSLogType::default_, "the connection to the bus is back");
    }
}

bool LogindConnection::serve() {
    sd_bus* bus = bus_->bus;
    for (;;) {
        int r = 0;
        while ((r = sd_bus_process(bus, nullptr)) > 0) {
        }
        if (r < 0) return true;
        const int fd = sd_bus_get_fd(bus);
        const int events = sd_bus_get_events(bus);
        if (fd < 0 || events < 0) return true;
        std::uint64_t deadline = UINT64_MAX;
        sd_bus_get_timeout(bus, &deadline);
        int timeout = kPollWithoutLimit;
        if (deadline != UINT64_MAX) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            const std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 +
                                        static_cast<std::uint64_t>(now.tv_nsec) / 1000;
            const auto left = deadline <= nowUs ? std::chrono::microseconds::zero()
                                                : std::chrono::microseconds(std::min<std::uint64_t>(
                                                      deadline - nowUs, kLongestBusWait.count()));
            timeout = pollTimeout(left);
        }
        pollfd fds[2] = {{fd, static_cast<short>(events), 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return true;
        if (fds[1].revents & POLLIN) return false;
    }
}

bool LogindConnection::pause(std::chrono::milliseconds delay) {
    pollfd wake{wakeFd_, POLLIN, 0};
    return ::poll(&wake, 1, pollTimeout(delay)) == 0 || !(wake.revents & POLLIN);
}

}  // namespace platform::logind
