// The agent's report scrubbing: the address scrubber over any text, and the redaction of a URL override.
// Checked: the scrubber leaves no address behind (scrubbing again changes nothing) and takes an address
// with its secrets whole after any text; its time stays within the run's per-input limit (it is one pass,
// no backtracking). Redaction leaves no user information, query value or fragment of any scheme.
#include <string>

#include "MenuBarApp/Configuration/Configuration.h"
#include "MenuBarApp/Logger/URLScrubber.h"
#include "Platform/foundation/url/Url.h"
#include "Platform/foundation/url/UrlComponents.h"
#include "fuzz/FuzzSupport.h"

namespace {

constexpr std::string_view kSecret = "S3CR3T";

bool isSchemeCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

// An address with the secret in its user information, query value and fragment, after any text and a
// blank, goes whole; the text before it is scrubbed as it would be alone.
void checkAddressGoes(std::string_view prefix, std::string_view scheme) {
    std::string before(prefix);
    before += ' ';
    std::string text = before;
    text += scheme.empty() ? std::string_view("x") : scheme;
    text += "://u:" + std::string(kSecret) + "@h/p?k=" + std::string(kSecret) + "#" + std::string(kSecret);
    text += " tail";
    fuzzing::check(URLScrubber::scrubbed(text) == URLScrubber::scrubbed(before) + "<url> tail",
                   "an address goes whole with its secrets");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzzing::text(data, size);
    const auto scrubbed = URLScrubber::scrubbed(text);
    // Scrubbing is idempotent: what it leaves holds no address.
    fuzzing::check(URLScrubber::scrubbed(scrubbed) == scrubbed, "scrubbing twice changes nothing more");

    // The input's first line names a scheme (its scheme characters); the rest stands before an address.
    const auto newline = text.find('\n');
    std::string scheme;
    for (char c : text.substr(0, newline)) {
        if (isSchemeCharacter(c)) scheme += c;
    }
    while (!scheme.empty() &&
           !((scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z')))
        scheme.erase(0, 1);
    checkAddressGoes(newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1),
                     scheme);

    // Redaction of the whole input as a URL: no user, password, query value or fragment survives.
    if (const auto url = platform::Url::parse(text)) {
        const auto shown = Configuration::loggableDescription(*url);
        const auto shownUrl = platform::Url::parse(shown);
        fuzzing::check(shownUrl.has_value() || shown == "unavailable URL", "the shown text is a URL");
        if (shownUrl) {
            const auto& shownParts = shownUrl->parts();
            fuzzing::check(!shownParts.user && !shownParts.password, "the shown URL has no user information");
            fuzzing::check(
                !shownParts.fragment || shownParts.fragment->empty() || *shownParts.fragment == "REDACTED",
                "the shown URL's fragment is redacted");
            if (shownParts.query && !shownParts.query->empty()) {
                for (const auto& item : platform::UrlComponents(*shownUrl).queryItems().value_or(
                         std::vector<platform::UrlQueryItem>{})) {
                    fuzzing::check(!item.value || *item.value == "REDACTED", "every query value is redacted");
                }
            }
        }
    }
    return 0;
}
