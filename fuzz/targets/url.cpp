// URL text from pages, settings and links: parsing, the decoded pieces, query items and percent coding.
#include <array>

#include "Platform/foundation/url/PercentEncoding.h"
#include "Platform/foundation/url/Url.h"
#include "Platform/foundation/url/UrlComponents.h"
#include "fuzz/FuzzSupport.h"

using namespace platform;

// Each parser gets the same text on its own, so input that one of them rejects still reaches the
// others and the percent coding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzzing::text(data, size);
    if (const auto url = Url::parse(text)) {
        (void)url->user();
        (void)url->password();
        (void)url->host();
        (void)url->path();
        // The URL is rebuilt from its pieces, not its text; has_value() must come first, since an
        // empty result has no pieces to compare.
        const auto again = Url::fromParts(url->parts());
        fuzzing::check(again.has_value() && again->parts() == url->parts(),
                       "parsed pieces make the URL again");
    }
    if (const auto parts = UrlParts::parse(text)) {
        // A second parse that fails compares unequal to the pieces held here, so it trips the
        // check too.
        fuzzing::check(UrlParts::parse(parts->text()) == parts, "joined pieces split the same way");
    }
    if (auto components = UrlComponents::parse(text)) {
        // Writing back the items just read runs the setter before the text and URL are built.
        if (const auto items = components->queryItems()) components->setQueryItems(items);
        (void)components->string();
        (void)components->url();
    }
    (void)removingPercentEncoding(text);
    static constexpr std::array sets{UrlCharacterSet::user,          UrlCharacterSet::password,
                                     UrlCharacterSet::host,          UrlCharacterSet::path,
                                     UrlCharacterSet::query,         UrlCharacterSet::fragment,
                                     UrlCharacterSet::queryItemName, UrlCharacterSet::queryItemValue};
    // The input's length picks the set without using up a byte: 10 bytes give 10 % 8 = 2, the host
    // set.
    const auto set = sets[size % sets.size()];
    if (const auto encoded = addingPercentEncoding(text, set)) {
        fuzzing::check(removingPercentEncoding(*encoded) == std::string(text), "percent coding reads back");
    }
    return 0;
}
