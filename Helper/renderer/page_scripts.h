// The page scripts the renderer runs for browser messages, with every browser-supplied value
// written as an escaped single-quoted JavaScript string literal, and the check that keeps script
// and data addresses out of window.open.
// Threading: stateless, any thread.
#pragma once

#include <string>
#include <string_view>

namespace quolt::page_scripts {

inline constexpr const char* kCameraConnectedJavaScript =
    "if (typeof gApp !== 'undefined') { gApp?.stage?.startVirtualCamera?.(); }";
inline constexpr const char* kCameraDisconnectedJavaScript =
    "if (typeof gApp !== 'undefined') { gApp?.stage?.stopVirtualCamera?.(); }";
inline constexpr const char* kPostVirtualCameraActiveJavaScript =
    "if (typeof NotificationCenter !== 'undefined') { "
    "NotificationCenter.default?.postNotification?.('VirtualCamera.CameraActive', null); }";

// The value's UTF-8 bytes made safe between single quotes: U+2028 and U+2029 as \u2028 and \u2029,
// \b \t \n \f \r, the quote and the backslash escaped, other control bytes as \u00xx; every other
// byte unchanged.
std::string EscapeJavaScriptStringLiteral(std::string_view value);

// quoltAPI.defaultEndpoint().performAuthenticationHandoff('<value>');
std::string AuthenticationHandoffScript(std::string_view value);
// window.open('<url>', '_blank', '<features>');
std::string LaunchUrlScript(std::string_view url, std::string_view features);
// Sends the page to its own origin and path with only the fragment (prefix + identifier) replaced.
std::string NavigationScript(std::string_view fragmentPrefix, std::string_view identifier);
// Hands callback and fragment data to the page's HandleCallbackData; without one, logs a fixed line
// in the page's console (the data itself is not written there).
std::string CallbackDataForwarderScript(std::string_view callbackData, std::string_view fragmentData);

// True for addresses whose scheme runs code or carries inline content (javascript:, data:), read as
// a browser would: leading blanks and control characters skipped, tabs and line breaks ignored,
// letter case ignored.
bool IsScriptOrDataUrl(std::string_view url);

}  // namespace quolt::page_scripts
