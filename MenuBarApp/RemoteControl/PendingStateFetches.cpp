/*
 * Waiting fetches sit in a map under rising ids, so the first entry is the one that has waited
 * longest. add and failAll take fetches out under the mutex and end them after releasing it.
 */
#include "MenuBarApp/RemoteControl/PendingStateFetches.h"

#include "Common/XPC/MachServiceXPCService.h"

void PendingStateFetches::Fetch::resume(Bytes data) {
    // exchange returns the old flag, so racing endings see false just once and the continuation is
    // resumed a single time.
    if (!done_.exchange(true)) continuation_.resume(std::move(data));
}

void PendingStateFetches::Fetch::fail() {
    if (!done_.exchange(true))
        continuation_.resumeThrowing(
            MachServiceXPCService::Error(MachServiceXPCService::ErrorCase::proxyIsUnavailable));
}

void PendingStateFetches::Fetch::supersede() {
    if (!done_.exchange(true)) continuation_.resumeThrowing(Superseded());
}

std::pair<std::uint64_t, std::shared_ptr<PendingStateFetches::Fetch>> PendingStateFetches::add(
    rt::CheckedContinuation<Bytes> continuation) {
    auto fetch = std::make_shared<Fetch>(std::move(continuation));
    std::uint64_t id = 0;
    std::shared_ptr<Fetch> oldest;
    {
        std::lock_guard lock(mutex_);
        id = next_++;
        fetches_.emplace(id, fetch);
        // With a maximum of 4 and ids 1 to 4 kept, adding 5 makes the size 5 and drops id 1.
        if (fetches_.size() > maximum_) {
            oldest = std::move(fetches_.begin()->second);
            fetches_.erase(fetches_.begin());
        }
    }
    if (oldest) oldest->supersede();
    return {id, std::move(fetch)};
}

void PendingStateFetches::remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    fetches_.erase(id);
}

void PendingStateFetches::failAll() {
    std::map<std::uint64_t, std::shared_ptr<Fetch>> ended;
    {
        std::lock_guard lock(mutex_);
        ended.swap(fetches_);
    }
    for (auto& [id, fetch] : ended) fetch->fail();
}
