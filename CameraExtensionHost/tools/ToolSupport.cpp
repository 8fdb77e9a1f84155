#include "CameraExtensionHost/tools/ToolSupport.h"

#include <atomic>
#include <csignal>
#include <thread>

#include "CameraExtensionHost/CMIOObjectAccess.h"
#include "CameraExtensionHost/Connector.h"

namespace ToolSupport {
namespace {
std::atomic<bool> stopping{false};
void requestStop(int) {
    stopping.store(true);
}
}  // namespace

std::string describe(const std::exception& error) {
    const auto* failure = dynamic_cast<const Connector::Error*>(&error);
    if (!failure) return error.what();
    return std::visit(
        [&error](const auto& errorCase) {
            std::string text = error.what();
            if constexpr (requires { errorCase.status; }) {
                const std::string number = std::to_string(errorCase.status);
                if (const auto at = text.rfind(number); at != std::string::npos)
                    text.replace(at, number.size(), statusText(errorCase.status));
            }
            return text;
        },
        failure->value());
}

void handleStopSignals() {
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

bool stopRequested() {
    return stopping.load();
}

std::optional<Camera> findCamera(const platform::UUID& deviceUUID, const std::string& streamName,
                                 std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (const auto device = CMIODevice::deviceID(deviceUUID)) {
            if (const auto stream = CMIODevice::streamID(*device, streamName))
                return Camera{*device, *stream};
        }
        if (std::chrono::steady_clock::now() >= deadline || stopRequested()) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace ToolSupport
