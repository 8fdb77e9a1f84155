// The renderer's script layer: CefV8Context (one per frame document), CefV8Value (a handle to a page
// value), CefV8Handler (native functions), CefV8Accessor (native properties) and CefV8Exception.
// Backed by SpiderMonkey; every context of the process shares one compartment, so values pass
// between contexts directly. A value belongs to the context that was current when it was made and
// stops being valid when that context is released.
// Threading: renderer thread only (the thread that first used the layer), apart from reference
// counting, IsValid (false on another thread) and the static context queries (no current or entered
// context on another thread). A last reference dropped on another thread leaves the value or
// context to be freed on the renderer thread, the next time it enters or leaves a context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/cef/CefBrowser.h"

class CefV8Value;
class CefV8Exception;

using CefV8ValueList = std::vector<CefRefPtr<CefV8Value>>;

enum cef_v8_propertyattribute_t {
  V8_PROPERTY_ATTRIBUTE_NONE = 0,
  V8_PROPERTY_ATTRIBUTE_READONLY = 1 << 0,
  V8_PROPERTY_ATTRIBUTE_DONTENUM = 1 << 1,
  V8_PROPERTY_ATTRIBUTE_DONTDELETE = 1 << 2,
};

// Microseconds since 1601-01-01 UTC, the browser layer's time base.
struct CefBaseTime {
  std::int64_t val = 0;
  static CefBaseTime FromJsTime(double millisecondsSinceUnixEpoch);
  [[nodiscard]] double ToJsTime() const;
};

class CefV8Handler : public virtual CefBaseRefCounted {
 public:
  // Called when the page calls a function made with CefV8Value::CreateFunction. Returns true when
  // the call was handled: then a non-empty `exception` is thrown to the page as an Error, otherwise
  // `retval` (undefined when unset) is the call's result.
  virtual bool Execute(const CefString& name,
                       CefRefPtr<CefV8Value> object,
                       const CefV8ValueList& arguments,
                       CefRefPtr<CefV8Value>& retval,
                       CefString& exception) = 0;
};

class CefV8Accessor : public virtual CefBaseRefCounted {
 public:
  // A read of a property declared with CefV8Value::SetValue(key, attribute).
  virtual bool Get(const CefString& name,
                   const CefRefPtr<CefV8Value> object,
                   CefRefPtr<CefV8Value>& retval,
                   CefString& exception) = 0;
  // An assignment to such a property.
  virtual bool Set(const CefString& name,
                   const CefRefPtr<CefV8Value> object,
                   const CefRefPtr<CefV8Value> value,
                   CefString& exception) = 0;
};

// Property interception is not supported by this layer; the type exists for CreateObject's signature.
class CefV8Interceptor : public virtual CefBaseRefCounted {};

class CefV8Context : public virtual CefBaseRefCounted {
 public:
  // The context of the script that is running (or entered) now; null outside any.
  static CefRefPtr<CefV8Context> GetCurrentContext();
  // The context most recently entered with Enter or by running a script from native code.
  static CefRefPtr<CefV8Context> GetEnteredContext();
  static bool InContext();

  virtual bool IsValid() = 0;
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;  // null once released
  virtual CefRefPtr<CefFrame> GetFrame() = 0;      // null once released
  virtual CefRefPtr<CefV8Value> GetGlobal() = 0;
  // Makes this the current context; calls nest and each Enter needs its Exit, in reverse order.
  virtual bool Enter() = 0;
  virtual bool Exit() = 0;
  virtual bool IsSame(CefRefPtr<CefV8Context> that) = 0;
  // Runs a page script. On success `retval` holds its completion value; on a throw `exception`
  // describes it and the result is false.
  virtual bool Eval(const CefString& code,
                    const CefString& script_url,
                    int start_line,
                    CefRefPtr<CefV8Value>& retval,
                    CefRefPtr<CefV8Exception>& exception) = 0;
};

class CefV8Exception : public virtual CefBaseRefCounted {
 public:
  virtual CefString GetMessage() = 0;
  virtual CefString GetSourceLine() = 0;
  virtual CefString GetScriptResourceName() = 0;
  virtual int GetLineNumber() = 0;  // 1-based; 0 when unknown
  virtual int GetStartPosition() = 0;
  virtual int GetEndPosition() = 0;
  virtual int GetStartColumn() = 0;  // 0-based
  virtual int GetEndColumn() = 0;
};

class CefV8Value : public virtual CefBaseRefCounted {
 public:
  using PropertyAttribute = cef_v8_propertyattribute_t;

