#include "Helper/common/javascript_callback.h"

#include <algorithm>

#include "Helper/common/cef_v8_conversion.h"
#include "Helper/common/v8_utility.h"

namespace quolt {

namespace {

bool CanEnter(const CefRefPtr<CefV8Context>& context) {
  return context && context->IsValid() && context->Enter();
}

}  // namespace

CefRefPtr<CefV8Value> JavaScriptCallback::Execute() {
  if (!CanEnter(context))
    return nullptr;
  CefRefPtr<CefV8Value> result = function->ExecuteFunctionWithContext(context, receiver, arguments);
  if (!result)
    LogException(function);
  context->Exit();
  return result;
}

bool V8CallbackExecutor::SetCallbackFunction(const CefString& name,
                                             CefRefPtr<CefV8Value> object,
                                             const CefV8ValueList& arguments,
                                             CefRefPtr<CefV8Value>& /*retval*/,
                                             CefString& exception) {
  ApplyCallbackSetterArguments(name.ToString(), std::move(object), arguments, exception, callbacks_);
  return true;
}

bool ApplyCallbackSetterArguments(const std::string& identifier,
                                  CefRefPtr<CefV8Value> receiver,
                                  const CefV8ValueList& arguments,
                                  CefString& exception,
                                  std::vector<JavaScriptCallback>& callbacks) {
  if (arguments.empty()) {
    exception = "Missing argument. Pass a value.";
    return false;
  }
  const CefRefPtr<CefV8Value>& callback = arguments.front();
  if (callback && callback->IsFunction()) {
    callbacks.push_back(JavaScriptCallback{identifier, callback, CefV8Context::GetCurrentContext(), receiver, {}});
    return true;
  }
  if (callback && callback->IsNull()) {
    RemoveJavaScriptCallbacksForFunctionIdentifier(identifier, callbacks);
  } else {
    exception = "Invalid argument. Pass a function or null.";
  }
  return false;
}

void V8CallbackExecutor::RemoveCallbacksForContext(CefRefPtr<CefV8Context> context) {
  RemoveJavaScriptCallbacksForContext(std::move(context), callbacks_);
}

void V8CallbackExecutor::ExecuteCallbacksWithArgumentsForFunctionName(const std::string& identifier,
                                                                      CefRefPtr<CefListValue> arguments) {
  for (JavaScriptCallback& callback : JavaScriptCallbacksForFunctionName(identifier, callbacks_)) {
    if (!CanEnter(callback.context))
      continue;
    for (std::size_t i = 0; arguments && i < arguments->GetSize(); ++i) {
      callback.arguments.push_back(ToCEFV8Value(arguments->GetValue(i)));
    }
    callback.context->Exit();
    callback.Execute();
  }
}

std::vector<JavaScriptCallback> JavaScriptCallbacksForFunctionName(const std::string& identifier,
                                                                   const std::vector<JavaScriptCallback>& callbacks) {
  std::vector<JavaScriptCallback> matching;
  std::copy_if(callbacks.begin(), callbacks.end(), std::back_inserter(matching),
               [&](const JavaScriptCallback& callback) { return callback.identifier == identifier; });
  return matching;
}

void RemoveJavaScriptCallbacksForFunctionIdentifier(const std::string& identifier,
                                                    std::vector<JavaScriptCallback>& callbacks) {
  std::erase_if(callbacks, [&](const JavaScriptCallback& callback) { return callback.identifier == identifier; });
}

void RemoveJavaScriptCallbacksForContext(CefRefPtr<CefV8Context> context, std::vector<JavaScriptCallback>& callbacks) {
  if (!context)
    return;
  std::erase_if(callbacks, [&](const JavaScriptCallback& callback) {
    return !callback.context || callback.context->IsSame(context);
  });
}

}  // namespace quolt
