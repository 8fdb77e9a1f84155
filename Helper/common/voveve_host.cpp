#include "Helper/common/voveve_host.h"

#include <array>

#include "Helper/common/event_proxy_renderer.h"
#include "Helper/common/login_item_installer_renderer.h"
#include "Helper/common/system_video_effects_monitor_renderer.h"
#include "Helper/common/v8_utility.h"
#include "Helper/common/window_overlay_renderer.h"

namespace quolt {

namespace {

// One state report matched by name: whether it acts only in the frame's valid context, and what it
// does with the state, that context (null where none is needed) and its first argument (null when
// that is not a dictionary).
struct StateReport {
  const char* name;
  bool needsContext;
  void (*apply)(VoveveCapabilities& capabilities,
                const CefRefPtr<CefV8Context>& context,
                const CefRefPtr<CefDictionaryValue>& dictionary);
};

using Names = VoveveCapabilitiesMessageNames;
using Context = const CefRefPtr<CefV8Context>&;
using Dictionary = const CefRefPtr<CefDictionaryValue>&;

constexpr std::array kStateReports{
    StateReport{
        Names::updateVUrirev, true,
        [](VoveveCapabilities& c, Context context, Dictionary d) { c.UpdateCefV8ObjectFromDictionary(d, context); }},
    StateReport{Names::reportAppCapabilities, true,
                [](VoveveCapabilities& c, Context, Dictionary d) { c.UpdateAppCapabilitiesFromDictionary(d); }},
    StateReport{Names::reportAppWindows, true,
                [](VoveveCapabilities& c, Context, Dictionary d) { c.UpdateAppWindowsFromDictionary(d); }},
    StateReport{Names::reportVirtualCamera, true,
                [](VoveveCapabilities& c, Context, Dictionary d) { c.UpdateVirtualCameraFromDictionary(d); }},
    StateReport{
        Names::reportPowerMonitor, true,
        [](VoveveCapabilities& c, Context context, Dictionary d) { c.UpdatePowerMonitorFromDictionary(d, context); }},
    StateReport{Names::reportTitlebarButtonClicked, false,
                [](VoveveCapabilities& c, Context, Dictionary) { c.ReportTitlebarButtonClicked(); }},
    StateReport{Names::reportTitlebarToolboxButtonClicked, false,
                [](VoveveCapabilities& c, Context, Dictionary) { c.ReportTitlebarToolboxButtonClicked(); }},
    StateReport{
        Names::reportTitlebarModeSelectionChanged, true,
        [](VoveveCapabilities& c, Context context, Dictionary d) { c.ReportTitlebarModeSelectionChanged(d, context); }},
};

}  // namespace

VoveveCapabilities::ProjectionList VoveveHost::HelperProjections() {
  return {new LoginItemInstallerProjection, new WindowOverlayProjection, new SystemVideoEffectsMonitorProjection,
          new EventProxyProjection};
}

std::vector<std::string> VoveveHost::DispatchedMessageNames() {
  std::vector<std::string> names;
  for (const auto& report : kStateReports)
    names.emplace_back(report.name);
  return names;
}

VoveveHost::VoveveHost(MakeProjections makeProjections) : makeProjections_(std::move(makeProjections)) {}

void VoveveHost::OnBrowserCreated(const CefRefPtr<CefDictionaryValue>& initialState) {
  if (!initialState || capabilities_)
    return;
  capabilities_ = new VoveveCapabilities(initialState,
                                         makeProjections_ ? makeProjections_() : VoveveCapabilities::ProjectionList{});
}

void VoveveHost::InstallInContext(const CefRefPtr<CefV8Value>& global, const CefRefPtr<CefV8Context>& context) {
  if (!capabilities_)
    return;
  const auto attributes = static_cast<CefV8Value::PropertyAttribute>(
      V8_PROPERTY_ATTRIBUTE_READONLY | V8_PROPERTY_ATTRIBUTE_DONTENUM | V8_PROPERTY_ATTRIBUTE_DONTDELETE);
  if (CefRefPtr<CefV8Value> object = capabilities_->CreateCefV8ObjectInContext(context))
    global->SetValue("vUrirev", object, attributes);
}

void VoveveHost::OnContextReleased(const CefRefPtr<CefFrame>& frame, const CefRefPtr<CefV8Context>& context) {
  if (capabilities_)
    capabilities_->RemoveCefV8ObjectFromContext(context);
  EventProxyProjection::ReportEmitterReady(frame, false);
}

bool VoveveHost::DispatchByName(const CefRefPtr<CefFrame>& frame, const CefRefPtr<CefProcessMessage>& message) {
  const std::string name = message->GetName().ToString();
  for (const auto& report : kStateReports) {
    if (name != report.name)
      continue;
    if (!capabilities_)
      return true;
    CefRefPtr<CefV8Context> context;
    if (report.needsContext) {
      context = ValidV8ContextOfFrame(frame);
      if (!context)
        return true;
    }
    CefRefPtr<CefListValue> arguments = message->GetArgumentList();
    report.apply(*capabilities_, context,
                 arguments->GetType(0) == VTYPE_DICTIONARY ? arguments->GetDictionary(0) : nullptr);
    return true;
  }
  return false;
}

bool VoveveHost::OfferToProjections(const CefRefPtr<CefBrowser>& browser,
                                    const CefRefPtr<CefFrame>& frame,
                                    CefProcessId source,
                                    const CefRefPtr<CefProcessMessage>& message) {
  return capabilities_ && capabilities_->HandleProcessMessage(browser, frame, source, message);
}

}  // namespace quolt
