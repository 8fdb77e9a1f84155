/*
 * Gives the command-line tools their shared handling of stop signals, camera lookup, error texts
 * and outage messages. A signal only sets a flag, which findCamera checks between attempts and
 * other loops can poll through stopRequested. The busy and outage messages need the socket
 * backend; with any other backend they fall back to a plain answer or to none.
 */
#include "CameraExtensionHost/tools/ToolSupport.h"

#include <atomic>
#include <csignal>
#include <thread>

#include "CameraExtensionHost/CMIOObjectAccess.h"
#include "CameraExtensionHost/Connector.h"
#include "Platform/cmio/socket/SocketHostBackend.h"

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
            // Only error cases that have a status are rewritten; the others keep their message.
            if constexpr (requires { errorCase.status; }) {
                // The status stands in the message and again in its user info: every place is replaced.
                const std::string number = std::to_string(errorCase.status);
                const std::string code = statusText(errorCase.status);
                // The search goes on after the inserted code, so it ends even if that code
                // contains the number itself.
                for (auto at = text.find(number); at != std::string::npos;
                     at = text.find(number, at + code.size()))
                    text.replace(at, number.size(), code);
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
    // With SIGPIPE ignored, writing to a closed pipe returns an error the tool can report, where
    // the default would end the process.
    std::signal(SIGPIPE, SIG_IGN);
}

bool stopRequested() {
    return stopping.load();
}

// Looks at least once, even with no wait, then about every 100ms. A device without the named
// stream counts as not found yet.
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

namespace {
// Null when the current backend is of another kind.
std::shared_ptr<CMIOSocketHostBackend> socketBackend() {
    return std::dynamic_pointer_cast<CMIOSocketHostBackend>(CMIOCurrentHostBackend());
}
}  // namespace

std::string noCamera() {
    const auto backend = socketBackend();
    if (backend && backend->anyCameraBusy())
        return "the camera is busy: every host it serves holds a started stream; try again later";
    return "no camera is running";
}

// Speaks only when the state changes, so repeated calls during one outage give a single message. A
// camera the backend has no state for counts as down.
std::optional<std::string> OutageWatch::check() {
    const auto backend = socketBackend();
    if (!backend) return std::nullopt;
    const auto state = backend->cameraState(object_);
    const bool down = !state || *state != cmiosocket::HostCamera::State::running;
    if (down == down_) return std::nullopt;
    down_ = down;
    return down ? "the camera went away; waiting for it to come back" : "the camera is back";
}

}  // namespace ToolSupport
