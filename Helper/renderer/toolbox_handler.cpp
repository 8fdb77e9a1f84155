#include "Helper/renderer/toolbox_handler.h"

#include "Helper/common/v8_utility.h"
#include "Helper/messages/change_app_mode.h"

namespace quolt {

bool ToolboxHandler::Call(CefV8Call& call) {
  if (call.name() != ChangeAppModeFunctionName)
    return false;
  std::string error;
  if (const auto message = Messages::ChangeAppMode::Make(GetStringArgumentAtIndex(call, 0), error)) {
    // Nothing answers it: a message that does not leave was logged by the send, and the call goes on.
    static_cast<void>(SendProcessMessageToCurrentV8ContextBrowser(message->ToProcessMessage()));
  } else {
    call.exception() = error;
  }
  return true;
}

}  // namespace quolt
