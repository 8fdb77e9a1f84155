// StreamSource and StreamSink: the sources of the camera's two streams. The source stream (what viewers
// read) advertises the one format, answers the active format index, the frame duration and the custom
// properties of Properties.def ('scpi' the viewing processes, 'logg' the log line last taken, 'dgrp' the
// grace period in effect), passes starts, stops and grace periods to its delegate and announces every change
// of its clients. The sink stream (what the producer feeds) advertises the format and its buffer properties
// and tells its delegate which client started or stopped it. Threading: the platform calls both on the
// provider's queue; the client set and its announcement are guarded (clients change on the provider's queue,
// readers may be anywhere). Lifetime: owned by the device source, which is their delegate (held weakly); each
// keeps its platform stream for its lifetime.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "CameraExtension/CameraFormat.h"
#include "CameraExtension/StreamLogger.h"
#include "CameraExtensionCommon/Property.h"
#include "Common/Error/BaseError.h"
#include "Platform/cmio/extension/ExtensionDevice.h"

class StreamSourceDelegate {
  public:
    virtual ~StreamSourceDelegate() = default;
    virtual void startStreamingSource() = 0;
    virtual void stopStreamingSource() = 0;
    // Seconds in a double: a host may send any number, fractions, infinities and NaN included.
    using Seconds = std::chrono::duration<double>;
    // Applies the period and returns the one in effect afterwards.
    virtual Seconds setDisconnectGracePeriod(Seconds period) = 0;
    virtual std::shared_ptr<StreamLogger> streamLogger() = 0;
};

class StreamSinkDelegate {
  public:
    virtual ~StreamSinkDelegate() = default;
    virtual void startStreamingSink(const CMIOExtensionClientRef& client) = 0;
    // `client` is the client that stopped the sink.
    virtual void stopStreamingSink(const CMIOExtensionClientRef& client) = 0;
};

enum class StreamErrorCase {
    noDelegateToStartStream = 1,
    noDelegateToStopStream = 2,
    noClientToStartStream = 3,
    noDelegateToApplyProperties = 4,
    invalidDisconnectGracePeriod = 5,
};

class StreamSourceError : public BaseErrorEnum<StreamSourceError, StreamErrorCase> {
  public:
    using BaseErrorEnum::BaseErrorEnum;
    static std::string domain() { return "CameraExtension.StreamSource"; }
    static std::string message(Case errorCase);
};

class StreamSinkError : public BaseErrorEnum<StreamSinkError, StreamErrorCase> {
  public:
    using BaseErrorEnum::BaseErrorEnum;
    static std::string domain() { return "CameraExtension.StreamSink"; }
    static std::string message(Case errorCase) { return StreamSourceError::message(errorCase); }
};

class StreamSource final : public CMIOExtensionStreamSource,
                           public std::enable_shared_from_this<StreamSource> {
  public:
    // Throws ConfigurationError or the platform's error from adding the stream.
    static std::shared_ptr<StreamSource> make(const std::shared_ptr<CMIOExtensionDevice>& device,
                                              const CameraExtensionCommon::Configuration& configuration,
                                              std::weak_ptr<StreamSourceDelegate> delegate);

    const std::shared_ptr<CMIOExtensionStream>& stream() const { return stream_; }
    std::vector<CMIOExtensionClientRef> streamingClients() const;
    void addLogEntry(const std::string& message);

    std::vector<CMIOExtensionStreamFormat> formats() override { return {streamFormat_}; }
    std::set<CMIOExtensionProperty> availableProperties() override;
    CMIOExtensionStreamProperties streamProperties(
        const std::set<CMIOExtensionProperty>& properties) override;
    void setStreamProperties(const CMIOExtensionStreamProperties& properties) override;
    bool authorizedToStartStream(const CMIOExtensionClientRef&) override { return true; }
    void startStream() override;
    void stopStream() override;

  private:
    StreamSource(CMIOExtensionStreamFormat format, CMTime frameDuration,
                 std::weak_ptr<StreamSourceDelegate> delegate);
    void clientsChanged(const std::vector<CMIOExtensionClientRef>& clients);
    std::string streamingClientsPropertyString() const;

    // The custom properties (Streams.cpp): each row's value, read with mutex_ held, and what a host's write
    // does, given the delegate.
    struct PropertyAccess;
    static const PropertyAccess& propertyAccess(CameraExtensionCommon::Property property);
    platform::PlistValue streamingClientsValue() const;
    platform::PlistValue logValue() const;
    platform::PlistValue disconnectGracePeriodValue() const;
    void logWritten(const CMIOExtensionPropertyState& state, StreamSourceDelegate& delegate);
    void disconnectGracePeriodWritten(const CMIOExtensionPropertyState& state,
                                      StreamSourceDelegate& delegate);

    std::shared_ptr<CMIOExtensionStream> stream_;
    const std::weak_ptr<StreamSourceDelegate> delegate_;
    const CMIOExtensionStreamFormat streamFormat_;
    const CMTime frameDuration_;
    mutable std::mutex mutex_;  // guards the fields below
    std::vector<CMIOExtensionClientRef> streamingClients_;
    std::string log_;
    platform::PlistValue disconnectGracePeriod_{std::int64_t{0}};
    std::mutex announceMutex_;  // keeps client announcements in order
    platform::Cancellable streamingClientsObserver_;
};

class StreamSink final : public CMIOExtensionStreamSource {
  public:
    static std::shared_ptr<StreamSink> make(const std::shared_ptr<CMIOExtensionDevice>& device,
                                            const CameraExtensionCommon::Configuration& configuration,
                                            std::weak_ptr<StreamSinkDelegate> delegate);

    const std::shared_ptr<CMIOExtensionStream>& stream() const { return stream_; }
    CMIOExtensionClientRef client() const;

    std::vector<CMIOExtensionStreamFormat> formats() override { return {streamFormat_}; }
    std::set<CMIOExtensionProperty> availableProperties() override;
    CMIOExtensionStreamProperties streamProperties(
        const std::set<CMIOExtensionProperty>& properties) override;
    void setStreamProperties(const CMIOExtensionStreamProperties&) override {}
    bool authorizedToStartStream(const CMIOExtensionClientRef& client) override;
    void startStream() override;
    void stopStream() override;
    void clientStartsStream(const CMIOExtensionClientRef& client) override;
    void clientStopsStream(const CMIOExtensionClientRef& client) override;

  private:
    StreamSink(CMIOExtensionStreamFormat format, CMTime frameDuration,
               std::weak_ptr<StreamSinkDelegate> delegate)
        : delegate_(std::move(delegate)), streamFormat_(std::move(format)), frameDuration_(frameDuration) {}

    std::shared_ptr<CMIOExtensionStream> stream_;
    const std::weak_ptr<StreamSinkDelegate> delegate_;
    const CMIOExtensionStreamFormat streamFormat_;
    const CMTime frameDuration_;
    mutable std::mutex mutex_;
    CMIOExtensionClientRef client_;
};
