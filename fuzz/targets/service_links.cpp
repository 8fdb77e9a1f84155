// The service's link set in the agent's configuration: every link decoded is an absolute http or https
// address with a host, and a decoded set encodes to JSON that decodes equal.
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "MenuBarApp/Configuration/ServiceApi.h"
#include "MenuBarApp/RemoteControl/DecodingError.h"
#include "fuzz/FuzzSupport.h"

namespace {

void checkLink(const std::optional<platform::Url>& url) {
    if (!url) return;
    const auto& scheme = url->scheme();
    fuzzing::check(scheme && (*scheme == "http" || *scheme == "https"), "a link is http or https");
    const auto host = url->host();
    fuzzing::check(host && !host->empty(), "a link names a host");
}

void checkProduct(const ServiceApiModel::ProductURLs& urls) {
    for (const auto* url : {&urls.camera, &urls.creator, &urls.stacks, &urls.screenRecorder, &urls.toolbox}) {
        checkLink(*url);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto json = nlohmann::json::parse(data, data + size, nullptr, false);
    if (json.is_discarded()) return 0;
    try {
        const auto links = ServiceApiModel::Links::decode(json);
        const auto& clients = links.webClientURLs;
        for (const auto* url :
             {&clients.defaultURL, &clients.production, &clients.beta, &clients.alpha, &clients.test}) {
            checkLink(*url);
        }
        for (const auto* urls :
             {&links.urls.test, &links.urls.alpha, &links.urls.beta, &links.urls.production}) {
            checkProduct(*urls);
        }
        fuzzing::check(ServiceApiModel::Links::decode(links.encode()) == links, "links read back");
    } catch (const DecodingError&) {
    }
    return 0;
}
