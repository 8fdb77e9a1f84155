#include "Helper/messages/change_app_mode.h"

#include "Helper/common/titlebar.h"

namespace quolt::Messages {

std::shared_ptr<ChangeAppMode> ChangeAppMode::Make(const CefV8ValueList& arguments, std::string& error) {
  if (arguments.empty() || !arguments[0] || !arguments[0]->IsString()) {
    error = "String expected as only parameter";
    return nullptr;
  }
  const std::optional<AppMode> mode = AppModeFromString(arguments[0]->GetStringValue().ToString());
  if (!mode) {
    error = "Invalid app mode string";
    return nullptr;
  }
  std::shared_ptr<ChangeAppMode> message(new ChangeAppMode);
  message->message_ = CefProcessMessage::Create(ID);
  message->message_->GetArgumentList()->SetInt(0, static_cast<int>(*mode));
  return message;
}

}  // namespace quolt::Messages
