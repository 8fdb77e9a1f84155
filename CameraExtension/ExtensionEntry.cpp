/*
 * Runs the camera as a process: start() makes the provider source and publishes its provider, and
 * run() holds that source while its thread waits for a stop signal. The blocked set and the
 * awaited set come from one helper, so they cannot drift apart. A failed start that arrives as
 * StartFailure or PlatformError becomes a line on standard error and exit status 1.
 */
#include "CameraExtension/ExtensionEntry.h"

#include <signal.h>

#include <cstdio>

using CameraExtensionCommon::Configuration;

namespace ExtensionEntry {

namespace {
sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
}  // namespace

void blockStopSignals() {
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int waitForStopSignal() {
    const sigset_t set = stopSignals();
    int signal = 0;
    // sigwait returns an error number on failure and leaves no valid signal, so the wait is simply
    // repeated until it returns 0.
    while (sigwait(&set, &signal) != 0) {
    }
    return signal;
}

std::shared_ptr<ProviderSource> start(std::shared_ptr<const Configuration> configuration,
                                      DeviceSource::Options options) {
    auto providerSource = ProviderSource::make(std::move(configuration), nullptr, std::move(options));
    if (!providerSource->provider())
        throw ProviderSource::StartFailure("Terminating because provider is nil.");
    CMIOExtensionProvider::startService(providerSource->provider());
    return providerSource;
}

int run() {
    std::shared_ptr<ProviderSource> providerSource;
    try {
        providerSource = start(std::make_shared<VirtualCameraExtension::VoveveConfiguration>());
    } catch (const ProviderSource::StartFailure& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    } catch (const platform::PlatformError& error) {
        std::fprintf(stderr, "Failed starting camera extension service: %s\n",
                     error.localizedDescription().c_str());
        return 1;
    }
    waitForStopSignal();
    providerSource.reset();
    return 0;
}

}  // namespace ExtensionEntry
