#include "MenuBarApp/Configuration/ServiceApi.h"

#include "MenuBarApp/RemoteControl/DecodingError.h"

namespace ServiceApiModel {
namespace {

using json = nlohmann::json;

std::string joined(const std::string& path, const char* key) {
    return path.empty() ? std::string(key) : path + "." + key;
}

// The value under `key` of the object at `path` (keyNotFound when absent; typeMismatch when the value at
// `path` is no object).
const json& required(const json& object, const std::string& path, const char* key) {
    if (!object.is_object())
        throw DecodingError(DecodingError::Case::typeMismatch, path, "Expected to decode a dictionary.");
    if (!object.contains(key))
        throw DecodingError(DecodingError::Case::keyNotFound, path,
                            std::string("No value associated with key \"") + key + "\".");
    return object.at(key);
}

std::optional<platform::Url> optionalUrl(const json& object, const std::string& path, const char* key) {
    if (!object.contains(key) || object.at(key).is_null()) return std::nullopt;
    const auto& value = object.at(key);
    if (!value.is_string())
        throw DecodingError(DecodingError::Case::typeMismatch, joined(path, key),
                            "Expected to decode a URL string.");
    auto url = platform::Url::parse(value.get<std::string>());
    if (!url)
        throw DecodingError(DecodingError::Case::dataCorrupted, joined(path, key), "Invalid URL string.");
    // The links are opened as web pages: a relative one, one of another scheme or one without a host would
    // open something else.
    const auto& scheme = url->scheme();
    const auto host = url->host();
    if (!scheme || (*scheme != "http" && *scheme != "https") || !host || host->empty())
        throw DecodingError(DecodingError::Case::dataCorrupted, joined(path, key),
                            "Expected an absolute http or https URL.");
    return url;
}

void putUrl(json& object, const char* key, const std::optional<platform::Url>& url) {
    if (url) object[key] = url->absoluteString();
}

ProductURLs decodeProduct(const json& urls, const char* channel) {
    const std::string path = joined("urls", channel);
    const json& object = required(urls, "urls", channel);
    if (!object.is_object())
        throw DecodingError(DecodingError::Case::typeMismatch, path, "Expected to decode a dictionary.");
    return {optionalUrl(object, path, "camera"), optionalUrl(object, path, "creator"),
            optionalUrl(object, path, "stacks"), optionalUrl(object, path, "screenRecorder"),
            optionalUrl(object, path, "toolbox")};
}

json encodeProduct(const ProductURLs& urls) {
    json object = json::object();
    putUrl(object, "camera", urls.camera);
    putUrl(object, "creator", urls.creator);
    putUrl(object, "stacks", urls.stacks);
    putUrl(object, "screenRecorder", urls.screenRecorder);
    putUrl(object, "toolbox", urls.toolbox);
    return object;
}

}  // namespace

Links Links::decode(const json& object) {
    const json& clients = required(object, "", "webClientUrls");
    if (!clients.is_object())
        throw DecodingError(DecodingError::Case::typeMismatch, "webClientUrls",
                            "Expected to decode a dictionary.");
    const json& urls = required(object, "", "urls");
    const json& defaultValue = required(urls, "urls", "default");
    if (!defaultValue.is_string())
        throw DecodingError(DecodingError::Case::typeMismatch, "urls.default",
                            "Expected to decode a string.");
    Links links;
    links.webClientURLs = {
        optionalUrl(clients, "webClientUrls", "default"), optionalUrl(clients, "webClientUrls", "production"),
        optionalUrl(clients, "webClientUrls", "beta"), optionalUrl(clients, "webClientUrls", "alpha"),
        optionalUrl(clients, "webClientUrls", "test")};
    links.urls.defaultValue = defaultValue.get<std::string>();
    links.urls.test = decodeProduct(urls, "test");
    links.urls.alpha = decodeProduct(urls, "alpha");
    links.urls.beta = decodeProduct(urls, "beta");
    links.urls.production = decodeProduct(urls, "production");
    return links;
}

json Links::encode() const {
    json clients = json::object();
    putUrl(clients, "default", webClientURLs.defaultURL);
    putUrl(clients, "production", webClientURLs.production);
    putUrl(clients, "beta", webClientURLs.beta);
    putUrl(clients, "alpha", webClientURLs.alpha);
    putUrl(clients, "test", webClientURLs.test);
    json product = {{"default", urls.defaultValue},
                    {"test", encodeProduct(urls.test)},
                    {"alpha", encodeProduct(urls.alpha)},
                    {"beta", encodeProduct(urls.beta)},
                    {"production", encodeProduct(urls.production)}};
    return {{"webClientUrls", clients}, {"urls", product}};
}

std::vector<Error> Error::allCases() {
    return {unexpectedResponse{""},
            serverError{0, ""},
            invalidJSONResponse{},
            valueIsInvalidForKey{""},
            valueIsMissingValueForDefaultKeyInValueForKey{""},
            resolvedURLStringIsMalformed{""},
            urlForWebAppIsNotSupported{WebApp::WebAppType::external},
            unknownURLsDefaultValue{""},
            failedToFetchURLForWebApp{WebApp::WebAppType::external},
            failedToCreateURLComponents{""}};
}

std::string Error::message(const unexpectedResponse& e) {
    return "Server sent unexpected response: " + e.text;
}
std::string Error::message(const serverError& e) {
    return "Server responded with error: " + std::to_string(e.code) + ", " + e.text;
}
std::string Error::message(const invalidJSONResponse&) {
    return "Unable to parse server response.";
}
std::string Error::message(const valueIsInvalidForKey& e) {
    return "Endpoint returned a value with an invalid object for " + e.key + ".";
}
std::string Error::message(const valueIsMissingValueForDefaultKeyInValueForKey& e) {
    return "Returned object is missing default value in value for " + e.key + ".";
}
std::string Error::message(const resolvedURLStringIsMalformed& e) {
    return "Resolved URL is malformed: " + e.urlString;
}
std::string Error::message(const urlForWebAppIsNotSupported& e) {
    return "URL for web app " + std::string(e.webApp.rawValue()) + " is not supported.";
}
std::string Error::message(const unknownURLsDefaultValue& e) {
    return "Unknown URLs default value: " + e.value;
}
std::string Error::message(const failedToFetchURLForWebApp& e) {
    return "Failed to fetch URL for web app " + std::string(e.webApp.rawValue()) + ".";
}
std::string Error::message(const failedToCreateURLComponents& e) {
    return "Failed to create URL components from string: " + e.text;
}

}  // namespace ServiceApiModel

rt::Task<std::optional<ServiceApi::Links>> ServiceApi::privateLinks() {
    co_await rt::hopTo(executor_);
    co_return privateLinks_;
}

rt::Task<void> ServiceApi::setPrivateLinks(std::optional<Links> links) {
    co_await rt::hopTo(executor_);
    privateLinks_ = std::move(links);
}
