/*
 * Checks how the service's link document is decoded and encoded, what its errors say, and that the
 * holder returns the links last given to it. The tests start from one valid document and damage a
 * copy in a single place, so each failure can be tied to one cause. Decoding is all or nothing: a
 * bad value throws a DecodingError naming the path to it, and no partial links come back. The
 * holder's calls are asynchronous and need a task environment to drive them.
 */
#include "MenuBarApp/Configuration/ServiceApi.h"

#include <gtest/gtest.h>

#include "MenuBarApp/RemoteControl/DecodingError.h"

#include "Platform/runtime/TaskEnvironment.h"

namespace {

using ServiceApiModel::Error;
using ServiceApiModel::Links;
using json = nlohmann::json;

json product() {
    return json{{"camera", "https://camera.example.com"}};
}

// Covers the ways a value can be missing or extra: a null beta, no "default" under webClientUrls,
// an empty alpha and an unknown key of an unrelated type. All of these decode.
json fullLinks() {
    return json{{"webClientUrls", {{"production", "https://web.example.com"}, {"beta", nullptr}}},
                {"urls",
                 {{"default", "production"},
                  {"test", product()},
                  {"alpha", json::object()},
                  {"beta", product()},
                  {"production", product()},
                  {"unknown", 1}}}};
}

TEST(ServiceLinks, DecodesOptionalAddressesAndEncodesOnlyThosePresent) {
    const auto links = Links::decode(fullLinks());
    EXPECT_TRUE(links.webClientURLs.production);
    // beta is null and defaultURL has no key at all; both read as absent.
    EXPECT_FALSE(links.webClientURLs.beta);
    EXPECT_FALSE(links.webClientURLs.defaultURL);
    EXPECT_EQ(links.urls.test.camera->absoluteString(), "https://camera.example.com");
    EXPECT_FALSE(links.urls.alpha.camera);
    const auto encoded = links.encode();
    EXPECT_EQ(encoded["webClientUrls"], (json{{"production", "https://web.example.com"}}));
    EXPECT_EQ(encoded["urls"]["alpha"], json::object());
    // The encoded text differs from the input, as the null and the unknown key are gone, but it
    // decodes to equal links.
    EXPECT_EQ(Links::decode(encoded), links);
}

TEST(ServiceLinks, MissingRequiredKeysOrWrongTypesFailTheWholeDecode) {
    auto withoutUrls = fullLinks();
    withoutUrls.erase("urls");
    auto withoutBeta = fullLinks();
    // alpha may be empty, but a product's own key must be there: leaving beta out fails the
    // decode.
    withoutBeta["urls"].erase("beta");
    auto numericDefault = fullLinks();
    numericDefault["urls"]["default"] = 3;
    auto badAddress = fullLinks();
    badAddress["urls"]["test"]["camera"] = "not a url";
    // Each failure names its coding path, as the state decoder's do.
    const std::pair<json, std::string> cases[] = {
        {withoutUrls, "DecodingError 2: No value associated with key \"urls\"."},
        {withoutBeta, "DecodingError 2: urls: No value associated with key \"beta\"."},
        {numericDefault, "DecodingError 0: urls.default: Expected to decode a string."},
        {badAddress, "DecodingError 3: urls.test.camera: Invalid URL string."},
        {json::array(), "DecodingError 0: Expected to decode a dictionary."},
    };
    // Copied into a vector so that the refused addresses can be added and checked by the same
    // loop.
    std::vector<std::pair<json, std::string>> all(std::begin(cases), std::end(cases));
    // The links open as web pages: nothing but an absolute http or https address with a host is one.
    for (const char* address : {"javascript:alert(1)", "file:///etc/passwd", "/camera", "camera.example.com",
                                "https://", "ftp://camera.example.com", "mailto:camera@example.com"}) {
        auto other = fullLinks();
        other["webClientUrls"]["production"] = address;
        all.emplace_back(
            other, "DecodingError 3: webClientUrls.production: Expected an absolute http or https URL.");
    }
    for (const auto& [bad, expected] : all) {
        try {
            // Each document has a single fault, so the expected text doesn't depend on the order
            // in which fields are read.
            Links::decode(bad);
            ADD_FAILURE() << "decoded " << bad.dump();
        } catch (const DecodingError& error) {
            // The code tells the kind of failure: 0 for a wrong type, 2 for a missing key, 3 for
            // an unusable value. A fault at the top level has no path, so its message follows the
            // code directly.
            EXPECT_EQ(
                error.errorDomain() + " " + std::to_string(error.errorCode()) + ": " + error.errorMessage(),
                expected);
        }
    }
}

TEST(ServiceApiError, CodesFollowTheListAndMessagesCarryTheirValues) {
    const Error server = Error::serverError{503, "Unavailable"};
    EXPECT_EQ(server.errorCode(), 1);
    EXPECT_EQ(server.errorDomain(), "Error");
    EXPECT_EQ(server.errorMessage(), "Server responded with error: 503, Unavailable");
    const Error unsupported = Error::urlForWebAppIsNotSupported{WebApp::WebAppType::camera};
    EXPECT_EQ(unsupported.errorCode(), 6);
    EXPECT_EQ(unsupported.errorMessage(), "URL for web app camera is not supported.");
    // The message carries the raw value screenRecorder, not the display name "Recorder".
    EXPECT_EQ(Error(Error::failedToFetchURLForWebApp{WebApp::WebAppType::screenRecorder}).errorMessage(),
              "Failed to fetch URL for web app screenRecorder.");
    // Ten cases counted from 0 make 9 the last code, so a case inserted earlier in the list shifts
    // it.
    EXPECT_EQ(Error(Error::failedToCreateURLComponents{"x"}).errorCode(), 9);
    EXPECT_EQ(Error::allCases().size(), 10u);
    EXPECT_EQ(Error::fromRawValue(2)->errorMessage(), "Unable to parse server response.");
}

TEST(ServiceApiHolder, KeepsTheLastLinksSet) {
    rt::TaskEnvironment env;
    ServiceApi api;
    EXPECT_FALSE(env.run(api.privateLinks()));
    env.run(api.setPrivateLinks(Links::decode(fullLinks())));
    // Compared with a freshly decoded value, so equality goes by content.
    EXPECT_EQ(env.run(api.privateLinks()), Links::decode(fullLinks()));
}

}  // namespace
