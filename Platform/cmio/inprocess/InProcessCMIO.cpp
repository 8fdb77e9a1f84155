#include "Platform/cmio/inprocess/InProcessCMIO.h"

#include <algorithm>
#include <set>

#include "Platform/cmio/inprocess/InProcessHostSession.h"

std::shared_ptr<InProcessCMIO> InProcessCMIO::make() {
    return std::shared_ptr<InProcessCMIO>(new InProcessCMIO());
}

InProcessCMIO::~InProcessCMIO() = default;

void InProcessCMIO::publish(const std::shared_ptr<CMIOExtensionProvider>& provider) {
    if (!provider) return;
    provider->setLink(weak_from_this());
    std::lock_guard lock(mutex_);
    if (std::find(providers_.begin(), providers_.end(), provider) != providers_.end()) return;
    providers_.push_back(provider);
    notifyLocked(kCMIOObjectSystemObject, {kCMIOObjectPropertyOwnedObjects, kCMIOObjectPropertyScopeGlobal,
                                           kCMIOObjectPropertyElementMain});
}

void InProcessCMIO::withdraw(const std::shared_ptr<CMIOExtensionProvider>& provider) {
    std::lock_guard lock(mutex_);
    if (std::erase(providers_, provider) == 0) return;
    notifyLocked(kCMIOObjectSystemObject, {kCMIOObjectPropertyOwnedObjects, kCMIOObjectPropertyScopeGlobal,
                                           kCMIOObjectPropertyElementMain});
}

std::shared_ptr<CMIOHostBackend> InProcessCMIO::connectHost(std::int32_t pid) {
    std::uint64_t session;
    {
        std::lock_guard lock(mutex_);
        session = nextSession_++;
    }
    return std::make_shared<InProcessHostSession>(shared_from_this(), session, pid);
}

std::optional<InProcessCMIO::Target> InProcessCMIO::resolve(CMIOObjectID object) const {
    if (object == kCMIOObjectSystemObject) return Target{};
    std::vector<std::shared_ptr<CMIOExtensionProvider>> providers;
    {
        std::lock_guard lock(mutex_);
        providers = providers_;
    }
    for (const auto& provider : providers) {
        if (provider->objectID() == object) return Target{Target::Kind::provider, provider, nullptr, nullptr};
        for (const auto& device : provider->devices()) {
            if (device->objectID() == object) return Target{Target::Kind::device, provider, device, nullptr};
            for (const auto& stream : device->streams()) {
                if (stream->objectID() == object)
                    return Target{Target::Kind::stream, provider, device, stream};
            }
        }
    }
    return std::nullopt;
}

void InProcessCMIO::addRegistration(Registration registration) {
    std::lock_guard lock(mutex_);
    registrations_.push_back(std::move(registration));
}

bool InProcessCMIO::removeRegistration(std::uint64_t session, CMIOObjectID object,
                                       const CMIOObjectPropertyAddress& address, rt::Executor* queue,
                                       const CMIOObjectPropertyListenerBlock& block) {
    std::vector<Registration> removed;  // blocks are released outside the lock
    std::lock_guard lock(mutex_);
    auto found = std::find_if(registrations_.begin(), registrations_.end(), [&](const Registration& entry) {
        return entry.session == session && entry.object == object && entry.address == address &&
               entry.queue == queue && entry.block == block;
    });
    if (found == registrations_.end()) return false;
    removed.push_back(std::move(*found));
    registrations_.erase(found);
    return true;
}

void InProcessCMIO::removeRegistrations(std::uint64_t session) {
    std::vector<Registration> removed;
    std::lock_guard lock(mutex_);
    auto first = std::stable_partition(registrations_.begin(), registrations_.end(),
                                       [&](const Registration& entry) { return entry.session != session; });
    std::move(first, registrations_.end(), std::back_inserter(removed));
    registrations_.erase(first, registrations_.end());
}

std::optional<platform::PlistValue> InProcessCMIO::announcedValue(
    CMIOObjectID object, const CMIOExtensionProperty& property) const {
    std::lock_guard lock(mutex_);
    auto found = announced_.find({object, property.name});
    if (found == announced_.end()) return std::nullopt;
    return found->second;
}

void InProcessCMIO::forgetAnnouncedValue(CMIOObjectID object, const CMIOExtensionProperty& property) {
    std::lock_guard lock(mutex_);
    announced_.erase({object, property.name});
}

void InProcessCMIO::propertiesChanged(CMIOObjectID object, const CMIOExtensionPropertyStates& states) {
    std::lock_guard lock(mutex_);
    for (const auto& [property, state] : states) {
        const auto address = property.address();
        if (!address) continue;  // a standard property: no host selector carries it
        if (state.value) announced_[{object, property.name}] = *state.value;
        notifyLocked(object, *address);
    }
}

void InProcessCMIO::notifyLocked(CMIOObjectID object, const CMIOObjectPropertyAddress& address) {
    for (const auto& entry : registrations_) {
        if (entry.object != object || entry.address.mSelector != address.mSelector) continue;
        entry.queue->post([block = entry.block, address] { (*block)(1, &address); });
    }
}

void InProcessCMIO::scheduledOutputChanged(CMIOObjectID stream, const CMIOExtensionScheduledOutput& output) {
    std::lock_guard lock(mutex_);
    auto& outputs = scheduledOutputs_[stream];
    outputs.push_back(output);
    if (outputs.size() > 256) outputs.erase(outputs.begin());
}

std::vector<CMIOExtensionScheduledOutput> InProcessCMIO::scheduledOutputs(CMIOStreamID stream) const {
    std::lock_guard lock(mutex_);
    auto found = scheduledOutputs_.find(stream);
    return found == scheduledOutputs_.end() ? std::vector<CMIOExtensionScheduledOutput>{} : found->second;
}
