// Changes to URL components for the local web pages: removing trailing slashes from the path, pointing a
// folder path at its "index.html", and appending to the fragment.
// Threading: pure functions over the caller's value.
#pragma once

#include <string>

#include "Platform/foundation/url/UrlComponents.h"

// "/a/b///" becomes "/a/b", "///" becomes "/"; a path without a trailing "/" is left alone.
void removeTrailingPathSlashes(platform::UrlComponents& components);
// A path whose last piece names no document (no "." once decoded) gets "/index.html" after its trailing
// slashes are removed; an empty path or one of slashes only is left alone.
void appendIndexDocumentToDirectoryPath(platform::UrlComponents& components);
// Appends `fragment` to the fragment, after "&" when there is one already. With `applyingPercentEncoding`
// the text is percent-encoded first, and since the fragment is encoded again when the URL is built, a "%"
// of that encoding reaches the URL as "%25" (pages rely on this double encoding). Text that is not UTF-8
// is refused, and so is appending to a fragment that does not decode: the fragment stays as it was.
void appendFragment(platform::UrlComponents& components, const std::string& fragment,
                    bool applyingPercentEncoding);
