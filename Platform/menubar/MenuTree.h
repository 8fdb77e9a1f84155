// MenuTree: a menu as the menu-bar item shows it, drawn from menu content into plain values: headings and
// texts (not selectable), buttons, toggles (a button with a check mark) and separators, each with its
// title, image, enabled flag, check mark, key equivalent and action. A menu is drawn afresh from its
// content at every change and then only read, so a drawn menu never changes.
// Also its text form, the one a person and a test read: one line per item, numbered from 1, titles with
// their control characters escaped (a title may carry a peer's text).
// Threading: plain values; actions are run on the main thread by whoever holds the menu.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/foundation/EscapedText.h"
#include "Platform/swiftui/KeyboardShortcut.h"

namespace menubar {

enum class MenuItemKind { heading, text, button, toggle, separator };

struct MenuItem {
    MenuItemKind kind = MenuItemKind::button;
    std::string title;
    std::optional<std::string> image;  // an image of the program's bundle or a system symbol
    bool enabled = true;
    bool checked = false;
    std::optional<swiftui::KeyboardShortcut> keyEquivalent;
    std::function<void()> action;

    static MenuItem heading(std::string title);
    static MenuItem text(std::string title, bool enabled = false);
    static MenuItem button(std::string title, std::function<void()> action, bool enabled = true);
    static MenuItem toggle(std::string title, bool checked, std::function<void()> action);
    static MenuItem separator();

    MenuItem& withImage(std::string name);
    MenuItem& withKeyEquivalent(std::optional<swiftui::KeyboardShortcut> shortcut);

    // A heading, text or separator is never chosen; a disabled item neither.
    bool isSelectable() const;
};

using Menu = std::vector<MenuItem>;

// Titles and names shown in the menu and its control answers are escaped (EscapedText.h).
using platform::escapeControlCharacters;

// A key equivalent in words: the modifiers in the order control, option, shift, command, then the key
// ("ctrl+cmd+L", "cmd+shift+2"); named keys by name ("return", "up").
std::string describeShortcut(const swiftui::KeyboardShortcut& shortcut);

// One line: "<n>. " then "---" for a separator, else the title, then " [heading]", " [text]",
// " [disabled]", " [checked]", " (image NAME)", " <KEY>" as they apply.
std::string describeItem(std::size_t number, const MenuItem& item);
std::string describeMenu(const Menu& menu);

// The item a path names: its number ("3") or its exact title (escaped form as in the text form); the
// first match. Absent when none.
std::optional<std::size_t> findItem(const Menu& menu, std::string_view path);

}  // namespace menubar
