// Messages::ChangeAppMode: "changeAppMode" [int mode], made from a page's first argument read as a
// string (the mode's name, letter case ignored; later arguments are ignored).
// Threading: renderer main thread only. Lifetime: shared (see Messages::Message).
#pragma once

#include <memory>
#include <optional>

#include "Helper/messages/message.h"
#include "Platform/cef/CefV8.h"

namespace quolt::Messages {

class ChangeAppMode final : public Message {
 public:
  static constexpr const char* ID = "changeAppMode";
  // The message, or none with the reason in `error` (also when the argument was no string).
  static std::shared_ptr<ChangeAppMode> Make(const std::optional<CefString>& modeName, std::string& error);
  std::string GetId() const override { return ID; }

 private:
  ChangeAppMode() = default;
};

}  // namespace quolt::Messages
