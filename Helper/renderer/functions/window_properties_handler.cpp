/*
 * Gives pages functions to read, set and watch window properties, backed by one record per browser
 * identifier in window_properties_. Attaching installs the functions and fills a missing record
 * from state_dictionary_, the latest full state keyed by browser identifier as text. A state
 * update from the browser process replaces that dictionary and the browser's record, then runs
 * callbacks for the properties that changed. Page calls all arrive in Call, which routes them by
 * function name. Reference counts decide when a browser's record is dropped.
 */
#include "Helper/renderer/functions/window_properties_handler.h"

#include "Helper/common/cef_v8_conversion.h"
#include "Helper/common/v8_utility.h"
#include "Helper/common/window_property_name_parser.h"
#include "Helper/renderer/functions/preferred_initial_config.h"
#include "Platform/cef/CefLogging.h"

namespace quolt {

namespace {

using Names = WindowPropertyNameParser;

bool IsUsable(const CefRefPtr<CefV8Context>& context) {
  return context && context->IsValid();
}

// Change callbacks are looked up by function name alone, so this test picks out those of one
// browser. A null or invalid context is ruled out before it is asked for its browser.
bool BelongsToBrowser(const CefRefPtr<CefV8Context>& context, std::int32_t browserId) {
  if (!IsUsable(context))
    return false;
  CefRefPtr<CefBrowser> browser = context->GetBrowser();
  return browser && browser->GetIdentifier() == browserId;
}

}  // namespace

// The copy keeps the state independent of the caller's dictionary, and false keeps empty children
// in it. Without a usable state the member stays null, and attaching from it fails until an update
// arrives.
WindowPropertiesHandler::WindowPropertiesHandler(CefRefPtr<CefDictionaryValue> initialState) {
  if (initialState && initialState->HasKey(WindowProperties::dictionaryKey)) {
    if (CefRefPtr<CefDictionaryValue> state = initialState->GetDictionary(WindowProperties::dictionaryKey))
      state_dictionary_ = state->Copy(false);
  }
  if (!state_dictionary_)
    LOG(ERROR) << "WindowPropertiesHandler initialized with invalid dictionary.";
}

// A browser seen for the first time starts from 0, so this makes its count 1.
void WindowPropertiesHandler::IncrementBrowserRefCount(int browserId) {
  ++browser_ref_counts_[browserId];
}

// After two increments the first call leaves 1 and keeps the record; the second reaches 0 and
// erases both record and count. A browser that was never counted loses its record at once.
void WindowPropertiesHandler::DecrementBrowserRefCount(int browserId) {
  const auto count = browser_ref_counts_.find(browserId);
  if (count == browser_ref_counts_.end()) {
    LOG(WARNING) << "Decrement called for browser " << browserId << " with no ref count, removing properties directly";
    window_properties_.erase(browserId);
    return;
  }
  const std::int32_t remaining = --count->second;
  if (remaining < 0) {
    LOG(ERROR) << "Browser " << browserId << " ref count went negative (" << remaining
               << "), this indicates a ref count imbalance bug";
  } else if (remaining == 0) {
    window_properties_.erase(browserId);
    browser_ref_counts_.erase(count);
  }
}

void WindowPropertiesHandler::AttachToValueFromDictionary(CefRefPtr<CefV8Value> target,
                                                          CefRefPtr<CefV8Context> context) {
  AttachToValueFromDictionary(std::move(target), state_dictionary_, std::move(context));
}

CefRefPtr<CefV8Value> WindowPropertiesHandler::AttachToValueFromDictionary(CefRefPtr<CefV8Value> target,
                                                                           CefRefPtr<CefDictionaryValue> dictionary,
                                                                           CefRefPtr<CefV8Context> context) {
  if (!dictionary || !dictionary->IsValid() || !target || !target->IsValid() || !IsUsable(context)) {
    LOG(ERROR) << "Invalid parameters to AttachToValueFromDictionary.";
    return nullptr;
  }
  CefRefPtr<CefBrowser> browser = context->GetBrowser();
  if (!browser) {
    LOG(ERROR) << "No browser for the current V8 context in AttachToValueFromDictionary.";
    return nullptr;
  }
  const std::int32_t browserId = browser->GetIdentifier();
  // An existing record is left alone when another context of the same browser attaches. It may
  // hold a value set by the page that state_dictionary_ does not have yet, and refilling it would
  // undo that. Browser 7 is looked up under key "7", and a missing key gives the defaults.
  if (!window_properties_.contains(browserId)) {
    const std::string key = std::to_string(browserId);
    window_properties_[browserId] =
        dictionary->HasKey(key) ? WindowProperties::FromDictionary(dictionary->GetDictionary(key)) : WindowProperties();
  }
  // V8 functions can only be created inside an entered context. An early return added between here
  // and Exit would leave the context entered.
  if (!context->Enter())
    return nullptr;
  // Every function gets this same handler, so Call can tell them apart only by name. The names
  // must come from the parser that Call uses to take them apart.
  AddFunctionToObject(target, kInjectFunctionName, this);
  AddFunctionToObject(target, kPreferredInitialConfigFunctionName, this);
  for (const PropertyMetadata& row : WindowProperties::propertyMetadata) {
    AddFunctionToObject(target, Names::GenerateGetterName(row.name), this);
    if (row.settable)
      AddFunctionToObject(target, Names::GenerateSetterName(row.name), this);
    if (row.supportsChangeCallbacks)
      AddFunctionToObject(target, Names::GenerateCallbackSetterName(row.name), this);
  }
  context->Exit();
  return target;
}

// Returns true only for a state update with a usable dictionary. A malformed update returns false
// and leaves the stored state and records as they were.
bool WindowPropertiesHandler::HandleProcessMessage(CefRefPtr<CefBrowser> browser,
                                                   CefRefPtr<CefFrame> /*frame*/,
                                                   CefProcessId /*source_process*/,
                                                   CefRefPtr<CefProcessMessage> message) {
  if (!message || !message->GetName().Equals(WindowProperties::stateUpdateMessage))
    return false;
  CefRefPtr<CefListValue> arguments = message->GetArgumentList();
  if (!arguments || arguments->GetSize() == 0) {
    LOG(ERROR) << "Invalid message arguments";
    return false;
  }
  CefRefPtr<CefDictionaryValue> state = arguments->GetDictionary(0);
  if (!state) {
    LOG(ERROR) << "Properties dictionary is null";
    return false;
  }
  // Stored before the browser is looked at, so contexts attached later start from this state even
  // when the update changes no record now. The copy outlives the message.
  state_dictionary_ = state->Copy(false);
  if (!browser)
    return true;
  const std::int32_t browserId = browser->GetIdentifier();
  const std::string key = std::to_string(browserId);
  if (!state_dictionary_->HasKey(key))
    return true;

  const WindowProperties updated = WindowProperties::FromDictionary(state_dictionary_->GetDictionary(key));
  const auto existing = window_properties_.find(browserId);
  // With no earlier record there is nothing to compare with, so the first state runs no callbacks.
  if (existing == window_properties_.end()) {
    window_properties_.emplace(browserId, updated);
    return true;
  }
  // The new record is in place before the callbacks run, so a getter called from one reads the new
  // values. The loop uses the two local copies and does not depend on the map entry, which page
  // code may change meanwhile. If isHidden goes from false to true, only callbacks registered for
  // isHidden run, with true.
  const WindowProperties previous = std::exchange(existing->second, updated);
  for (const PropertyMetadata& row : WindowProperties::propertyMetadata) {
    if (row.supportsChangeCallbacks && updated.HasPropertyChanged(row.name, previous)) {
      RunChangeCallbacks(browserId, Names::GenerateCallbackSetterName(row.name), updated.GetPropertyValue(row.name));
    }
  }
  return true;
}

void WindowPropertiesHandler::RunChangeCallbacks(std::int32_t browserId,
                                                 const std::string& registryName,
                                                 const CefRefPtr<CefValue>& value) {
  // A round works on a copy: callbacks may register or remove callbacks while it runs.
  for (JavaScriptCallback& callback :
       JavaScriptCallbacksForFunctionName(registryName, callbackExecutor().callbacks())) {
    // The argument is built inside the callback's own context, since V8 objects belong to the
    // context they are created in. It is therefore converted anew for each callback. As the
    // callback is a copy, the pushed argument does not pile up in the registry.
    if (!BelongsToBrowser(callback.context, browserId) || !callback.context->Enter())
      continue;
    callback.arguments.push_back(ToCEFV8Value(value));
    callback.context->Exit();
    callback.Execute();
  }
}

// True means the name was handled, including calls refused with an exception; false means no
// function here matched.
bool WindowPropertiesHandler::Call(CefV8Call& call) {
  const std::string function = call.name().ToString();
  CefString& exception = call.exception();
  if (function == kInjectFunctionName)
    return InjectVovevePropertyDefinitions(call);
  if (function == kPreferredInitialConfigFunctionName) {
    // On a refusal FromArgument has already set the exception, so only the sending is skipped.
    if (CefRefPtr<CefDictionaryValue> config =
            PreferredInitialConfig::FromArgument(GetValueArgumentAtIndex(call, 0), exception)) {
      CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(PreferredInitialConfig::setMessage);
      message->GetArgumentList()->SetDictionary(0, config);
      SendProcessMessageToBrowserProcess(message);
    }
    return true;
  }

  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  if (!context) {
    LOG(ERROR) << "No current V8 context";
    exception = "No current V8 context";
    return true;
  }
  CefRefPtr<CefBrowser> browser = context->GetBrowser();
  if (!browser) {
    LOG(ERROR) << "No browser for the current V8 context";
    exception = "No browser for the current V8 context";
    return true;
  }
  const std::int32_t browserId = browser->GetIdentifier();
  // Makes sure a record exists before a getter or setter works on it.
  RecordForPageCall(browserId);

  if (Names::IsGetterFunction(function))
    return ExecuteGetter(Names::ExtractPropertyNameFromGetter(function), browserId, call);
  // Asked before the plain setter test, so a name that matched both would register a callback and
  // not set a value.
  if (Names::IsCallbackSetterFunction(function))
    return ExecuteCallbackSetter(function, call);
  if (Names::IsSetterFunction(function))
    return ExecuteSetter(function, browserId, call);
  return false;
}

// A page can still call after the last reference count dropped its browser's record. It then reads
// defaults, such as -1 for windowId, until the next state update.
WindowProperties& WindowPropertiesHandler::RecordForPageCall(std::int32_t browserId) {
  auto record = window_properties_.find(browserId);
  if (record == window_properties_.end()) {
    LOG(WARNING) << "Properties not yet initialized for browser " << browserId << ", creating defaults";
    record = window_properties_.emplace(browserId, WindowProperties()).first;
  }
  return record->second;
}

// A name outside the property table gives no value, and the call is reported as not handled.
bool WindowPropertiesHandler::ExecuteGetter(const std::string& property, std::int32_t browserId, CefV8Call& call) {
  CefRefPtr<CefV8Value> value = GetWindowPropertyValueAsV8(window_properties_[browserId], property);
  if (!value)
    return false;
  call.SetValue(value);
  return true;
}

bool WindowPropertiesHandler::ExecuteCallbackSetter(const std::string& function, CefV8Call& call) {
  const std::string property = Names::ExtractPropertyNameFromSetter(function);
  const std::optional<PropertyMetadata> row = WindowProperties::GetPropertyMetadata(property);
  if (!row)
    return false;
  if (!row->supportsChangeCallbacks) {
    call.exception() = "Property '" + property + "' is immutable and does not support change callbacks";
    return true;
  }
  // The full function name is the registry key. RunChangeCallbacks looks callbacks up under
  // GenerateCallbackSetterName of the property, so both must give the same text or the callbacks
  // would not be found.
  return callbackExecutor().SetCallbackFunction(function, call);
}

// The checks go from the name to the permission, the argument count and the value's type, so the
// page is told the first thing that is wrong. Only an unknown property returns false.
bool WindowPropertiesHandler::ExecuteSetter(const std::string& function, std::int32_t browserId, CefV8Call& call) {
  CefString& exception = call.exception();
  const std::string property = Names::ExtractPropertyNameFromSetter(function);
  const std::optional<PropertyMetadata> row = WindowProperties::GetPropertyMetadata(property);
  if (!row)
    return false;
  if (!row->settable) {
    exception = "Property '" + property + "' is not settable";
    return true;
  }
  if (call.argumentCount() == 0) {
    exception = "Missing argument for " + function + ", expected value";
    return true;
  }
  const CefRefPtr<CefV8Value> argument = GetValueArgumentAtIndex(call, 0);
  CefString reason;
  if (!ValidateV8ValueType(argument, row->type, reason)) {
    exception = "Invalid value type for property '" + property + "': " + reason.ToString();
    return true;
  }
  // The value is kept only once the browser process has been sent it, so what the page reads
  // back is never a value the application did not receive.
  WindowProperties changed = window_properties_[browserId];
  CefRefPtr<CefValue> value = ToCefValue(argument);
  bool sent = false;
  // The value is applied to the copy first, so one that does not fit the field is not sent. The
  // message holds browser identifier, property name and value, for example 7, "isHidden", true.
  if (value && SetWindowPropertyValueFromV8(changed, property, argument)) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(WindowProperties::setPropertyMessage);
    CefRefPtr<CefListValue> messageArguments = message->GetArgumentList();
    messageArguments->SetInt(0, browserId);
    messageArguments->SetString(1, property);
    messageArguments->SetValue(2, value);
    sent = SendProcessMessageToCurrentV8ContextBrowser(message);
  }
  // Covers a value that could not be converted, one that could not be applied and a message that
  // was not sent. In each case the stored record is unchanged.
  if (!sent) {
    exception = "Failed to set property '" + property + "'";
    return true;
  }
  // No change callbacks run here. When a state update later brings the same value, the comparison
  // finds no difference, so that update does not run them for this property either.
  window_properties_[browserId] = changed;
  return true;
}

// Looks up without creating a record. The pointer leads into the map and must not be kept past the
// point where the browser's record is erased.
const WindowProperties* WindowPropertiesHandler::PropertiesOf(std::int32_t browserId) const {
  const auto record = window_properties_.find(browserId);
  return record == window_properties_.end() ? nullptr : &record->second;
}

// A browser without an entry counts as 0, the same as one whose last reference was released.
std::int32_t WindowPropertiesHandler::RefCountOf(std::int32_t browserId) const {
  const auto count = browser_ref_counts_.find(browserId);
  return count == browser_ref_counts_.end() ? 0 : count->second;
}

}  // namespace quolt
