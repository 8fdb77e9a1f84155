#include "Helper/common/app_windows.h"

#include "Helper/common/voveve_value_support.h"

namespace quolt {

namespace {

void SendBool(const char* name, bool value) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
  message->GetArgumentList()->SetBool(0, value);
  // Nothing answers it: a message that does not leave was logged by the send, and the call goes on.
  static_cast<void>(SendMessage(message));
}

}  // namespace

void MainAppWindow::FromCefDictionary(CefRefPtr<CefDictionaryValue> dictionary) {
  ReadIfPresent(dictionary, isFloatingKey, isFloating);
  ReadIfPresent(dictionary, isHiddenKey, isHidden);
}

void MainAppWindow::ResizeTo(CefSize size) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(resizeToIdentifier);
  message->GetArgumentList()->SetInt(0, size.width);
  message->GetArgumentList()->SetInt(1, size.height);
  // Nothing answers it: a message that does not leave was logged by the send, and the call goes on.
  static_cast<void>(SendMessage(message));
}

void MainAppWindow::SetIsFloatingTo(bool isFloating) {
  SendBool(setIsFloatingToIdentifier, isFloating);
}

void MainAppWindow::SetIsHiddenTo(bool isHidden) {
  SendBool(setIsHiddenToIdentifier, isHidden);
}

void AppWindows::FromCefDictionary(CefRefPtr<CefDictionaryValue> dictionary) {
  if (HasEntryOfType(dictionary, MainAppWindow::dictionaryKey, VTYPE_DICTIONARY)) {
    mainAppWindow = MainAppWindow(dictionary->GetDictionary(MainAppWindow::dictionaryKey));
  }
}

}  // namespace quolt
