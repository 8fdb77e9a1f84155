// The origin a frame's address has for the check of which frames get the page interfaces, against two
// reference readings: the URL standard's for http(s) (the authority ends at '/', '\', '?' or '#' and the
// host follows the last '@'), and GLib's strict RFC 3986 parse. Whenever the check gives an origin, both
// readings parse the address's origin part and find the same scheme, host and port; an origin is its own
// origin again.
#include <glib.h>

#include <algorithm>
#include <string>

#include "Helper/renderer/frame_origin.h"
#include "fuzz/FuzzSupport.h"

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return text;
}

std::string defaultPortOf(const std::string& scheme) {
    return scheme == "https" ? "443" : "80";
}

// scheme://host[:port] as the URL standard delimits an http(s) address (ports compared as numbers).
std::string standardOrigin(const std::string& url) {
    const std::size_t colon = url.find(':');
    const std::string scheme = lower(url.substr(0, colon));
    std::size_t at = colon + 1;
    while (at < url.size() && (url[at] == '/' || url[at] == '\\')) ++at;
    const std::size_t end = std::min(url.find_first_of("/\\?#", at), url.size());
    std::string authority = url.substr(at, end - at);
    if (const std::size_t user = authority.rfind('@'); user != std::string::npos)
        authority.erase(0, user + 1);
    std::string host = authority, port;
    if (const std::size_t portAt = authority.rfind(':'); portAt != std::string::npos) {
        host = authority.substr(0, portAt);
        port = authority.substr(portAt + 1);
        port.erase(0, std::min(port.find_first_not_of('0'), port.size()));
    }
    if (port == defaultPortOf(scheme)) port.clear();
    return scheme + "://" + lower(host) + (port.empty() ? "" : ":" + port);
}

// The same from GLib's strict parse of the address's scheme and authority (the path, query and fragment
// play no part in an origin, and GLib refuses some a browser takes); empty when it refuses them or finds
// user information.
std::string glibOrigin(const std::string& url) {
    const std::size_t authority = url.find("://");
    const std::string origin =
        url.substr(0, url.find_first_of("/?#", authority == std::string::npos ? 0 : authority + 3));
    GUri* uri = g_uri_parse(origin.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return {};
    std::string parsed;
    if (g_uri_get_host(uri) && !g_uri_get_userinfo(uri)) {
        const std::string scheme = lower(g_uri_get_scheme(uri));
        const int port = g_uri_get_port(uri);
        parsed = scheme + "://" + lower(g_uri_get_host(uri));
        if (port != -1 && std::to_string(port) != defaultPortOf(scheme)) parsed += ":" + std::to_string(port);
    }
    g_uri_unref(uri);
    return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string url(fuzzing::text(data, size));
    const std::string origin = client::FrameOrigin(url);
    if (origin.empty()) return 0;
    fuzzing::check(origin == standardOrigin(url), "the URL standard's reading finds the same origin");
    fuzzing::check(origin == glibOrigin(url), "GLib's strict parse finds the same origin");
    fuzzing::check(client::FrameOrigin(origin) == origin, "an origin is its own origin");
    fuzzing::check(client::FrameOrigin(origin + "/x?y#z") == origin,
                   "path, query and fragment leave it alone");
    return 0;
}
