// VoveveCapabilities: the native side of window.vUrirev, one per renderer process. It keeps the
// state the browser process reports (a stored copy of the state dictionary and native records), the
// page callbacks of every context, the vUrirev object built for each context, and its projections.
// It builds the object for a new context, applies state updates to the records, to every live
// object and to the callbacks registered for what changed, serves vUrirev's top-level functions and
// offers browser messages to its projections.
//
// Threading: renderer main thread only, inside browser-layer callbacks (context creation and
// release, process messages, page calls); nothing is locked.
// Lifetime: counted. The renderer application holds it for the process's life. It owns its
// members' function handlers and accessors and its projections; each of those handlers and accessors
// refers back to it without a count and is told when it goes, after which the page functions it
// serves do nothing. The handlers of vUrirev's own functions keep it counted instead. Page
// functions hold counted references to their handlers, so a context keeps them until it is
// released and collected. The objects built for contexts are dropped with their context's release
// (or with the instance); the last reference may drop on the renderer main thread only.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Helper/common/app_capabilities.h"
#include "Helper/common/app_windows.h"
#include "Helper/common/javascript_callback.h"
#include "Helper/common/power_monitor.h"
#include "Helper/common/process_message_handler.h"
#include "Helper/common/titlebar.h"
#include "Helper/common/virtual_camera.h"
#include "Helper/common/voveve_functions.h"
#include "Helper/common/voveve_projection_object.h"
#include "Platform/cef/CefV8Call.h"

namespace quolt {

// The browser messages whose state VoveveCapabilities applies (the rows of VoveveStateReports.def; the
// dispatcher matches them by name and passes their first argument on).
struct VoveveCapabilitiesMessageNames {
#define VOVEVE_STATE_REPORT(name, needsContext, apply) static constexpr const char* name = #name;
#include "Helper/common/VoveveStateReports.def"
};

class VoveveCapabilities final : public CefBaseRefCounted, public CefProcessMessageHandler {
 public:
  class FunctionHandler;
  class TopLevelFunctionHandler;
  class MainWindowAccessor;
  class TitlebarAccessor;
  class ToolboxButtonAccessor;
  class PowerMonitorAccessor;

  using ProjectionList = std::vector<CefRefPtr<VoveveProjectionObject>>;

  static constexpr const char* versionAccessorName = "version";
  static constexpr const char* apiVersionAccessorName = "apiVersion";
  static constexpr const char* appCapabilitiesAccessorName = "capabilities";
  static constexpr const char* appWindowsAccessorName = "windows";
  static constexpr const char* virtualCameraAccessorName = "virtualCamera";
  static constexpr const char* powerMonitorAccessorName = "powerMonitor";
  static constexpr const char* titlebarAccessorName = "titlebar";
  static constexpr const char* apiMemberName = "api";

  // Keeps a copy of the dictionary; reads none of its keys. The projections are kept in the order
  // given (the renderer passes login item, window overlay, system video effects, event proxy).
  explicit VoveveCapabilities(CefRefPtr<CefDictionaryValue> dictionary, ProjectionList projections = {});
  ~VoveveCapabilities() override;
  VoveveCapabilities(const VoveveCapabilities&) = delete;
  VoveveCapabilities& operator=(const VoveveCapabilities&) = delete;

  // --- Objects per context (voveve_capabilities.cpp) ---
  // The context's vUrirev object, built from the stored state and recorded on first use. Without a
  // stored state the object is empty and not recorded.
  CefRefPtr<CefV8Value> CreateCefV8ObjectInContext(CefRefPtr<CefV8Context> context);
  CefRefPtr<CefV8Value> VoveveCapabilitiesV8ObjectForContext(CefRefPtr<CefV8Context> context);
  CefRefPtr<CefV8Value> VoveveCapabilitiesV8ChildObjectForContext(CefRefPtr<CefV8Context> context,
                                                                  const CefString& name);
  CefRefPtr<CefV8Value> AppCapabilitiesV8ObjectForContext(CefRefPtr<CefV8Context> context);
  CefRefPtr<CefV8Value> VirtualCameraV8ObjectForContext(CefRefPtr<CefV8Context> context);

