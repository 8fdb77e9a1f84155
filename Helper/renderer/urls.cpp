/*
 * Composes each address by appending a path to a shared base while static objects are initialised.
 * The two base strings must stay above the others, because objects in one source file are
 * initialised in the order of their definitions. Static initialisers elsewhere cannot count on
 * these strings being built yet. Addresses made from `kDomain` carry no scheme.
 */
#include "Helper/renderer/urls.h"

namespace quolt::urls {
namespace {
const std::string kBase = kBuiltInContentBase;
const std::string kDomain = kWebAppDomain;
}  // namespace

// In the order they are built.
const std::string MiniRemoteUrl = kBase + "/mini-remote/index.html?theme=";
// Ends in an open query parameter, so the value has to be appended.
const std::string StreamDeckPromptUrl = kBase + "/streamdeck/index.html?theme=";
const std::string OfflineUrl = kBase + "/offline/index.html?home=";
const std::string OfflineUrlPath = kBase + "/offline/";
static const std::string CreatorUrlComponent = kDomain + "/creator";
const std::string CameraUrlComponent = kDomain + "/camera";
const std::string VoveveApiTesterUrl = kBase + "/voveve-api-tester/index.html";
const std::string AffordancesTesterUrl = kBase + "/affordances-tester/index.html";
const std::string VoveveApiDocumentationUrl = kBase + "/voveve-api-docs/index.html";
const std::string ToolboxUrl = kBase + "/toolbox/index.html";
const std::string ScreenRecorderUrlComponent = kDomain + "/recorder";
const std::string StacksDevUrlComponent = kDomain + "/talk/development/stacks.html";
const std::string StacksUrlComponent = kDomain + "/stacks";
// One operand has to be a std::string, since two character pointers cannot be joined with `+`.
static const std::string StacksLocalHostUrl = std::string(kLocalDevelopmentServer) + "/stacks.html";
const std::string ScreenshareTesterUrl = kBase + "/screenshare-tester/index.html";
const std::string ScreenshareTesterPopupUrl = kBase + "/screenshare-tester/popup.html";

}  // namespace quolt::urls
