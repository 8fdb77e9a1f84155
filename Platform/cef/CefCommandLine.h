// CefCommandLine: a process's command line split into the program, switches ("--name" or
// "--name=value"; the first "--" ends them) and the remaining arguments.
// Threading: not synchronised; one thread at a time. Lifetime: counted.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Platform/cef/CefRefCount.h"
#include "Platform/cef/CefString.h"

class CefCommandLine final : public virtual CefBaseRefCounted {
 public:
  using ArgumentList = std::vector<CefString>;
  using SwitchMap = std::map<CefString, CefString>;

  static CefRefPtr<CefCommandLine> CreateCommandLine();

  bool IsValid() const { return true; }
  // Replaces everything with argv (argv[0] is the program); a null argv leaves it empty.
  void InitFromArgv(int argc, const char* const* argv);
  void Reset();
  CefString GetProgram() const { return program_; }
  void GetArgv(std::vector<CefString>& argv) const;
  bool HasSwitches() const { return !switches_.empty(); }
  bool HasSwitch(const CefString& name) const { return switches_.contains(name); }
  // The value of a switch; empty when absent or given without value.
  CefString GetSwitchValue(const CefString& name) const;
  void GetSwitches(SwitchMap& switches) const { switches = switches_; }
  void AppendSwitch(const CefString& name) { AppendSwitchWithValue(name, CefString()); }
  void AppendSwitchWithValue(const CefString& name, const CefString& value);
  bool HasArguments() const { return !arguments_.empty(); }
  void GetArguments(ArgumentList& arguments) const { arguments = arguments_; }

 private:
  CefCommandLine() = default;
  CefString program_;
  SwitchMap switches_;
  std::vector<CefString> order_;  // switch names in the order given, for GetArgv
  ArgumentList arguments_;
  IMPLEMENT_REFCOUNTING(CefCommandLine);
};
