/*
 * Creates the concrete handlers behind the group interfaces, except the window-properties one, for
 * which it supplies only a factory because that handler needs an initial state that arrives later.
 */
#include "Helper/renderer/window_function_groups.h"

#include "Helper/renderer/functions/child_window_handler.h"
#include "Helper/renderer/functions/js_callback_handler.h"
#include "Helper/renderer/functions/mini_remote_handler.h"
#include "Helper/renderer/functions/screen_share_handler.h"
#include "Helper/renderer/functions/window_properties_handler.h"

namespace quolt {

WindowFunctionGroups MakeWindowFunctionGroups() {
  WindowFunctionGroups groups;
  groups.screenShare = new ScreenShareHandler;
  groups.bridge = new JSCallbackHandler;
  groups.miniRemote = new MiniRemoteHandler;
  groups.childWindows = new ChildWindowHandler;
  // Captures nothing, so the factory stays usable after this function has returned.
  groups.makeWindowProperties = [](CefRefPtr<CefDictionaryValue> initialState) {
    return CefRefPtr<WindowPropertiesFunctions>(new WindowPropertiesHandler(std::move(initialState)));
  };
  return groups;
}

}  // namespace quolt
