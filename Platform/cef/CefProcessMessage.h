// CefProcessMessage: a message between the browser and renderer processes, a name and an argument
// list; CefProcessId names the two ends. Threading: not synchronised; one thread at a time.
#pragma once

#include "Platform/cef/CefValues.h"

enum cef_process_id_t {
  PID_BROWSER,
  PID_RENDERER,
};
using CefProcessId = cef_process_id_t;

class CefProcessMessage final : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefProcessMessage> Create(const CefString& name);

  bool IsValid() const { return true; }
  bool IsReadOnly() const { return false; }
  // A copy with its own argument list.
  CefRefPtr<CefProcessMessage> Copy() const;
  const CefString& GetName() const { return name_; }
  // The list itself (not a copy): setting arguments on it changes the message.
  CefRefPtr<CefListValue> GetArgumentList() const { return arguments_; }

 private:
  CefProcessMessage(CefString name, CefRefPtr<CefListValue> arguments);
  CefString name_;
  CefRefPtr<CefListValue> arguments_;
  IMPLEMENT_REFCOUNTING(CefProcessMessage);
};
