/*
 * Builds menu items, writes a menu as numbered text and finds an item again from that text.
 * describeMenu and findItem belong together: both count from 1 with separators included, and both
 * use escaped titles, so a number or title copied from the text form leads back to its item. A
 * change to numbering or escaping must be made on both sides.
 */
#include "Platform/menubar/MenuTree.h"

#include <charconv>
#include <cstdio>

namespace menubar {

MenuItem MenuItem::heading(std::string title) {
    MenuItem item;
    item.kind = MenuItemKind::heading;
    item.title = std::move(title);
    item.enabled = false;
    return item;
}

MenuItem MenuItem::text(std::string title, bool enabled) {
    MenuItem item;
    item.kind = MenuItemKind::text;
    item.title = std::move(title);
    item.enabled = enabled;
    return item;
}

MenuItem MenuItem::button(std::string title, std::function<void()> action, bool enabled) {
    MenuItem item;
    item.kind = MenuItemKind::button;
    item.title = std::move(title);
    item.action = std::move(action);
    item.enabled = enabled;
    return item;
}

MenuItem MenuItem::toggle(std::string title, bool checked, std::function<void()> action) {
    // button leaves the item enabled; its kind must be overwritten afterwards.
    MenuItem item = button(std::move(title), std::move(action));
    item.kind = MenuItemKind::toggle;
    item.checked = checked;
    return item;
}

MenuItem MenuItem::separator() {
    MenuItem item;
    item.kind = MenuItemKind::separator;
    item.enabled = false;
    return item;
}

// Returns the item itself so that calls chain. The result is a reference, so a chain begun on a
// temporary must be copied before the statement ends.
MenuItem& MenuItem::withImage(std::string name) {
    image = std::move(name);
    return *this;
}

MenuItem& MenuItem::withKeyEquivalent(std::optional<swiftui::KeyboardShortcut> shortcut) {
    keyEquivalent = shortcut;
    return *this;
}

bool MenuItem::isSelectable() const {
    return enabled && (kind == MenuItemKind::button || kind == MenuItemKind::toggle);
}

std::string describeShortcut(const swiftui::KeyboardShortcut& shortcut) {
    std::string out;
    const auto add = [&](std::uint32_t flag, const char* word) {
        if (shortcut.modifiers.contains(flag)) {
            out += word;
            out += '+';
        }
    };
    add(swiftui::EventModifiers::control, "ctrl");
    add(swiftui::EventModifiers::option, "opt");
    add(swiftui::EventModifiers::shift, "shift");
    add(swiftui::EventModifiers::command, "cmd");
    const char32_t key = shortcut.key.character;
    switch (key) {
        case U'\r':
            out += "return";
            break;
        case U'\t':
            out += "tab";
            break;
        case U' ':
            out += "space";
            break;
        case U'\x7F':
            out += "delete";
            break;
        case U'\x1B':
            out += "escape";
            break;
        // U+F700 to U+F703 are the codes AppKit uses for the arrow keys.
        case U'\xF700':
            out += "up";
            break;
        case U'\xF701':
            out += "down";
            break;
        case U'\xF702':
            out += "left";
            break;
        case U'\xF703':
            out += "right";
            break;
        default:
            // Printable ASCII stands for itself with letters raised, so 'l' becomes "L". Other
            // keys are written as code points: U+00E9 gives "U+00E9".
            if (key > 0x20 && key < 0x7F) {
                out += static_cast<char>(key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key);
            } else {
                // The longest result is "U+" with eight hex digits and the closing zero, 11 bytes.
                char buffer[12];
                std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(key));
                out += buffer;
            }
    }
    return out;
}

std::string describeItem(std::size_t number, const MenuItem& item) {
    std::string line = std::to_string(number) + ". ";
    if (item.kind == MenuItemKind::separator) return line + "---";
    line += escapeControlCharacters(item.title);
    if (item.kind == MenuItemKind::heading) line += " [heading]";
    if (item.kind == MenuItemKind::text) line += " [text]";
    // Headings and texts carry their own mark, so "[disabled]" appears only where an item could
    // otherwise be chosen. A disabled, checked toggle in third place reads "3. Mute [disabled]
    // [checked]".
    if (!item.enabled && item.kind != MenuItemKind::heading && item.kind != MenuItemKind::text) {
        line += " [disabled]";
    }
    if (item.checked) line += " [checked]";
    if (item.image) line += " (image " + escapeControlCharacters(*item.image) + ")";
    if (item.keyEquivalent) line += " <" + describeShortcut(*item.keyEquivalent) + ">";
    return line;
}

std::string describeMenu(const Menu& menu) {
    std::string out;
    for (std::size_t i = 0; i < menu.size(); ++i) out += describeItem(i + 1, menu[i]) + "\n";
    return out;
}

std::optional<std::size_t> findItem(const Menu& menu, std::string_view path) {
    std::size_t number = 0;
    const auto [end, error] = std::from_chars(path.data(), path.data() + path.size(), number);
    // The path counts as a number only if digits fill it: "3" gives index 2, while "3 items" is
    // searched as a title, as is a number too large for size_t.
    if (error == std::errc() && end == path.data() + path.size()) {
        if (number >= 1 && number <= menu.size()) return number - 1;
        // A number out of range, 0 included, ends the search here, so an item titled "42" is not
        // found by that title.
        return std::nullopt;
    }
    // Of items with equal titles the first wins; the later ones can be reached by number.
    // Separators are skipped here, though a number can still name one, which choose then reports
    // as not selectable.
    for (std::size_t i = 0; i < menu.size(); ++i) {
        if (menu[i].kind != MenuItemKind::separator && escapeControlCharacters(menu[i].title) == path)
            return i;
    }
    return std::nullopt;
}

}  // namespace menubar
