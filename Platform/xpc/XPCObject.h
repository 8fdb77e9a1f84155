// XPCExportedObject and XPCReplyBlock: the object one side of a connection exports, as a table of methods by
// selector, and the reply block handed to a method that takes one. The connection checks every incoming
// message against its exported interface before it looks the method up, so a method is only ever called
// with the arguments its protocol declares.
// Threading: implement() while building the object, before it is exported; methods are then called on the
// connection's queue. A reply block may be called from any thread, once; later calls are ignored.
// Lifetime: the connection holds its exported object until it is invalidated. A reply block that is dropped
// without being called answers the sender with an error, so the sender's error handler hears of it.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/foundation/PropertyList.h"

namespace platform {

class XPCReplyBlock {
  public:
    // Receives the reply values, or absent when the block was dropped without being called.
    using Sender = std::function<void(std::optional<std::vector<PlistValue>>)>;

    XPCReplyBlock() = default;
    explicit XPCReplyBlock(Sender sender) : state_(std::make_shared<State>(std::move(sender))) {}

    void operator()(std::vector<PlistValue> values = {}) const {
        if (state_ && !state_->called.exchange(true)) state_->sender(std::move(values));
    }
    explicit operator bool() const { return state_ != nullptr; }

  private:
    struct State {
        explicit State(Sender sender) : sender(std::move(sender)) {}
        ~State() {
            if (!called.exchange(true) && sender) sender(std::nullopt);
        }
        Sender sender;
        std::atomic<bool> called{false};
    };
    std::shared_ptr<State> state_;
};

class XPCExportedObject {
  public:
    using Method = std::function<void(std::vector<PlistValue> arguments, XPCReplyBlock reply)>;

    virtual ~XPCExportedObject() = default;

    void implement(std::string selector, Method method) { methods_[std::move(selector)] = std::move(method); }
    // The method for `selector`, or null when the object does not implement it.
    const Method* method(std::string_view selector) const {
        const auto found = methods_.find(selector);
        return found == methods_.end() ? nullptr : &found->second;
    }

  private:
    std::map<std::string, Method, std::less<>> methods_;
};

}  // namespace platform
