/*
 * Turns one line of request text into a call on the menu-bar item or the press handler, and the
 * outcome into reply text. The verb picks the branch; dump and choose redraw the item first, so
 * they work on its present state and not on the last queued drawing. Text that came from the
 * request is escaped before it goes into a reply.
 */
#include "Platform/menubar/MenuBarControl.h"

#include <exception>

namespace menubar {

namespace {

std::string ok(const std::string& text) {
    return "ok\n" + text;
}
std::string failure(const std::string& why) {
    return "error: " + why;
}

}  // namespace

std::string MenuBarControl::handle(const std::string& request) {
    // Only the first space splits: "choose Open File" gives the verb "choose" and the argument
    // "Open File". Without a space the whole request is the verb and the argument is empty.
    const auto space = request.find(' ');
    const std::string verb = request.substr(0, space);
    const std::string argument = space == std::string::npos ? std::string() : request.substr(space + 1);
    if (verb == "ping") return ok("");
    if (verb == "dump") {
        item_.render();
        return ok(item_.describe());
    }
    if (verb == "choose") {
        if (argument.empty()) return failure("choose needs an item number or title");
        // A number is looked up in this new drawing, so one taken from an earlier dump may name
        // another item if the content has changed since.
        item_.render();
        // Each outcome returns from its case. An outcome added without one would fall through to
        // the tests below and be answered as an unknown request.
        switch (item_.choose(argument)) {
            case MenuBarExtra::ChooseOutcome::chosen:
                return ok("chose " + escapeControlCharacters(argument) + "\n");
            case MenuBarExtra::ChooseOutcome::notInMenuBar:
                return failure("the item is not in the menu bar");
            case MenuBarExtra::ChooseOutcome::noSuchItem:
                return failure("no menu item " + escapeControlCharacters(argument));
            case MenuBarExtra::ChooseOutcome::notSelectable:
                return failure("menu item " + escapeControlCharacters(argument) + " cannot be chosen");
        }
    }
    if (verb == "remove-item") {
        item_.removeFromMenuBar();
        return ok("removed the item from the menu bar\n");
    }
    if (verb == "press") {
        // An empty press handler gives the same answer as a missing argument, and calling it would
        // throw.
        if (argument.empty() || !press_) return failure("press needs a key combination such as cmd+shift+2");
        try {
            return ok(press_(argument));
        } catch (const std::exception& error) {
            return failure(escapeControlCharacters(error.what()));  // the message may quote the request
        }
    }
    return failure("unknown request " + escapeControlCharacters(verb) +
                   " (known: dump, choose <item>, remove-item, press <keys>, ping)");
}

}  // namespace menubar