  // --- State updates (voveve_capabilities_updates.cpp) ---
  // Each takes the dictionary of its browser message. A null dictionary (an argument that is not a
  // dictionary) drops the message with an error line and changes nothing.
  void UpdateCefV8ObjectFromDictionary(CefRefPtr<CefDictionaryValue> dictionary, CefRefPtr<CefV8Context> context);
  void UpdateAppCapabilitiesFromDictionary(CefRefPtr<CefDictionaryValue> dictionary);
  void UpdateAppWindowsFromDictionary(CefRefPtr<CefDictionaryValue> dictionary);
  void UpdateVirtualCameraFromDictionary(CefRefPtr<CefDictionaryValue> dictionary);
  void UpdatePowerMonitorFromDictionary(CefRefPtr<CefDictionaryValue> dictionary, CefRefPtr<CefV8Context> context);
  // Runs the is-hidden callbacks with the new value, then, when hidden, the was-hidden callbacks.
  void ExecuteSetMainAppWindowIsHiddenChangedCallbacks(bool isHidden);
  // Writes the mode where the stored state already holds a titlebar with a mode; false otherwise.
  bool UpdateAppModeInDictionary(AppMode mode);

  // --- Callbacks, reports and messages (voveve_capabilities_callbacks.cpp) ---
  // The callback setter shared by the top-level functions and the handlers: a function registers
  // it for the current context, null removes the name's callbacks of every context.
  bool ExecuteSetCallbackFunction(const std::string& registryName, CefV8Call& call);
  std::vector<JavaScriptCallback> JavaScriptCallbacksForFunctionIdentifier(const std::string& identifier) const;
  void RemoveJavaScriptCallbacksForFunctionIdentifier(const std::string& identifier);
  void RemoveJavaScriptCallbacksForContext(CefRefPtr<CefV8Context> context);
  CefRefPtr<CefV8Context> RegisteredContextForSameContext(CefRefPtr<CefV8Context> context);
  // Forgets a released context: its callbacks here and in every projection, and its object. True
  // when an object was recorded for it.
  bool RemoveCefV8ObjectFromContext(CefRefPtr<CefV8Context> context);

  void ReportTitlebarButtonClicked();
  void ReportTitlebarToolboxButtonClicked();
  void ReportMainAppWindowWasHidden();
  void ReportTitlebarModeSelectionChanged(CefRefPtr<CefDictionaryValue> dictionary, CefRefPtr<CefV8Context> context);
  void ReportPowerMethodChanged(PowerMethod method, CefRefPtr<CefV8Context> context);
  void ReportPowerStateChanged(PowerState state, CefRefPtr<CefV8Context> context);
  void ReportLockStateChanged(LockState state, CefRefPtr<CefV8Context> context);

  // Offers the message to the projections in order; the first that takes it writes its state back.
  bool HandleProcessMessage(CefRefPtr<CefBrowser> browser,
                            CefRefPtr<CefFrame> frame,
                            CefProcessId source_process,
                            CefRefPtr<CefProcessMessage> message) override;

  // --- Read-only views for the layer's owner and its tests ---
  const AppCapabilities& appCapabilities() const { return appCapabilities_; }
  const AppWindows& appWindows() const { return appWindows_; }
  const VirtualCamera& virtualCamera() const { return virtualCamera_; }
  const Titlebar& titlebar() const { return titlebar_; }
  const PowerMonitor& powerMonitor() const { return powerMonitor_; }
  const ApiVersion& apiVersion() const { return apiVersion_; }
  CefRefPtr<CefDictionaryValue> storedState() const { return state_; }
  const std::vector<JavaScriptCallback>& callbacks() const { return callbacks_; }
  std::size_t objectCount() const { return objects_.size(); }
  const ProjectionList& projections() const { return projections_; }

 private:
  using CallbackList = std::vector<JavaScriptCallback>;

