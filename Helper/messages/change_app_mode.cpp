#include "Helper/messages/change_app_mode.h"

#include "Helper/common/titlebar.h"

namespace quolt::Messages {

std::shared_ptr<ChangeAppMode> ChangeAppMode::Make(const std::optional<CefString>& modeName, std::string& error) {
  if (!modeName) {
    error = "String expected as only parameter";
    return nullptr;
  }
  const std::optional<AppMode> mode = AppModeFromString(modeName->ToString());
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
