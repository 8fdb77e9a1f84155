#include "Platform/session/LogindConnection.h"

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

namespace platform::logind {
namespace {

constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr std::uint64_t kMethodCallTimeoutMicroseconds = 2'000'000;
// A PropertiesChanged signal is outside input: more entries than logind's session has are refused.
constexpr int kMaxChangedEntries = 256;

std::string errnoText(const char* what, int negativeErrno) {
    return std::string(what) + ": " + std::strerror(-negativeErrno);
}

void setFailure(std::string* failure, std::string text) {
    if (failure) *failure = std::move(text);
}

}  // namespace

struct LogindConnection::Bus {
    sd_bus* bus = nullptr;
    std::vector<sd_bus_slot*> slots;
    ~Bus() {
        for (sd_bus_slot* slot : slots) sd_bus_slot_unref(slot);
        if (bus) sd_bus_flush_close_unref(bus);
    }
};

// The sd-bus callbacks, friends of the connection.
struct LogindHandlers {
    static int prepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error*) {
        int starting = 0;
        if (sd_bus_message_read(message, "b", &starting) < 0) return 0;
        auto* self = static_cast<LogindConnection*>(userdata);
        if (self->events_.prepareForSleep) self->events_.prepareForSleep(starting != 0);
        return 0;
    }

    static int prepareForShutdown(sd_bus_message* message, void* userdata, sd_bus_error*) {
        int starting = 0;
        if (sd_bus_message_read(message, "b", &starting) < 0) return 0;
        auto* self = static_cast<LogindConnection*>(userdata);
        if (self->events_.prepareForShutdown) self->events_.prepareForShutdown(starting != 0);
        return 0;
    }

    // PropertiesChanged(s interface, a{sv} changed, as invalidated) of the session object.
    static int propertiesChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<LogindConnection*>(userdata);
        const char* interface = nullptr;
        if (sd_bus_message_read(message, "s", &interface) < 0 ||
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
    auto bus = std::make_unique<Bus>();
    int r = 0;
    if (options.busAddress.empty()) {
        r = sd_bus_open_system(&bus->bus);
        if (r < 0) {
            setFailure(failure, errnoText("cannot connect to the system bus", r));
            return nullptr;
        }
    } else {
        if ((r = sd_bus_new(&bus->bus)) < 0 ||
            (r = sd_bus_set_address(bus->bus, options.busAddress.c_str())) < 0 ||
            (r = sd_bus_set_bus_client(bus->bus, 1)) < 0 || (r = sd_bus_start(bus->bus)) < 0) {
            setFailure(failure, errnoText(("cannot connect to the bus at " + options.busAddress).c_str(), r));
            return nullptr;
        }
    }
    sd_bus_set_method_call_timeout(bus->bus, kMethodCallTimeoutMicroseconds);

    std::string sessionPath =
        options.sessionPath.empty() ? LogindHandlers::findSession(bus->bus) : options.sessionPath;
    if (!sessionPath.empty() && !sd_bus_object_path_is_valid(sessionPath.c_str())) sessionPath.clear();

    std::unique_ptr<LogindConnection> connection(
        new LogindConnection(std::move(bus), std::move(events), std::move(sessionPath)));
    sd_bus* raw = connection->bus_->bus;
    const auto addMatch = [&](const char* member, sd_bus_message_handler_t handler) {
        sd_bus_slot* slot = nullptr;
        const int added = sd_bus_match_signal(raw, &slot, kServiceName, kManagerPath, kManagerInterface,
                                              member, handler, connection.get());
        if (added >= 0) connection->bus_->slots.push_back(slot);
        return added;
    };
    if ((r = addMatch("PrepareForSleep", LogindHandlers::prepareForSleep)) < 0 ||
        (r = addMatch("PrepareForShutdown", LogindHandlers::prepareForShutdown)) < 0) {
        setFailure(failure, errnoText("the bus refused the login manager's signal match", r));
        return nullptr;
    }
    if (!connection->sessionPath_.empty()) {
        // The path is a valid object path (checked above), so it cannot break out of the quoted rule.
        const std::string rule = std::string("type='signal',sender='") + kServiceName + "',path='" +
                                 connection->sessionPath_ + "',interface='" + kPropertiesInterface +
                                 "',member='PropertiesChanged',arg0='" + kSessionInterface + "'";
        sd_bus_slot* slot = nullptr;
        if ((r = sd_bus_add_match(raw, &slot, rule.c_str(), LogindHandlers::propertiesChanged,
                                  connection.get())) < 0) {
            setFailure(failure, errnoText("the bus refused the session's property match", r));
            return nullptr;
        }
        connection->bus_->slots.push_back(slot);
        connection->session_.active = LogindHandlers::readBoolean(raw, connection->sessionPath_, "Active");
        connection->session_.lockedHint =
            LogindHandlers::readBoolean(raw, connection->sessionPath_, "LockedHint");
    }

    connection->wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (connection->wakeFd_ < 0) {
        setFailure(failure, errnoText("eventfd", -errno));
        return nullptr;
    }
    connection->thread_ = std::thread([self = connection.get()] { self->run(); });
    return connection;
}

LogindConnection::LogindConnection(std::unique_ptr<Bus> bus, LogindEvents events, std::string sessionPath)
    : bus_(std::move(bus)), events_(std::move(events)), sessionPath_(std::move(sessionPath)) {}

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

void LogindConnection::updateSession(const SessionProperties& changes, bool reread) {
    SessionProperties current = session();
    if (reread) {
        current.active = LogindHandlers::readBoolean(bus_->bus, sessionPath_, "Active");
        current.lockedHint = LogindHandlers::readBoolean(bus_->bus, sessionPath_, "LockedHint");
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
    sd_bus* bus = bus_->bus;
    for (;;) {
        int r = 0;
        while ((r = sd_bus_process(bus, nullptr)) > 0) {
        }
        if (r < 0) return;  // the bus went away; nothing more will come
        const int fd = sd_bus_get_fd(bus);
        const int events = sd_bus_get_events(bus);
        if (fd < 0 || events < 0) return;
        std::uint64_t deadline = UINT64_MAX;
        sd_bus_get_timeout(bus, &deadline);
        int timeoutMs = -1;
        if (deadline != UINT64_MAX) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            const std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 +
                                        static_cast<std::uint64_t>(now.tv_nsec) / 1000;
            timeoutMs =
                deadline <= nowUs
                    ? 0
                    : static_cast<int>(std::min<std::uint64_t>((deadline - nowUs) / 1000 + 1, 60'000));
        }
        pollfd fds[2] = {{fd, static_cast<short>(events), 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) return;
        if (fds[1].revents & POLLIN) return;
    }
}

}  // namespace platform::logind
