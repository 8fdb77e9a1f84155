// Addresses of the web applications and built-in pages of the product family. Built once before
// main runs and never changed; the helper itself reads none of them.
// Threading: read-only after static initialisation.
#pragma once

#include <string>

namespace quolt::urls {

// Where the main application serves its built-in content, the web applications' domain (without
// scheme) and the local development server.
inline constexpr const char* kBuiltInContentBase = "http://hybrid.quolt.internal";
inline constexpr const char* kWebAppDomain = "apps.quolt.example";
inline constexpr const char* kLocalDevelopmentServer = "http://localhost:8081";

extern const std::string MiniRemoteUrl;
extern const std::string StreamDeckPromptUrl;
extern const std::string OfflineUrl;
extern const std::string OfflineUrlPath;
extern const std::string CameraUrlComponent;
extern const std::string VoveveApiTesterUrl;
extern const std::string AffordancesTesterUrl;
extern const std::string VoveveApiDocumentationUrl;
extern const std::string ToolboxUrl;
extern const std::string ScreenRecorderUrlComponent;
extern const std::string StacksDevUrlComponent;
extern const std::string StacksUrlComponent;
extern const std::string ScreenshareTesterUrl;
extern const std::string ScreenshareTesterPopupUrl;

}  // namespace quolt::urls
