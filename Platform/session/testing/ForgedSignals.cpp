/*
 * Connects to a test's bus as a separate client and sends login manager signals to the other
 * clients there, one by one. The bus daemon is asked for its names, the forger's own and the real
 * owner's are left out, and each remaining client gets three signals addressed to its unique name.
 */
#include "Platform/session/testing/ForgedSignals.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Platform/session/BusNames.h"
#include "Platform/session/LogindConnection.h"
#include "Platform/session/testing/FakeLogind.h"

namespace platform::session::testing {
namespace {

// Flushes before closing, so signals still queued are written out even when the scope ends early.
struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};

// Every unique name on the bus but `own` and `spared`.
std::vector<std::string> otherClients(sd_bus* bus, const std::string& own, const std::string& spared) {
    std::vector<std::string> clients;
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, which is a C compound literal
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ListNames", &error, &reply, "") >= 0) {
        char** names = nullptr;
        if (sd_bus_message_read_strv(reply, &names) >= 0 && names) {
            for (char** name = names; *name; ++name) {
                // Unique names begin with a colon. Well-known names are passed over, so a client
                // that owns one is not addressed a second time.
                if ((*name)[0] == ':' && own != *name && spared != *name) clients.emplace_back(*name);
                // sd_bus_message_read_strv gives the caller both the strings and the array, so a
                // skipped name is freed too.
                std::free(*name);
            }
            std::free(names);
        }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return clients;
}

// Builds and sends one addressed signal; append fills in the body. Each step runs only if the one
// before succeeded, and the first negative errno is the result.
int sendTo(sd_bus* bus, const std::string& destination, const char* path, const char* interface,
           const char* member, const auto& append) {
    sd_bus_message* message = nullptr;
    int r = sd_bus_message_new_signal(bus, &message, path, interface, member);
    if (r >= 0) r = sd_bus_message_set_destination(message, destination.c_str());
    if (r >= 0) r = append(message);
    if (r >= 0) r = sd_bus_send(bus, message, nullptr);
    sd_bus_message_unref(message);
    return r;
}

}  // namespace

bool sendForgedSignals(const std::string& busAddress, std::string* failure) {
    sd_bus* raw = nullptr;
    int r = 0;
    if ((r = sd_bus_new(&raw)) < 0 || (r = sd_bus_set_address(raw, busAddress.c_str())) < 0 ||
        (r = sd_bus_set_bus_client(raw, 1)) < 0 || (r = sd_bus_start(raw)) < 0) {
        if (raw) sd_bus_unref(raw);
        if (failure) *failure = std::string("the forger cannot connect: ") + std::strerror(-r);
        return false;
    }
    std::unique_ptr<sd_bus, BusCloser> bus(raw);
    const char* own = nullptr;
    sd_bus_get_unique_name(raw, &own);
    for (const std::string& client :
         otherClients(raw, own ? own : "", logind::busNameOwner(raw, logind::kServiceName))) {
        // Makes the body writer for a signal that carries a single Boolean.
        const auto flag = [](int value) {
            return [value](sd_bus_message* m) { return sd_bus_message_append(m, "b", value); };
        };
        sendTo(raw, client, logind::kManagerPath, logind::kManagerInterface, "PrepareForSleep", flag(1));
        sendTo(raw, client, logind::kManagerPath, logind::kManagerInterface, "PrepareForShutdown", flag(1));
        sendTo(raw, client, kFakeSessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
               [](sd_bus_message* m) {
                   // The body reads as the interface name, a dictionary of 2 entries (Active is
                   // false, LockedHint is true) and an array of 0 invalidated names.
                   return sd_bus_message_append(m, "sa{sv}as", logind::kSessionInterface, 2, "Active", "b", 0,
                                                "LockedHint", "b", 1, 0);
               });
    }
    sd_bus_flush(raw);
    return true;
}

}  // namespace platform::session::testing
