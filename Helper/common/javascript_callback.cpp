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

bool V8CallbackExecutor::SetCallbackFunction(const CefString& name, CefV8Call& call) {
  ApplyCallbackSetterArguments(name.ToString(), call.receiver(), call, call.exception(), callbacks_);
  return true;
}

namespace {

std::size_t ArgumentCount(const CefV8ValueList& arguments) {
  return arguments.size();
}
std::size_t ArgumentCount(const CefV8Call& call) {
  return call.argumentCount();
}

bool IsNullArgument(const CefV8ValueList& arguments) {
  return arguments.front() && arguments.front()->IsNull();
}
bool IsNullArgument(const CefV8Call& call) {
  return call.argument(0).IsNull();
}

template <class Arguments>
bool ApplyCallbackSetter(const std::string& identifier,
                         CefRefPtr<CefV8Value> receiver,
                         const Arguments& arguments,
                         CefString& exception,
                         std::vector<JavaScriptCallback>& callbacks) {
  if (ArgumentCount(arguments) == 0) {
    exception = "Missing argument. Pass a value.";
    return false;
  }
  if (CefRefPtr<CefV8Value> callback = GetFunctionArgumentAtIndex(arguments, 0)) {
    callbacks.push_back(JavaScriptCallback{
        identifier, std::move(callback), CefV8Context::GetCurrentContext(), std::move(receiver), {}});
    return true;
  }
  if (IsNullArgument(arguments)) {
    RemoveJavaScriptCallbacksForFunctionIdentifier(identifier, callbacks);
  } else {
    exception = "Invalid argument. Pass a function or null.";
  }
  return false;
}

}  // namespace

bool ApplyCallbackSetterArguments(const std::string& identifier,
                                  CefRefPtr<CefV8Value> receiver,
                                  const CefV8ValueList& arguments,
                                  CefString& exception,
                                  std::vector<JavaScriptCallback>& callbacks) {
  return ApplyCallbackSetter(identifier, std::move(receiver), arguments, exception, callbacks);
}

bool ApplyCallbackSetterArguments(const std::string& identifier,
                                  CefRefPtr<CefV8Value> receiver,
                                  const CefV8Call& call,
                                  CefString& exception,
                                  std::vector<JavaScriptCallback>& callbacks) {
  return ApplyCallbackSetter(identifier, std::move(receiver), call, exception, callbacks);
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
