// NSAlert: a modal alert as a model: message, informative text, style and buttons (each with its title, key
// equivalent and modifiers, destructive flag). runModal hands the alert to the installed presenter, which
// answers the response (1000 for the first button, 1001 for the second ...): a program with a display puts
// one up; tests script the answer, for example by a key press that responseForKeyEvent turns into the
// button it chooses. Without a presenter nobody can answer, and the alert answers as if cancelled: the
// response of the button with the Escape key equivalent, else NSModalResponseAbort.
// Threading: main thread only. Lifetime: owned by its creator; the presenter is called synchronously.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/appkit/Controls.h"
#include "Platform/appkit/Event.h"

namespace platform {

using NSModalResponse = long;
inline constexpr NSModalResponse NSAlertFirstButtonReturn = 1000;
inline constexpr NSModalResponse NSAlertSecondButtonReturn = 1001;
inline constexpr NSModalResponse NSModalResponseAbort = -1001;

enum class NSAlertStyle { warning = 0, informational = 1, critical = 2 };

class NSAlert {
  public:
    std::string messageText;
    std::string informativeText;
    NSAlertStyle alertStyle = NSAlertStyle::warning;

    // Adds a button; the first one gets the Return key equivalent, as the platform does.
    std::shared_ptr<NSButton> addButtonWithTitle(std::string title);
    const std::vector<std::shared_ptr<NSButton>>& buttons() const { return buttons_; }

    NSModalResponse runModal();
    // The response of the button a key press chooses: the one whose key equivalent is the key's character
    // and whose modifier mask equals the event's device-independent modifiers (Caps Lock aside).
    std::optional<NSModalResponse> responseForKeyEvent(const NSEvent& event) const;

    using Presenter = std::function<NSModalResponse(const NSAlert&)>;
    // Installs the presenter for every later runModal; answers the previous one.
    static Presenter setPresenter(Presenter presenter);

  private:
    std::vector<std::shared_ptr<NSButton>> buttons_;
};

// The characters of a key event's key without modifiers: "\r", "\t", "\x1b", " ", "\x7f" for return, tab,
// escape, space and delete, else the current keyboard layout's unshifted text when it is ASCII (key
// equivalents are); empty otherwise.
std::string charactersIgnoringModifiers(const NSEvent& event);

}  // namespace platform
