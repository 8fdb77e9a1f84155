// Messages::Message: one renderer-to-browser message built from a page call; it holds the process
// message and hands out fresh copies ready to send.
// Threading: renderer main thread only. Lifetime: shared by whoever made it and whoever it was given to.
#pragma once

#include <string>

#include "Platform/cef/CefProcessMessage.h"

namespace quolt::Messages {

class Message {
 public:
  virtual ~Message() = default;
  virtual std::string GetId() const = 0;
  // A copy of the held message; none when none is held.
  CefRefPtr<CefProcessMessage> ToProcessMessage() const { return message_ ? message_->Copy() : nullptr; }

 protected:
  Message() = default;
  CefRefPtr<CefProcessMessage> message_;
};

}  // namespace quolt::Messages
