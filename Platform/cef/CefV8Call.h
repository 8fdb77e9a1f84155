// A page's call of a native function seen without counted references, for handlers on the page's hot
// paths: CefV8ValueView (a page value lent for the call), CefV8Call (the call: its name, arguments,
// receiver, result written in place and exception text) and CefV8DirectHandler (a handler called so).
// A handler that keeps a value beyond the call takes a counted handle of it (CefV8ValueView::Handle).
// Threading: renderer thread only, inside the call.
// Lifetime: a view and the call are valid only until the handler's Call returns; a handle taken from a
// view follows CefV8Value's rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "Platform/cef/CefV8.h"

namespace cef_internal {
class ContextState;
struct DirectCall;
}  // namespace cef_internal

// A page value lent to a native call: its kind and primitive content read as CefV8Value reads them.
class CefV8ValueView {
 public:
  bool IsUndefined() const;
  bool IsNull() const;
  bool IsBool() const;
  bool IsInt() const;
  bool IsUInt() const;
  bool IsDouble() const;
  bool IsString() const;
  bool IsObject() const;
  bool IsFunction() const;

  bool GetBoolValue() const;
  std::int32_t GetIntValue() const;
  std::uint32_t GetUIntValue() const;
  double GetDoubleValue() const;
  CefString GetStringValue() const;

  // A counted handle to the value in the call's context, for the object operations or to keep it.
  CefRefPtr<CefV8Value> Handle() const;

 private:
  friend class CefV8Call;
  CefV8ValueView(const void* slot, cef_internal::ContextState* context) : slot_(slot), context_(context) {}

  const void* slot_;  // the engine's value, in a slot the call keeps rooted
  cef_internal::ContextState* context_;
};

class CefV8Call {
 public:
  CefV8Call(const CefV8Call&) = delete;
  CefV8Call& operator=(const CefV8Call&) = delete;

  // The name the function was made with.
  const CefString& name() const { return *name_; }
  std::size_t argumentCount() const { return count_; }
  // The argument at `index`; past the last one an undefined value, as the page sees it.
  CefV8ValueView argument(std::size_t index) const;
  // The argument at `index` when it is an int (as IsInt tells), else none: one call for the check and read.
  std::optional<std::int32_t> intArgument(std::size_t index) const;
  // The receiver (the global for a plain call), as a counted handle.
  CefRefPtr<CefV8Value> receiver() const;

  // The call's result, undefined until set; the last one set counts.
  void SetUndefined();
  void SetNull();
  void SetBool(bool value);
  void SetInt(std::int32_t value);
  void SetUInt(std::uint32_t value);
  void SetDouble(double value);
  // False (the result left as it was) when the engine cannot make the text.
  bool SetString(const CefString& value);
  void SetValue(const CefV8ValueView& value);
  // A handle's value; a null or invalid handle sets undefined.
  void SetValue(const CefRefPtr<CefV8Value>& value);

  // Set to a non-empty text to throw it to the page as an Error (when Call returns true).
  CefString& exception() { return *exception_; }

 private:
  friend struct cef_internal::DirectCall;
  CefV8Call() = default;

  const CefString* name_ = nullptr;
  const void* arguments_ = nullptr;  // the engine's values, rooted by the caller
  std::size_t count_ = 0;
  const void* receiver_ = nullptr;  // the engine's receiver value (undefined or null for the global)
  void* result_ = nullptr;          // a rooted slot of the caller
  CefString* exception_ = nullptr;
  cef_internal::ContextState* context_ = nullptr;
};

// A handler the page's calls reach through Call; Execute adapts the counted interface onto it for a
// caller that calls the handler itself (inside a context).
class CefV8DirectHandler : public CefV8Handler {
 public:
  // Returns true when the call was handled: then a non-empty exception text is thrown to the page as an
  // Error, otherwise the result set is the call's result.
  virtual bool Call(CefV8Call& call) = 0;

  bool Execute(const CefString& name,
               CefRefPtr<CefV8Value> object,
               const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval,
               CefString& exception) final;
};
