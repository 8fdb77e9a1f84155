// Messages::ChangeAppMode: "changeAppMode" [int mode], made from a page's arguments (the mode's name
// as the first argument, letter case ignored; later arguments are ignored).
// Threading: renderer main thread only. Lifetime: shared (see Messages::Message).
#pragma once

#include <memory>

#include "Helper/messages/message.h"
#include "Platform/cef/CefV8.h"

namespace quolt::Messages {

class ChangeAppMode final : public Message {
 public:
  static constexpr const char* ID = "changeAppMode";
  // The message, or none with the reason in `error`.
  static std::shared_ptr<ChangeAppMode> Make(const CefV8ValueList& arguments, std::string& error);
  std::string GetId() const override { return ID; }

 private:
  ChangeAppMode() = default;
};

}  // namespace quolt::Messages
