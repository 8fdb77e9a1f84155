#include "Platform/cef/CefCommandLine.h"

#include <algorithm>
#include <string_view>

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() {
  return CefRefPtr<CefCommandLine>(new CefCommandLine);
}

void CefCommandLine::Reset() {
  program_.clear();
  switches_.clear();
  order_.clear();
  arguments_.clear();
}

void CefCommandLine::InitFromArgv(int argc, const char* const* argv) {
  Reset();
  if (!argv || argc <= 0)
    return;
  program_ = argv[0] ? argv[0] : "";
  bool switchesEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i] ? argv[i] : "";
    if (!switchesEnded && argument == "--") {
      switchesEnded = true;
      continue;
    }
    if (switchesEnded || argument.size() < 3 || !argument.starts_with("--")) {
      arguments_.emplace_back(argument);
      continue;
    }
    const std::string_view body = argument.substr(2);
    const auto equals = body.find('=');
    if (equals == std::string_view::npos)
      AppendSwitch(CefString(body));
    else
      AppendSwitchWithValue(CefString(body.substr(0, equals)), CefString(body.substr(equals + 1)));
  }
}

void CefCommandLine::GetArgv(std::vector<CefString>& argv) const {
  argv.clear();
  argv.push_back(program_);
  for (const auto& name : order_) {
    const CefString& value = switches_.at(name);
    argv.emplace_back("--" + name.ToString() + (value.empty() ? "" : "=" + value.ToString()));
  }
  if (!arguments_.empty())
    argv.emplace_back("--");
  argv.insert(argv.end(), arguments_.begin(), arguments_.end());
}

CefString CefCommandLine::GetSwitchValue(const CefString& name) const {
  const auto it = switches_.find(name);
  return it == switches_.end() ? CefString() : it->second;
}

void CefCommandLine::AppendSwitchWithValue(const CefString& name, const CefString& value) {
  if (!switches_.contains(name))
    order_.push_back(name);
  switches_[name] = value;
}
