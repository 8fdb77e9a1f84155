// CefDOMNode: the renderer's view of one document node, as far as focus changes report it (its
// element tag and whether it takes text input). CefSimpleDOMNode is the node a renderer without a
// document model hands over.
// Threading: renderer thread only. Lifetime: counted; valid for the notification it comes with.
#pragma once

#include "Platform/cef/CefRefCount.h"
#include "Platform/cef/CefString.h"

class CefDOMNode : public virtual CefBaseRefCounted {
 public:
  virtual bool IsElement() = 0;
  // True for text fields, text areas and content-editable elements.
  virtual bool IsEditable() = 0;
  virtual CefString GetElementTagName() = 0;
};

class CefSimpleDOMNode final : public CefDOMNode {
 public:
  CefSimpleDOMNode(CefString tagName, bool editable) : tagName_(std::move(tagName)), editable_(editable) {}
  bool IsElement() override { return true; }
  bool IsEditable() override { return editable_; }
  CefString GetElementTagName() override { return tagName_; }

 private:
  CefString tagName_;
  bool editable_;
  IMPLEMENT_REFCOUNTING(CefSimpleDOMNode);
};