  // Building (voveve_capabilities.cpp).
  CefRefPtr<CefV8Value> CreateVersionV8ObjectFromDictionary(CefRefPtr<CefDictionaryValue> dictionary);
  CefRefPtr<CefV8Value> CreateApiVersionV8Object();
  CefRefPtr<CefV8Value> CreateAppCapabilitiesV8ObjectFromDictionary(CefRefPtr<CefDictionaryValue> dictionary);
  CefRefPtr<CefV8Value> CreateAppWindowsV8ObjectFromDictionary(CefRefPtr<CefDictionaryValue> dictionary);
  CefRefPtr<CefV8Value> CreateVirtualCameraV8ObjectFromDictionary(CefRefPtr<CefDictionaryValue> dictionary);
  CefRefPtr<CefV8Value> CreatePowerMonitorV8ObjectFromDictionary(CefRefPtr<CefDictionaryValue> dictionary);
  CefRefPtr<CefV8Value> CreateTitlebarV8Object();
  void BuildMembers(const CefRefPtr<CefV8Value>& object, const CefRefPtr<CefV8Context>& context);

  // Page functions (voveve_capabilities_handlers.cpp): serves the function's row of voveve_functions.def.
  bool ServePageFunction(VoveveFunction function, CefV8Call& call);
  // Attaches the functions of `member` (its rows), each with its own handler (voveve_capabilities.cpp).
  void AttachFunctions(const CefRefPtr<CefV8Value>& object, VoveveMember member);
  static void ResizeMainAppWindow(CefV8Call& call);

  // Updates (voveve_capabilities_updates.cpp).
  void UpdateTitlebarFromDictionary(CefRefPtr<CefDictionaryValue> dictionary, CefRefPtr<CefV8Context> context);
  void StoreSubDictionary(const char* key, const CefRefPtr<CefDictionaryValue>& dictionary);
  // Calls `rewrite` inside every live context with its object; drops entries of released contexts.
  template <class Rewrite>
  void ForEachLiveObject(Rewrite&& rewrite);
  void UpdateAppCapabilitiesV8ChildObjectWithState(const CaptureDeviceState& state,
                                                   const char* childName,
                                                   const char* propertyName,
                                                   const char* registryName,
                                                   CallbackList& toRun);
  void UpdateAppCapabilitiesV8ChildObjectWithState(const CaptureDeviceState& state,
                                                   const char* childName,
                                                   const char* propertyName,
                                                   const CefRefPtr<CefV8Context>& context);
  void UpdateVirtualCameraMember(const char* name,
                                 const CefRefPtr<CefV8Value>& value,
                                 const CefRefPtr<CefV8Context>& context);

  // Runs the registry name's callbacks, each with the argument `makeArgument` gives inside the
  // callback's own context (none when it gives null or is empty).
  void PrepareCallbacks(const std::string& registryName,
                        const std::function<CefRefPtr<CefV8Value>()>& makeArgument,
                        CallbackList& toRun) const;
  void RunCallbacksWithString(const char* registryName, const CefString& argument);
  void RunCallbacksWithoutArguments(const char* registryName);

  CefRefPtr<CefDictionaryValue> state_;
  ApiVersion apiVersion_{1, 57, 0};
  AppCapabilities appCapabilities_;
  AppWindows appWindows_;
  VirtualCamera virtualCamera_;
  Titlebar titlebar_;
  PowerMonitor powerMonitor_;
  CallbackList callbacks_;
  // The handlers of the members' functions, by row (null for vUrirev's own rows, made with each object).
  std::array<CefRefPtr<FunctionHandler>, std::size(kVoveveFunctionRows)> functionHandlers_;
  CefRefPtr<MainWindowAccessor> mainWindowAccessor_;
  CefRefPtr<TitlebarAccessor> titlebarAccessor_;
  CefRefPtr<ToolboxButtonAccessor> toolboxButtonAccessor_;
  CefRefPtr<PowerMonitorAccessor> powerMonitorAccessor_;
  std::map<CefRefPtr<CefV8Context>, CefRefPtr<CefV8Value>> objects_;
  ProjectionList projections_;

  IMPLEMENT_REFCOUNTING(VoveveCapabilities);
};

}  // namespace quolt
