#include "CameraExtensionHost/tools/ToolSupport.h"

#include <atomic>
#include <csignal>
#include <stdexcept>
#include <thread>

#include "CameraExtensionHost/CMIOObjectAccess.h"

namespace ToolSupport {
namespace {
std::atomic<bool> stopping{false};
void requestStop(int) {
    stopping.store(true);
}
}  // namespace

std::string Options::text(const std::string& name, std::string fallback) const {
    auto found = values.find(name);
    return found == values.end() ? std::move(fallback) : found->second;
}

double Options::number(const std::string& name, double fallback) const {
    auto found = values.find(name);
    if (found == values.end()) return fallback;
    std::size_t used = 0;
    const double value = std::stod(found->second, &used);
    if (used != found->second.size()) throw std::invalid_argument("--" + name + " takes a number");
    return value;
}

Options parse(int argc, char** argv, const std::set<std::string>& valued) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.rfind("--", 0) != 0 || word == "-") {
            options.words.push_back(word);
            continue;
        }
        const std::string name = word.substr(2);
        if (valued.contains(name)) {
            if (i + 1 >= argc) throw std::invalid_argument(word + " takes a value");
            options.values[name] = argv[++i];
        } else {
            options.flags.insert(name);
        }
    }
    return options;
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
