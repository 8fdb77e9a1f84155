// ToolboxHandler: the window function "changeAppMode", with which a page switches the main
// application between its full and mini mode. A wrong argument throws in the page.
// Threading: renderer main thread only. Lifetime: counted; the renderer application makes one and
// every context's function holds it.
#pragma once

#include "Platform/cef/CefV8Call.h"

namespace quolt {

class ToolboxHandler final : public CefV8DirectHandler {
 public:
  static constexpr const char* ChangeAppModeFunctionName = "changeAppMode";

  bool Call(CefV8Call& call) override;

 private:
  IMPLEMENT_REFCOUNTING(ToolboxHandler);
};

}  // namespace quolt
