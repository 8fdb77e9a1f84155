#include "Platform/session/SessionSource.h"

#include <utility>

namespace platform::session {

std::optional<PlistValue> sessionDictionary(const logind::SessionProperties& properties) {
    if (!properties.active) return std::nullopt;
    PlistValue::Dictionary dictionary;
    dictionary.emplace(kSessionOnConsoleKey, PlistValue(*properties.active));
    if (properties.lockedHint)
        dictionary.emplace(kSessionScreenIsLockedKey, PlistValue(*properties.lockedHint));
    return std::optional<PlistValue>(std::in_place, std::move(dictionary));
}

SessionSource& SessionSource::shared() {
    static SessionSource* source = [] {
        auto* made = new SessionSource();  // lives as long as the process
        made->attachLogind({});            // without a system bus, no session is known
        return made;
    }();
    return *source;
}

SessionSource::~SessionSource() {
    detachLogind();
}

std::optional<PlistValue> SessionSource::copyCurrentDictionary() const {
    std::lock_guard lock(mutex_);
    return dictionary_;
}

void SessionSource::install(std::optional<PlistValue> dictionary) {
    std::lock_guard lock(mutex_);
    dictionary_ = std::move(dictionary);
}

bool SessionSource::attachLogind(const logind::LogindOptions& options, std::string* failure) {
    std::lock_guard attaching(logindMutex_);
    std::unique_ptr<logind::LogindConnection> previous = std::move(logind_);
    previous.reset();  // joined before the new one starts
    logind::LogindEvents events;
    events.sessionChanged = [this](const logind::SessionProperties& properties) { follow(properties); };
    events.prepareForShutdown = [this](bool starting) {
        if (starting) workspace_.post(Notification{kWorkspaceWillPowerOffNotification, this, {}});
    };
    // Changes heard before the first reading is taken wait for it (held back, not compared with an older
    // state), and are then followed against it; no lock is held while the bus is asked.
    {
        std::lock_guard lock(mutex_);
        attaching_ = true;
        heldBack_.reset();
    }
    logind_ = logind::LogindConnection::open(options, std::move(events), failure);
    const char* notice = nullptr;
    {
        std::lock_guard lock(mutex_);
        attaching_ = false;
        const auto heldBack = std::exchange(heldBack_, std::nullopt);
        if (!logind_) return false;
        const logind::SessionProperties properties = logind_->session();
        dictionary_ = sessionDictionary(properties);
        lastActive_ = properties.active;
        if (heldBack) notice = takeLocked(*heldBack);
    }
    if (notice) workspace_.post(Notification{notice, this, {}});
    return true;
}

void SessionSource::detachLogind() {
    std::unique_ptr<logind::LogindConnection> connection;
    {
        std::lock_guard attaching(logindMutex_);
        connection = std::move(logind_);
    }
    connection.reset();  // joins its thread outside the lock
}

void SessionSource::follow(const logind::SessionProperties& properties) {
    const char* notice = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (attaching_) {
            heldBack_ = properties;  // the latest is the whole set
            return;
        }
        notice = takeLocked(properties);
    }
    if (notice) workspace_.post(Notification{notice, this, {}});
}

const char* SessionSource::takeLocked(const logind::SessionProperties& properties) {
    dictionary_ = sessionDictionary(properties);
    const char* notice = nullptr;
    if (properties.active && properties.active != lastActive_) {
        notice = *properties.active ? kWorkspaceSessionDidBecomeActiveNotification
                                    : kWorkspaceSessionDidResignActiveNotification;
    }
    if (properties.active) lastActive_ = properties.active;
    return notice;
}

}  // namespace platform::session
