/*
 * Unpacks an exception pointer by rethrowing it and passes the result to the std::exception
 * overload with the caller's site; `failure` must not be null.
 */
#include "MenuBarApp/RemoteControl/AgentLog.h"

#include <stdexcept>

namespace agentlog {

void error(std::exception_ptr failure, std::string prefix, LogLevel level, CallSite site) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& caught) {
        error(caught, std::move(prefix), level, site);
    } catch (...) {
        error(std::runtime_error("unknown error"), std::move(prefix), level, site);
    }
}

}  // namespace agentlog
