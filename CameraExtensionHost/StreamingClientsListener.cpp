#include "CameraExtensionHost/StreamingClientsListener.h"

#include "CameraExtensionCommon/Property.h"
#include "CameraExtensionHost/CMIOObjectAccess.h"

using CameraExtensionCommon::Property;

StreamingClientsListener::StreamingClientsListener(CMIOStreamID streamID, rt::Executor* queue,
                                                   Handler streamingClientsHandler) {
    if (!queue) {
        ownQueue_ = std::make_unique<rt::DispatchQueue>("StreamingClientsListener");
        queue = ownQueue_.get();
    }
    listener_ = PropertyListener::make(streamID, Property::streamingClients.selectorName());
    cancellable_ = listener_->reading().sink(
        *queue, [handler = std::move(streamingClientsHandler)](const PropertyListener::Reading& reading) {
            if (!reading.isValid) return;
            handler(parseStreamingClients(reading.value));
        });
}

LogListener::LogListener(CMIOStreamID streamID, Handler messageHandler)
    : queue_(std::make_unique<rt::DispatchQueue>("LogListener")) {
    listener_ = PropertyListener::make(streamID, Property::log.selectorName());
    cancellable_ = listener_->reading().sink(
        *queue_, [handler = std::move(messageHandler)](const PropertyListener::Reading& reading) {
            if (!reading.isValid || reading.isInitial) return;
            std::string_view rest = reading.value;
            while (true) {
                const auto end = rest.find(Property::logMessagesSeparator);
                handler(std::string(rest.substr(0, end)));
                if (end == std::string_view::npos) break;
                rest.remove_prefix(end + Property::logMessagesSeparator.size());
            }
        });
}
