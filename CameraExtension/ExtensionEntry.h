// The camera extension's entry: makes the one configuration and the provider source, publishes the
// provider through the installed service host and runs until the process is asked to stop (SIGINT or
// SIGTERM). main() only chooses the service host and calls run().
// Threading: blockStopSignals() first thing in main, before any thread exists, so that every thread
// inherits the blocked set and only waitForStopSignal() takes the signals.
// Lifetime: run() keeps the provider source (and with it the whole camera) until it returns.
#pragma once

#include <memory>

#include "CameraExtension/ProviderSource.h"

namespace ExtensionEntry {

void blockStopSignals();
// Waits until SIGINT or SIGTERM arrives and returns its number.
int waitForStopSignal();

// Makes the provider source for `configuration` and publishes its provider. Throws
// ProviderSource::StartFailure, or platform::PlatformError when no service host takes the provider.
std::shared_ptr<ProviderSource> start(
    std::shared_ptr<const CameraExtensionCommon::Configuration> configuration,
    DeviceSource::Options options = {});

// The whole program: start with the compiled-in configuration, wait for a stop signal, end. Returns the
// exit status (1 with the message on standard error when the camera could not start).
int run();

}  // namespace ExtensionEntry
