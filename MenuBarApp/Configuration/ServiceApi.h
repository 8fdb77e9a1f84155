// The service's link catalogue (web-client addresses per release channel, and per channel the addresses
// of five web applications) with its JSON form, the errors reading it can raise, and the serialised
// holder of the catalogue. Nothing in the agent fetches the catalogue; this is the interface shared with
// the main application.
// Threading: the values are plain; ServiceApi is a serialised object (one call at a time on its executor).
// Lifetime: ServiceApi must outlive the tasks it hands out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Common/Error/BaseErrorWithAssociatedValues.h"
#include "MenuBarApp/RemoteControl/WebAppType.h"
#include "Platform/foundation/url/Url.h"
#include "Platform/runtime/SerialExecutor.h"
#include "Platform/runtime/Task.h"

namespace ServiceApiModel {

struct WebClientURLs {
    std::optional<platform::Url> defaultURL;  // "default"
    std::optional<platform::Url> production;
    std::optional<platform::Url> beta;
    std::optional<platform::Url> alpha;
    std::optional<platform::Url> test;
    bool operator==(const WebClientURLs&) const = default;
};

struct ProductURLs {
    std::optional<platform::Url> camera;
    std::optional<platform::Url> creator;
    std::optional<platform::Url> stacks;
    std::optional<platform::Url> screenRecorder;
    std::optional<platform::Url> toolbox;
    bool operator==(const ProductURLs&) const = default;
};

struct URLs {
    std::string defaultValue;  // "default"
    ProductURLs test;
    ProductURLs alpha;
    ProductURLs beta;
    ProductURLs production;
    bool operator==(const URLs&) const = default;
};

// Configuration::Service::API::Links.
struct Links {
    WebClientURLs webClientURLs;  // "webClientUrls"
    URLs urls;                    // "urls"
    bool operator==(const Links&) const = default;

    // Throws std::invalid_argument when a required key is missing or a value has the wrong type.
    static Links decode(const nlohmann::json& json);
    // Required fields always, optional ones only when present.
    nlohmann::json encode() const;
};

struct ErrorCases {
    struct unexpectedResponse {
        std::string text;
        bool operator==(const unexpectedResponse&) const = default;
    };
    struct serverError {
        std::int64_t code = 0;
        std::string text;
        bool operator==(const serverError&) const = default;
    };
    struct invalidJSONResponse {
        bool operator==(const invalidJSONResponse&) const = default;
    };
    struct valueIsInvalidForKey {
        std::string key;
        bool operator==(const valueIsInvalidForKey&) const = default;
    };
    struct valueIsMissingValueForDefaultKeyInValueForKey {
        std::string key;
        bool operator==(const valueIsMissingValueForDefaultKeyInValueForKey&) const = default;
    };
    struct resolvedURLStringIsMalformed {
        std::string urlString;
        bool operator==(const resolvedURLStringIsMalformed&) const = default;
    };
    struct urlForWebAppIsNotSupported {
        WebApp::WebAppType webApp;
        bool operator==(const urlForWebAppIsNotSupported&) const = default;
    };
    struct unknownURLsDefaultValue {
        std::string value;
        bool operator==(const unknownURLsDefaultValue&) const = default;
    };
    struct failedToFetchURLForWebApp {
        WebApp::WebAppType webApp;
        bool operator==(const failedToFetchURLForWebApp&) const = default;
    };
    struct failedToCreateURLComponents {
        std::string text;
        bool operator==(const failedToCreateURLComponents&) const = default;
    };
};

// Configuration::Service::API::Error: domain "Error", the code is the case's position in allCases().
class Error
    : public ErrorCases,
      public BaseErrorWithAssociatedValues<
          Error, ErrorCases::unexpectedResponse, ErrorCases::serverError, ErrorCases::invalidJSONResponse,
          ErrorCases::valueIsInvalidForKey, ErrorCases::valueIsMissingValueForDefaultKeyInValueForKey,
          ErrorCases::resolvedURLStringIsMalformed, ErrorCases::urlForWebAppIsNotSupported,
          ErrorCases::unknownURLsDefaultValue, ErrorCases::failedToFetchURLForWebApp,
          ErrorCases::failedToCreateURLComponents> {
  public:
    using BaseErrorWithAssociatedValues::BaseErrorWithAssociatedValues;

    static std::string domain() { return "Error"; }
    static std::vector<Error> allCases();

    static std::string message(const unexpectedResponse& e);
    static std::string message(const serverError& e);
    static std::string message(const invalidJSONResponse& e);
    static std::string message(const valueIsInvalidForKey& e);
    static std::string message(const valueIsMissingValueForDefaultKeyInValueForKey& e);
    static std::string message(const resolvedURLStringIsMalformed& e);
    static std::string message(const urlForWebAppIsNotSupported& e);
    static std::string message(const unknownURLsDefaultValue& e);
    static std::string message(const failedToFetchURLForWebApp& e);
    static std::string message(const failedToCreateURLComponents& e);
};

}  // namespace ServiceApiModel

// Configuration::Service::API: holds the catalogue once one is known.
class ServiceApi {
  public:
    using Links = ServiceApiModel::Links;
    using Error = ServiceApiModel::Error;

    rt::Task<std::optional<Links>> privateLinks();
    rt::Task<void> setPrivateLinks(std::optional<Links> links);

  private:
    std::optional<Links> privateLinks_;
    rt::SerialExecutor executor_{"Configuration.Service.API"};
};
