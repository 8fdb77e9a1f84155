#include "Helper/renderer/toolbox_handler.h"

#include "Helper/common/v8_utility.h"
#include "Helper/messages/change_app_mode.h"

namespace quolt {

bool ToolboxHandler::Execute(const CefString& name,
                             CefRefPtr<CefV8Value> /*object*/,
                             const CefV8ValueList& arguments,
                             CefRefPtr<CefV8Value>& /*retval*/,
                             CefString& exception) {
  if (name != ChangeAppModeFunctionName)
    return false;
  std::string error;
  if (const auto message = Messages::ChangeAppMode::Make(arguments, error)) {
    // Nothing answers it: a message that does not leave was logged by the send, and the call goes on.
    static_cast<void>(SendProcessMessageToCurrentV8ContextBrowser(message->ToProcessMessage()));
  } else {
    exception = error;
  }
  return true;
}

}  // namespace quolt
