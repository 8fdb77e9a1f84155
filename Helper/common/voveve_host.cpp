#include "Helper/common/voveve_host.h"

#include <array>
#include <type_traits>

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

using Context = const CefRefPtr<CefV8Context>&;
using Dictionary = const CefRefPtr<CefDictionaryValue>&;

// Calls the member with what it takes of the dictionary and the context.
template <auto member>
void Apply(VoveveCapabilities& capabilities, Context context, Dictionary dictionary) {
  using Member = decltype(member);
  if constexpr (std::is_invocable_v<Member, VoveveCapabilities&, CefRefPtr<CefDictionaryValue>,
                                    CefRefPtr<CefV8Context>>)
    (capabilities.*member)(dictionary, context);
  else if constexpr (std::is_invocable_v<Member, VoveveCapabilities&, CefRefPtr<CefDictionaryValue>>)
    (capabilities.*member)(dictionary);
  else
    (capabilities.*member)();
}

constexpr std::array kStateReports{
#define VOVEVE_STATE_REPORT(name, needsContext, apply) \
  StateReport{VoveveCapabilitiesMessageNames::name, needsContext, &Apply<&VoveveCapabilities::apply>},
#include "Helper/common/VoveveStateReports.def"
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
