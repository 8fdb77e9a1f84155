/*
 * Routes a URL to one handler: a running receiver is asked first, and the registered executable is
 * started only when that yields 0.
 */
#include "Platform/workspace/Workspace.h"

#include "Platform/workspace/HandlerLaunch.h"

namespace platform::workspace {

bool open(std::string_view urlText) {
    const auto scheme = schemeOf(urlText);
    if (!scheme) return false;
    const std::string url(urlText);
    Delivery delivery = Delivery::unhandled;
    pid_t handler = handToReceiver(*scheme, url);
    if (handler != 0) {
        delivery = Delivery::socket;
    } else if (const auto executable = handlerFor(*scheme)) {
        handler = startHandler(*executable, url);
        if (handler != 0) delivery = Delivery::launched;
    }
    // Also reached when nobody took the URL; a text without a valid scheme returned earlier and
    // leaves no entry.
    recordOpen(url, *scheme, delivery, handler);
    return delivery != Delivery::unhandled;
}

}  // namespace platform::workspace
