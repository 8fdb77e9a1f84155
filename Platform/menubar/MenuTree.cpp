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

namespace {

void appendHex(std::string& out, unsigned char byte) {
    char buffer[5];
    std::snprintf(buffer, sizeof buffer, "\\x%02X", byte);
    out += buffer;
}

// The length of the valid UTF-8 sequence at `i`, 0 when there is none.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t scalar = 0;
    if (byte >= 0xC2 && byte <= 0xDF) {
        length = 2;
        scalar = byte & 0x1F;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        length = 3;
        scalar = byte & 0x0F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        length = 4;
        scalar = byte & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        scalar = (scalar << 6) | (next & 0x3F);
    }
    const char32_t minimum = length == 3 ? 0x800 : length == 4 ? 0x10000 : 0x80;
    if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string escapeControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\\') {
            out += "\\\\";
            ++i;
        } else if (byte < 0x20 || byte == 0x7F) {
            appendHex(out, byte);
            ++i;
        } else if (byte < 0x80) {
            out += static_cast<char>(byte);
            ++i;
        } else if (const std::size_t length = utf8SequenceLength(text, i); length != 0) {
            // C1 controls are U+0080...U+009F, encoded as C2 80...C2 9F.
            const auto second = static_cast<unsigned char>(text[i + 1]);
            if (byte == 0xC2 && second <= 0x9F) {
                out += "\\u00";
                char buffer[3];
                std::snprintf(buffer, sizeof buffer, "%02X", second);
                out += buffer;
            } else {
                out.append(text.substr(i, length));
            }
            i += length;
        } else {
            appendHex(out, byte);
            ++i;
        }
    }
    return out;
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
            if (key > 0x20 && key < 0x7F) {
                out += static_cast<char>(key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key);
            } else {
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
    if (error == std::errc() && end == path.data() + path.size()) {
        if (number >= 1 && number <= menu.size()) return number - 1;
        return std::nullopt;
    }
    for (std::size_t i = 0; i < menu.size(); ++i) {
        if (menu[i].kind != MenuItemKind::separator && escapeControlCharacters(menu[i].title) == path)
            return i;
    }
    return std::nullopt;
}

}  // namespace menubar