  // Each Create needs a current context (else it returns null).
  static CefRefPtr<CefV8Value> CreateUndefined();
  static CefRefPtr<CefV8Value> CreateNull();
  static CefRefPtr<CefV8Value> CreateBool(bool value);
  static CefRefPtr<CefV8Value> CreateInt(std::int32_t value);
  static CefRefPtr<CefV8Value> CreateUInt(std::uint32_t value);
  static CefRefPtr<CefV8Value> CreateDouble(double value);
  static CefRefPtr<CefV8Value> CreateDate(CefBaseTime date);
  static CefRefPtr<CefV8Value> CreateString(const CefString& value);
  // A plain object; with an accessor, properties declared by SetValue(key, attribute) call it.
  // An interceptor is not supported (the result is then null).
  static CefRefPtr<CefV8Value> CreateObject(CefRefPtr<CefV8Accessor> accessor, CefRefPtr<CefV8Interceptor> interceptor);
  static CefRefPtr<CefV8Value> CreateArray(int length);
  static CefRefPtr<CefV8Value> CreateArrayBufferWithCopy(const void* buffer, std::size_t length);
  static CefRefPtr<CefV8Value> CreateFunction(const CefString& name, CefRefPtr<CefV8Handler> handler);
  static CefRefPtr<CefV8Value> CreatePromise();

  // Counting again, so that a reference to a value reaches it without the step through the virtual base.
  void AddRef() const override = 0;
  bool Release() const override = 0;

  virtual bool IsValid() = 0;
  virtual bool IsUndefined() = 0;
  virtual bool IsNull() = 0;
  virtual bool IsBool() = 0;
  // Number classes: IsInt only for a 32-bit signed integral value, IsUInt for one in the 32-bit
  // unsigned range, IsDouble for every number.
  virtual bool IsInt() = 0;
  virtual bool IsUInt() = 0;
  virtual bool IsDouble() = 0;
  virtual bool IsDate() = 0;
  virtual bool IsString() = 0;
  virtual bool IsObject() = 0;  // also true for arrays, functions, dates, buffers and promises
  virtual bool IsArray() = 0;
  virtual bool IsArrayBuffer() = 0;
  virtual bool IsFunction() = 0;
  virtual bool IsPromise() = 0;
  virtual bool IsSame(CefRefPtr<CefV8Value> that) = 0;

  virtual bool GetBoolValue() = 0;
  virtual std::int32_t GetIntValue() = 0;    // a number taken modulo 2^32 as signed
  virtual std::uint32_t GetUIntValue() = 0;  // a number taken modulo 2^32
  virtual double GetDoubleValue() = 0;
  virtual CefBaseTime GetDateValue() = 0;
  virtual CefString GetStringValue() = 0;

  // The exception left by the last failed operation on this value (a call, a property read).
  virtual bool HasException() = 0;
  virtual CefRefPtr<CefV8Exception> GetException() = 0;
  virtual bool ClearException() = 0;
  // With rethrow on, an exception of a call made from a native handler reaches the calling page.
  virtual bool WillRethrowExceptions() = 0;
  virtual bool SetRethrowExceptions(bool rethrow) = 0;

  // Objects.
  virtual bool HasValue(const CefString& key) = 0;
  virtual bool HasValue(int index) = 0;
  virtual bool DeleteValue(const CefString& key) = 0;
  virtual bool DeleteValue(int index) = 0;
  virtual CefRefPtr<CefV8Value> GetValue(const CefString& key) = 0;
  virtual CefRefPtr<CefV8Value> GetValue(int index) = 0;
  virtual bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value, PropertyAttribute attribute) = 0;
  virtual bool SetValue(int index, CefRefPtr<CefV8Value> value) = 0;
  // Declares an accessor-backed property on an object made with an accessor.
  virtual bool SetValue(const CefString& key, PropertyAttribute attribute) = 0;
  // The enumerable keys, inherited ones included (as a for-in loop lists them), array indices
  // included; symbols are left out.
  virtual bool GetKeys(std::vector<CefString>& keys) = 0;
  // GetKeys for a value that may hold more keys than the caller takes: when it holds more than
  // `limit`, `exceeded` is set, `keys` stays empty and the result is true. The indices of typed
  // arrays and string objects are counted before any key is listed.
  virtual bool GetKeysWithinLimit(std::vector<CefString>& keys, std::size_t limit, bool& exceeded) {
    exceeded = false;
    if (!GetKeys(keys))
      return false;
    exceeded = keys.size() > limit;
    if (exceeded)
      keys.clear();
    return true;
  }

  // Arrays and array buffers.
  virtual int GetArrayLength() = 0;
  virtual std::size_t GetArrayBufferByteLength() = 0;
  virtual void* GetArrayBufferData() = 0;

  // Functions.
  virtual CefString GetFunctionName() = 0;
  virtual CefRefPtr<CefV8Handler> GetFunctionHandler() = 0;
  // Calls the function in the current context; `object` is the receiver (the global when null).
  // A throw gives null and is kept as this value's exception.
  virtual CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments) = 0;
  virtual CefRefPtr<CefV8Value> ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context,
                                                           CefRefPtr<CefV8Value> object,
                                                           const CefV8ValueList& arguments) = 0;

  // Promises made with CreatePromise; need an entered context.
  virtual bool ResolvePromise(CefRefPtr<CefV8Value> value) = 0;
  virtual bool RejectPromise(const CefString& errorMsg) = 0;  // rejects with an Error
};
