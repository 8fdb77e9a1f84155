// NotifyCourier: carries this process's posts to the observer sockets of the notify folder
// (DarwinNotifyCenter.h) without ever waiting on a receiver. A post goes at once to every receiver with room
// in its queue. A receiver whose queue is full keeps the posts it missed here, in posting order (at most
// kMaxHeldBytes for each, for at most kMaxHeldReceivers at once), and the courier's thread hands them over as
// the receiver makes room; one that takes nothing for kStallLimit loses what was held (reported) and starts
// afresh with the next post. A receiver that is gone (nobody bound to its socket any more) is skipped; its
// socket is removed when it has an observer socket's name (isObserverSocketName), else left alone. Each post
// leaves from a sending socket of its own, so what a stuck receiver still holds of earlier posts never
// uses up the room the next post needs for the others.
// Diagnostics (a skipped or failed receiver) go through rt diagnostics, at most one line per kind per
// kReportInterval, with the count held back.
// Threading: post() from any thread, one post at a time (a lock, so the posts of one thread keep their
// order); the courier's own thread hands over held posts under the same lock.
// Lifetime: the thread starts with the first held post and ends with the courier, whose destructor wakes
// and joins it; posts still held then are dropped.
#pragma once

#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/localsocket/FileDescriptor.h"
#include "Platform/localsocket/ThrottledReport.h"

namespace platform {

// Whether `fileName` is what a notify centre names its observer socket: "<pid>-<8 hex digits>.sock".
bool isObserverSocketName(std::string_view fileName);

class NotifyCourier {
  public:
    static constexpr std::size_t kMaxHeldBytes = 256 * 1024;
    static constexpr std::size_t kMaxHeldReceivers = 32;
    static constexpr std::chrono::seconds kStallLimit{5};
    static constexpr std::chrono::seconds kReportInterval{10};

    NotifyCourier();
    ~NotifyCourier();
    NotifyCourier(const NotifyCourier&) = delete;
    NotifyCourier& operator=(const NotifyCourier&) = delete;

    // Sends `name` to each socket of `receivers` (sockets of this user only). False when a receiver was
    // skipped: it failed, or its queue was full and no more could be held for it.
    bool post(std::string_view name, const std::vector<std::filesystem::path>& receivers);

  private:
    using Clock = std::chrono::steady_clock;
    struct Held {
        localsocket::FileDescriptor socket;  // connected to the receiver, so poll says when it has room
        std::deque<std::string> names;
        std::size_t bytes = 0;
        Clock::time_point progress;  // when it last took a post (or began to be held)
    };

    bool hold(const std::filesystem::path& receiver, std::string_view name);
    bool startHolding(const std::filesystem::path& receiver, std::string_view name);
    void handOver(const std::filesystem::path& receiver, Held& held);
    void gone(const std::filesystem::path& receiver);
    void failed(const std::filesystem::path& receiver);  // reports errno's failure
    void wake();
    void run();

    std::mutex mutex_;  // everything below
    std::map<std::filesystem::path, Held> held_;
    localsocket::FileDescriptor wake_;
    std::thread thread_;
    bool stopping_ = false;
    localsocket::ThrottledReport skippedLog_{kReportInterval};
    localsocket::ThrottledReport failedLog_{kReportInterval};
};

}  // namespace platform
