// One renderer page shared by the browser-layer benchmarks: a browser, its main frame and context.
// Threading: the benchmark thread only.
#pragma once

#include "Platform/cef/testing/TestRenderer.h"

namespace cef_bench {

struct Page {
    cef_testing::TestRenderer renderer;
    CefRefPtr<cef_testing::TestBrowser> browser = renderer.CreateBrowser();
    CefRefPtr<cef_testing::TestFrame> frame = browser->mainFrame();
    CefRefPtr<CefV8Context> context = frame->GetV8Context();
};

inline Page& SharedPage() {
    static Page page;
    return page;
}

}  // namespace cef_bench
