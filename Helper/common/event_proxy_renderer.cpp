#include "Helper/common/event_proxy_renderer.h"

#include <algorithm>

#include "Helper/common/cef_v8_conversion.h"
#include "Helper/common/event_proxy_check.h"
#include "Helper/common/v8_utility.h"
#include "Platform/cef/CefLogging.h"

namespace quolt {

namespace {

using Names = EventProxyMessageNames;
using Projection = EventProxyProjection;

constexpr const char* kEmitterRegistryName = Projection::V8FunctionNames::setEventEmitterCallback;

// The main frames of the contexts that registered emitter callbacks, each once.
std::vector<CefRefPtr<CefFrame>> MainFramesOfEmitters(const std::vector<JavaScriptCallback>& callbacks) {
  std::vector<CefRefPtr<CefFrame>> frames;
  for (const auto& callback : callbacks) {
    if (callback.identifier != kEmitterRegistryName || !callback.context || !callback.context->IsValid())
      continue;
    CefRefPtr<CefFrame> frame = callback.context->GetFrame();
    if (!frame || !frame->IsMain())
      continue;
    const auto same = [&](const CefRefPtr<CefFrame>& known) {
      return known->GetIdentifier() == frame->GetIdentifier();
    };
    if (std::none_of(frames.begin(), frames.end(), same))
      frames.push_back(frame);
  }
  return frames;
}

}  // namespace

Projection::EventProxyProjection() : accessor_(new EventProxyAccessor(this)), handler_(new EventProxyHandler(this)) {}

Projection::~EventProxyProjection() {
  handler_->Detach();
  accessor_->Detach();
}

bool Projection::HandleProcessMessage(CefRefPtr<CefBrowser>,
                                      CefRefPtr<CefFrame>,
                                      CefProcessId,
                                      CefRefPtr<CefProcessMessage> message) {
  if (!message || !message->GetName().Equals(Names::emitEvent))
    return false;
  HandleEmitEventMessage(message);
  return true;
}

CefRefPtr<CefV8Value> Projection::AttachToValueFromDictionary(CefRefPtr<CefV8Value> target,
                                                              CefRefPtr<CefDictionaryValue> dictionary,
                                                              CefRefPtr<CefV8Context> context) {
  if (!dictionary || !dictionary->HasKey(EventProxyKeys::dictionary)) {
    LOG(ERROR) << "EventProxy dictionary representation not found.";
    return nullptr;
  }
  if (!dictionary->GetDictionary(EventProxyKeys::dictionary)) {
    LOG(ERROR) << "EventProxy dictionary representation is unexpectedly null.";
    return nullptr;
  }
  return AttachPageObject(target, context, v8_accessor_name, accessor_, [&](const CefRefPtr<CefV8Value>& object) {
    AddFunctionToObject(object, V8FunctionNames::handleEvent, handler_);
    AddFunctionToObject(object, V8FunctionNames::setEventEmitterCallback, handler_);
  });
}

void Projection::HandleEmitEventMessage(CefRefPtr<CefProcessMessage> message) {
  CefRefPtr<CefListValue> arguments = message->GetArgumentList();
  if (arguments->GetSize() != 1) {
    LOG(ERROR) << "EventProxy: Unexpected argument count: " << arguments->GetSize();
    return;
  }
  CefRefPtr<CefDictionaryValue> event = arguments->GetDictionary(0);
  if (!event) {
    LOG(ERROR) << "EventProxy: Event dictionary is null";
    return;
  }
  RunCallbacksWith(kEmitterRegistryName, arguments->GetValue(0));
}

bool Projection::HandleEvent(CefV8Call& call) {
  if (call.name() != CefString(V8FunctionNames::handleEvent))
    return false;
  CefString& exception = call.exception();
  if (call.argumentCount() != 1) {
    exception = "Incorrect argument count. Pass an object of the form { \"name\": \"foo\", \"payload\": { ... } }.";
    return true;
  }
  const CefRefPtr<CefV8Value> event = GetValueArgumentAtIndex(call, 0);
  if (!IsPlainV8Object(event)) {
    exception = "Invalid argument. Pass a plain object of the form { \"name\": \"foo\", \"payload\": { ... } }.";
    return true;
  }
  V8EventView page(event);
  std::string eventName;  // as the check read it: a getter may answer otherwise on a second read
  if (std::string failure = CheckEvent(page, eventName); !failure.empty()) {
    exception = failure;
    return true;
  }
  // The conversion reads the object again; what is sent must pass the same check.
  CefRefPtr<CefValue> converted = ToCefValue(event);
  if (!converted || converted->GetType() != VTYPE_DICTIONARY) {
    exception = "Event \"" + eventName + "\": failed to convert event object to CEF dictionary.";
    return true;
  }
  DictionaryEventView sent(converted->GetDictionary());
  std::string sentName;
  if (std::string failure = CheckEvent(sent, sentName); !failure.empty()) {
    exception = failure;
    return true;
  }
  CefRefPtr<CefDictionaryValue> argument = CefDictionaryValue::Create();
  argument->SetDictionary(EventProxyKeys::eventPayload, converted->GetDictionary());
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(Names::handleEvent);
  message->GetArgumentList()->SetDictionary(0, argument);
  SendProcessMessageToBrowserProcess(message);
  return true;
}

bool Projection::SetEventEmitterCallback(CefRefPtr<CefV8Value> object,
                                         CefRefPtr<CefV8Value> callback,
                                         CefString& exception) {
  const bool ready = callback->IsFunction();
  std::vector<CefRefPtr<CefFrame>> losing;
  if (!ready)
    losing = MainFramesOfEmitters(callbackExecutor().callbacks());
  CefRefPtr<CefV8Value> retval;
  const bool result =
      callbackExecutor().SetCallbackFunction(kEmitterRegistryName, object, CefV8ValueList{callback}, retval, exception);
  if (!exception.empty())
    return result;
  CefRefPtr<CefFrame> current;
  if (CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext())
    current = context->GetFrame();
  ReportEmitterReady(current, ready);
  for (const auto& frame : losing) {
    if (!current || frame->GetIdentifier() != current->GetIdentifier() || !current->IsMain())
      ReportEmitterReady(frame, false);
  }
  return result;
}

void Projection::ReportEmitterReady(CefRefPtr<CefFrame> frame, bool ready) {
  if (!frame || !frame->IsMain())
    return;
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(Names::emitterReady);
  message->GetArgumentList()->SetBool(0, ready);
  SendProcessMessageThroughFrame(frame, message);
}

bool Projection::ExecuteFunction(CefV8Call& call) {
  const CefString& name = call.name();
  if (name == CefString(V8FunctionNames::handleEvent))
    return HandleEvent(call);
  if (name != CefString(V8FunctionNames::setEventEmitterCallback))
    return false;
  CefString& exception = call.exception();
  if (call.argumentCount() == 0) {
    exception = "Missing argument. Pass a callback function or null.";
    return true;
  }
  CefRefPtr<CefV8Value> callback = GetValueArgumentAtIndex(call, 0);
  if (!callback || callback->IsUndefined())
    callback = CefV8Value::CreateNull();
  if (!callback->IsFunction() && !callback->IsNull()) {
    exception = "Invalid argument. Pass a callback function or null.";
    return true;
  }
  return SetEventEmitterCallback(call.receiver(), callback, exception);
}

}  // namespace quolt
