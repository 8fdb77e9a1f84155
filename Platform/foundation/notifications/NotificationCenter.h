// NotificationCenter: the in-process notification centre of the platform. Posting a notification hands
// it to every observer of its name, each by a job posted to the observer's executor, in posting order
// per executor. An observation lasts as long as its Cancellable token.
// Threading: every member may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/foundation/PropertyList.h"
#include "Platform/foundation/publisher/Cancellable.h"
#include "Platform/runtime/Executor.h"

namespace platform {

struct Notification {
    std::string name;
    const void* object = nullptr;  // the sender, compared by identity only
    PlistValue::Dictionary userInfo;
};

class NotificationCenter {
  public:
    using Handler = std::function<void(const Notification&)>;

    NotificationCenter();
    static NotificationCenter& defaultCenter();

    // Observes notifications named `name` from any sender; `handler` runs on `executor`, which must outlive
    // the token.
    [[nodiscard]] Cancellable addObserver(std::string name, rt::Executor& executor, Handler handler);
    void post(Notification notification);
    // As post, except that observers whose executor is the posting thread's (the one running the current
    // job, or a run loop this thread drains) run before this returns: the platform's synchronous post on
    // the main thread.
    void postSynchronously(Notification notification);

  private:
    void deliver(Notification notification, bool inlineOnCurrent);
    struct Observer;
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform
