#include "Helper/common/titlebar.h"

#include "Helper/common/string_utility.h"
#include "Helper/common/voveve_value_support.h"

namespace quolt {

std::string StringForAppMode(AppMode mode) {
  switch (mode) {
    case AppMode::Full:
      return Titlebar::fullModeString;
    case AppMode::Mini:
      return Titlebar::miniModeString;
  }
  return {};
}

std::optional<AppMode> AppModeFromString(const std::string& text) {
  const std::string lowered = client::ToLower(text);
  if (lowered == client::ToLower(Titlebar::fullModeString))
    return AppMode::Full;
  if (lowered == client::ToLower(Titlebar::miniModeString))
    return AppMode::Mini;
  return std::nullopt;
}

CefRefPtr<CefDictionaryValue> AppModeToCefDictionary(AppMode mode) {
  CefRefPtr<CefDictionaryValue> dictionary = CefDictionaryValue::Create();
  dictionary->SetInt(Titlebar::appModeKey, static_cast<std::int32_t>(mode));
  return dictionary;
}

std::optional<AppMode> AppModeFromCefDictionary(CefRefPtr<CefDictionaryValue> dictionary) {
  if (!HasEntryOfType(dictionary, Titlebar::appModeKey, VTYPE_INT))
    return std::nullopt;
  return static_cast<AppMode>(dictionary->GetInt(Titlebar::appModeKey));
}

void ToolboxButton::FromCefDictionary(CefRefPtr<CefDictionaryValue> dictionary) {
  ReadIfPresent(dictionary, isEnabledKey, isEnabled);
  ReadIfPresent(dictionary, tooltipKey, tooltip);
  ReadIfPresent(dictionary, infoKey, info);
}

CefRefPtr<CefDictionaryValue> ToolboxButton::ToCefDictionary() const {
  CefRefPtr<CefDictionaryValue> dictionary = CefDictionaryValue::Create();
  dictionary->SetBool(isEnabledKey, isEnabled);
  dictionary->SetString(tooltipKey, tooltip);
  dictionary->SetString(infoKey, info);
  return dictionary;
}

void TitlebarButton::ReportVirtualCameraSupportViewDidAppear() const {
  SendMessageWithoutArguments(VirtualCameraSupportViewDidAppearIdentifier);
}

void TitlebarButton::ReportVirtualCameraSupportViewWillDisappear() const {
  SendMessageWithoutArguments(VirtualCameraSupportViewWillDisappearIdentifier);
}

void Titlebar::FromCefDictionary(CefRefPtr<CefDictionaryValue> dictionary) {
  if (!dictionary)
    return;
  if (auto mode = AppModeFromCefDictionary(dictionary))
    appMode = *mode;
  if (dictionary->HasKey(ToolboxButton::dictionaryKey)) {
    toolboxButton.FromCefDictionary(dictionary->GetDictionary(ToolboxButton::dictionaryKey));
  }
}

CefRefPtr<CefDictionaryValue> Titlebar::ToCefDictionary() const {
  CefRefPtr<CefDictionaryValue> dictionary = AppModeToCefDictionary(appMode);
  dictionary->SetDictionary(ToolboxButton::dictionaryKey, toolboxButton.ToCefDictionary());
  return dictionary;
}

void Titlebar::SendTitlebarUpdate() const {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(updateIdentifier);
  message->GetArgumentList()->SetDictionary(0, ToCefDictionary());
  // Nothing answers it: a message that does not leave was logged by the send, and the call goes on.
  static_cast<void>(SendMessage(message));
}

void Titlebar::AppModeChanged(AppMode mode) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(appModeChangedIdentifier);
  message->GetArgumentList()->SetInt(0, static_cast<std::int32_t>(mode));
  // Nothing answers it: a message that does not leave was logged by the send, and the call goes on.
  static_cast<void>(SendMessage(message));
}

}  // namespace quolt
