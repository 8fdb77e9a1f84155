#include "Platform/cef/CefProcessMessage.h"

CefProcessMessage::CefProcessMessage(CefString name, CefRefPtr<CefListValue> arguments)
    : name_(std::move(name)), arguments_(std::move(arguments)) {}

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
  return new CefProcessMessage(name, CefListValue::Create());
}

CefRefPtr<CefProcessMessage> CefProcessMessage::Copy() const {
  return new CefProcessMessage(name_, arguments_->Copy());
}
