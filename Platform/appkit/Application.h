// NSApplication: the application object as far as the window system's events, alerts and termination go.
// sendEvent hands an event first to the local event monitors whose mask matches (in the order they were
// added; a monitor that answers no event swallows it, one that answers an event passes that one on), then
// to the event's window (the key window when the event names none). terminate records the request and runs
// the termination handler a program or test installed.
// Also the run-time facts the window system answers: the operating system's version (settable, 13.0.0 until
// set) and whether a class of a given name exists (the stand-in's own classes; tests add and remove names).
// Threading: main thread only (the key-event source posts to the main executor).
// Lifetime: one per process, made on first use, never destroyed. A monitor token removes nothing once
// removed; a monitor added during an event's delivery sees the next event.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/appkit/Color.h"
#include "Platform/appkit/Event.h"

namespace platform {

class NSWindow;

struct NSOperatingSystemVersion {
    std::int64_t majorVersion = 0;
    std::int64_t minorVersion = 0;
    std::int64_t patchVersion = 0;
};

// A local monitor's token.
struct LocalEventMonitor;
using EventMonitorToken = std::shared_ptr<LocalEventMonitor>;

class NSApplication {
  public:
    static NSApplication& shared();

    // Local event monitors. The handler answers the event to pass on, or none to swallow it.
    using MonitorHandler = std::function<std::optional<NSEvent>(const NSEvent&)>;
    EventMonitorToken addLocalMonitorForEventsMatchingMask(NSEventMask mask, MonitorHandler handler);
    void removeMonitor(const EventMonitorToken& token);
    std::size_t localMonitorCount() const;

    // Delivers `event`; answers whether it reached a window (false when swallowed or no window took it).
    bool sendEvent(const NSEvent& event);

    NSWindow* keyWindow() const { return keyWindow_; }
    void setKeyWindow(NSWindow* window) { keyWindow_ = window; }
    // The window with that number among those alive, or null.
    NSWindow* windowWithNumber(std::uint64_t number) const;

    const NSAppearance& effectiveAppearance() const { return appearance_; }
    void setAppearance(NSAppearance appearance) { appearance_ = std::move(appearance); }

    void terminate();
    int terminateRequests() const { return terminateRequests_; }
    void setTerminationHandler(std::function<void()> handler) { terminationHandler_ = std::move(handler); }

    // Internal: windows register while they live.
    void windowCreated(NSWindow* window);
    void windowDestroyed(NSWindow* window);

  private:
    NSApplication() = default;

    std::vector<EventMonitorToken> monitors_;
    NSWindow* keyWindow_ = nullptr;
    std::vector<NSWindow*> windows_;
    NSAppearance appearance_{kAppearanceNameAqua};
    int terminateRequests_ = 0;
    std::function<void()> terminationHandler_;
};

// Posted on the default notification centre (NotificationCenter.h), with the application object as the
// sender, when the application stops or starts being the active one.
inline constexpr char kNSApplicationDidResignActiveNotification[] =
    "NSApplicationDidResignActiveNotification";
inline constexpr char kNSApplicationDidBecomeActiveNotification[] =
    "NSApplicationDidBecomeActiveNotification";

namespace ProcessInfoSystem {
NSOperatingSystemVersion operatingSystemVersion();
void setOperatingSystemVersion(NSOperatingSystemVersion version);
bool isOperatingSystemAtLeastVersion(NSOperatingSystemVersion version);

// Presents `version` for as long as it lives, then the version before (tests of other systems' roads).
class ScopedOperatingSystemVersion {
  public:
    explicit ScopedOperatingSystemVersion(NSOperatingSystemVersion version)
        : previous_(operatingSystemVersion()) {
        setOperatingSystemVersion(version);
    }
    ~ScopedOperatingSystemVersion() { setOperatingSystemVersion(previous_); }
    ScopedOperatingSystemVersion(const ScopedOperatingSystemVersion&) = delete;
    ScopedOperatingSystemVersion& operator=(const ScopedOperatingSystemVersion&) = delete;

  private:
    NSOperatingSystemVersion previous_;
};
}  // namespace ProcessInfoSystem

// Whether a class of that name exists at run time (NSClassFromString).
bool classExists(const std::string& name);
// Adds or removes a class name (tests stand in for other systems' classes).
void setClassExists(const std::string& name, bool exists);

}  // namespace platform
