// CefApp: what a process gives the browser layer to take part in it: a hook before the command line
// is processed, custom-scheme registration and the handlers of the browser and renderer roles.
// Every operation has the layer's default (nothing, or no handler).
// Threading: called on the process's main thread. Lifetime: counted; the layer holds the
// application for as long as the process runs in it (CefExecuteProcess).
#pragma once

#include "Platform/cef/CefCommandLine.h"
#include "Platform/cef/CefRenderProcessHandler.h"

template <class T>
using CefRawPtr = T*;

// Registration of custom URL schemes, valid for the duration of OnRegisterCustomSchemes.
class CefSchemeRegistrar {
 public:
  virtual bool AddCustomScheme(const CefString& scheme_name, int options) = 0;

 protected:
  ~CefSchemeRegistrar() = default;
};

class CefResourceBundleHandler : public virtual CefBaseRefCounted {};
class CefBrowserProcessHandler : public virtual CefBaseRefCounted {};

class CefApp : public virtual CefBaseRefCounted {
 public:
  virtual void OnBeforeCommandLineProcessing(const CefString& /*process_type*/,
                                             CefRefPtr<CefCommandLine> /*command_line*/) {}
  virtual void OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> /*registrar*/) {}
  virtual CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler() { return nullptr; }
  virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
  virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};
