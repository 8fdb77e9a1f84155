/*
 * Routes events through the local monitors to a window, and keeps the process-wide system version
 * and class names that other code asks about. Windows are held as plain pointers, so each must be
 * entered with windowCreated and taken out with windowDestroyed before its memory goes. Monitors
 * are shared tokens, which lets a delivery under way outlast their removal from the list.
 */
#include "Platform/appkit/Application.h"

#include <algorithm>
#include <set>

#include "Platform/appkit/Window.h"

namespace platform {

struct LocalEventMonitor {
    NSEventMask mask;
    NSApplication::MonitorHandler handler;
    // Tells a delivery already working on its copy of the list that this monitor must no longer be
    // called.
    bool removed = false;
};

NSApplication& NSApplication::shared() {
    // Never deleted, so objects destroyed at process exit can still reach it.
    static NSApplication* application = new NSApplication();
    return *application;
}

EventMonitorToken NSApplication::addLocalMonitorForEventsMatchingMask(NSEventMask mask,
                                                                      MonitorHandler handler) {
    // A monitor that could never act is not stored; removeMonitor accepts the null token this
    // returns.
    if (mask == 0 || !handler) return nullptr;
    auto token = std::make_shared<LocalEventMonitor>(LocalEventMonitor{mask, std::move(handler)});
    monitors_.push_back(token);
    return token;
}

void NSApplication::removeMonitor(const EventMonitorToken& token) {
    if (!token) return;
    token->removed = true;
    std::erase(monitors_, token);
}

std::size_t NSApplication::localMonitorCount() const {
    return monitors_.size();
}

bool NSApplication::sendEvent(const NSEvent& original) {
    std::optional<NSEvent> event = original;
    // A copy: handlers may add and remove monitors while the event travels.
    const auto monitors = monitors_;
    for (const auto& monitor : monitors) {
        // The mask is tested against the event as the previous handler left it, so a changed type
        // can bring in or leave out later monitors.
        if (monitor->removed || (monitor->mask & eventMaskFor(event->type)) == 0) continue;
        event = monitor->handler(*event);
        if (!event) return false;
    }
    // The window is looked up after the monitors have run, so they can redirect the event or close
    // its window. A number that matches no living window ends in false; it does not fall back to
    // the key window.
    NSWindow* window = event->windowNumber != 0 ? windowWithNumber(event->windowNumber) : keyWindow_;
    if (window == nullptr) return false;
    window->sendEvent(*event);
    return true;
}

NSWindow* NSApplication::windowWithNumber(std::uint64_t number) const {
    for (auto* window : windows_) {
        if (window->windowNumber() == number) return window;
    }
    return nullptr;
}

void NSApplication::terminate() {
    ++terminateRequests_;
    if (terminationHandler_) terminationHandler_();
}

void NSApplication::windowCreated(NSWindow* window) {
    windows_.push_back(window);
}

void NSApplication::windowDestroyed(NSWindow* window) {
    std::erase(windows_, window);
    // Without this, a later event with window number 0 would go to a destroyed window.
    if (keyWindow_ == window) keyWindow_ = nullptr;
}

namespace {

NSOperatingSystemVersion& currentVersion() {
    static NSOperatingSystemVersion version{13, 0, 0};
    return version;
}

std::set<std::string>& classNames() {
    static std::set<std::string> names{
        "NSApplication", "NSView",  "NSWindow", "NSTextField",   "NSButton",      "NSBox",
        "NSImage",       "NSAlert", "NSScreen", "NSToolbarItem", "NSHostingView", "NSProgressIndicator"};
    return names;
}

}  // namespace

NSOperatingSystemVersion ProcessInfoSystem::operatingSystemVersion() {
    return currentVersion();
}

void ProcessInfoSystem::setOperatingSystemVersion(NSOperatingSystemVersion version) {
    currentVersion() = version;
}

bool ProcessInfoSystem::isOperatingSystemAtLeastVersion(NSOperatingSystemVersion version) {
    const auto& current = currentVersion();
    // The first part that differs decides: 13.0.0 is at least 12.6.5, because 13 exceeds 12 and
    // the minor versions are not compared. Equal versions answer true.
    if (current.majorVersion != version.majorVersion) return current.majorVersion > version.majorVersion;
    if (current.minorVersion != version.minorVersion) return current.minorVersion > version.minorVersion;
    return current.patchVersion >= version.patchVersion;
}

bool classExists(const std::string& name) {
    return classNames().contains(name);
}

void setClassExists(const std::string& name, bool exists) {
    if (exists) {
        classNames().insert(name);
    } else {
        classNames().erase(name);
    }
}

}  // namespace platform
