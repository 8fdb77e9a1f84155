// Small geometry values of the browser layer (CefSize). Threading: plain values, any thread.
#pragma once

struct CefSize {
  int width = 0;
  int height = 0;

  CefSize() = default;
  CefSize(int w, int h) : width(w), height(h) {}
  friend bool operator==(const CefSize&, const CefSize&) = default;
};
