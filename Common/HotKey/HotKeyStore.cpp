#include "Common/HotKey/HotKeyStore.h"

#include "Common/HotKey/HotKeyCodingError.h"
#include "Platform/foundation/notifications/DarwinNotifyCenter.h"

namespace {

std::string registrationsKey() {
    return std::string(HotKeyStore::userDefaultsKey);
}

std::optional<HotKeyRegistrationList> decoded(const std::optional<platform::PlistValue>& value) {
    if (!value || !value->asBytes()) return std::nullopt;
    const auto& bytes = *value->asBytes();
    try {
        return HotKeyRegistrations::decode(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const HotKeyCodingError&) {
        return std::nullopt;
    }
}

void post(std::string_view name) {
    platform::DarwinNotifyCenter::shared().postNotification(name);
}

}  // namespace

platform::UserDefaults HotKeyStore::sharedUserDefaults() {
    if (auto suite = platform::UserDefaults::suite(appGroupIdentifier)) return *suite;
    return platform::UserDefaults::standard();
}

HotKeyRegistrationList HotKeyStore::getRegistrations() {
    const auto shared = sharedUserDefaults();
    const auto stored = shared.object(registrationsKey());
    if (stored) {
        if (auto list = decoded(stored)) return *list;
        return HotKeyRegistrations::defaultList();  // unreadable here, perhaps readable by a newer version:
                                                    // kept
    }
    const auto standard = platform::UserDefaults::standard();
    const auto legacy = standard.object(registrationsKey());
    if (auto list = decoded(legacy)) {
        shared.set(registrationsKey(), *legacy);
        standard.removeObject(registrationsKey());
        return *list;
    }
    return HotKeyRegistrations::defaultList();
}

void HotKeyStore::setRegistrations(const HotKeyRegistrationList& registrations) {
    const auto encoded = HotKeyRegistrations::encode(registrations);
    if (!encoded) return;
    const auto shared = sharedUserDefaults();
    shared.set(registrationsKey(), platform::PlistValue::Bytes(encoded->begin(), encoded->end()));
    shared.synchronize();
    post(changedNotificationName);
}

bool HotKeyStore::showsMenuBarIcon() {
    const auto value = sharedUserDefaults().object(std::string(showsMenuBarIconKey));
    if (!value) return true;
    if (const auto* flag = value->asBool()) return *flag;
    if (const auto number = value->asNumber(); number && (*number == 0 || *number == 1)) return *number == 1;
    return true;
}

void HotKeyStore::setShowsMenuBarIcon(bool value) {
    const auto shared = sharedUserDefaults();
    shared.set(std::string(showsMenuBarIconKey), value);
    shared.synchronize();
    post(menuBarIconVisibilityChangedNotificationName);
}

void HotKeyStore::migrateAutoLaunchSettingsIfNeeded() {
    const auto shared = sharedUserDefaults();
    const auto standard = platform::UserDefaults::standard();
    for (const std::string_view key : {autoLaunchVistrelKey, autoLaunchModeKey}) {
        const std::string name(key);
        if (shared.object(name)) continue;
        if (auto value = standard.object(name)) {
            shared.set(name, std::move(*value));
            standard.removeObject(name);
        }
    }
}

void HotKeyStore::suspendListening() {
    post(suspendListeningNotificationName);
}

void HotKeyStore::resumeListening() {
    post(resumeListeningNotificationName);
}
