// camera-ctl: looks at the running virtual camera from the command line (`camera-ctl --help`): the cameras
// running, and a command for each custom property of Properties.def (its help and texts are in its row): the
// processes watching ('scpi'), the camera's log ('logg'), the disconnect grace period ('dgrp'). A number
// property hosts write is read, or set to the value given; a text is printed as it is, but for the viewers
// (each with its process name) and the log (line by line, or followed).
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

#include "CameraExtensionCommon/CameraConfiguration.h"
#include "CameraExtensionCommon/Property.h"
#include "CameraExtensionHost/CMIOObjectAccess.h"
#include "CameraExtensionHost/StreamingClientsListener.h"
#include "CameraExtensionHost/tools/ToolSupport.h"
#include "CommandLine/ToolCommandLine.h"
#include "Platform/cmio/socket/SocketHostBackend.h"
#include "Platform/coremedia/MediaTypes.h"
#include "Platform/foundation/EscapedText.h"

using CameraExtensionCommon::Property;

namespace {

// What the camera or another process named, safe to print.
std::string shown(const std::optional<std::string>& text) {
    // An absent value prints as "?", while a present but empty text prints as nothing. The
    // escaping keeps a name chosen by another process from sending control sequences to the
    // terminal.
    return text ? platform::escapeControlCharacters(*text) : "?";
}

// Reads the first line of the process's comm entry under /proc. A watcher may have exited since
// the camera listed it; the file then fails to open, getline leaves the name empty and the result
// is "?".
std::string processName(std::int32_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name.empty() ? "?" : platform::escapeControlCharacters(name);
}

// Carries out one parsed command and returns the exit code. The value is engaged only when a
// number was typed, so a plain read and a write of 0 stay distinct.
int run(const std::string& command, double waitSeconds, std::optional<double> value, bool follow) {
    ToolSupport::handleStopSignals();
    const VirtualCameraExtension::VoveveConfiguration configuration;
    // The backend has to be installed before the first CMIOObject or ToolSupport call, since those
    // go through it. It is declared ahead of everything that talks to the camera, so it is also
    // torn down after them, the log listener included.
    ScopedCMIOHostBackend host(CMIOSocketHostBackend::make());

    // This command is answered before the search for the configured camera because it covers
    // whatever devices the system object owns, not just the one with the configured identity.
    if (command == "list") {
        const auto owned = CMIOObject::objectIDs(kCMIOObjectSystemObject, kCMIOObjectPropertyOwnedObjects);
        int count = 0;
        for (const auto object : owned.value_or(std::vector<CMIOObjectID>{})) {
            const auto uid = CMIOObject::stringProperty(object, kCMIODevicePropertyDeviceUID);
            // An owned object without a device UID is passed over and not counted, so count stays
            // the number of lines printed for cameras.
            if (!uid) continue;
            ++count;
            std::printf("%s  %s\n", platform::escapeControlCharacters(*uid).c_str(),
                        shown(CMIOObject::stringProperty(object, kCMIOObjectPropertyName)).c_str());
            for (const auto stream : CMIOObject::objectIDs(object, kCMIODevicePropertyStreams)
                                         .value_or(std::vector<CMIOObjectID>{})) {
                std::printf("    stream %s\n",
                            shown(CMIOObject::stringProperty(stream, kCMIOObjectPropertyName)).c_str());
            }
        }
        // A failed read of the owned objects was turned into an empty list above, so it ends here
        // too, and noCamera() supplies the reason.
        if (count == 0) {
            const auto why = ToolSupport::noCamera();
            std::printf("%s\n", why.c_str());
            // An empty list is a valid answer and exits with 0; another reason, such as a busy
            // camera, exits with 1. The test compares the exact sentence, so rewording it in
            // noCamera() would change this exit code.
            return why == "no camera is running" ? 0 : 1;
        }
        return 0;
    }

    // Seconds become whole milliseconds with the rest cut off: 0.25 gives 250. The command line
    // caps the wait at 3600, so the largest product, 3,600,000, fits an int.
    const auto camera =
        ToolSupport::findCamera(configuration.deviceUUID(), configuration.sourceStreamName(),
                                std::chrono::milliseconds(static_cast<int>(waitSeconds * 1000)));
    if (!camera) {
        std::fprintf(stderr, "camera-ctl: %s\n", ToolSupport::noCamera().c_str());
        return 1;
    }
    // The same rows gave the parser its subcommand names, so the typed command leads straight back
    // to its property without a second table to keep in step.
    const auto found =
        std::find_if(Property::allCases().begin(), Property::allCases().end(),
                     [&](const Property& property) { return property.row().command == command; });
    if (found == Property::allCases().end()) return tool::kMisuse;  // every command is one of the rows
    const Property property = *found;
    const auto& row = property.row();
    const auto selector = property.selectorName();
    // Prints the message and also returns the exit code, so that both read paths can end with a
    // single return.
    const auto cannotRead = [&row] {
        std::fprintf(stderr, "camera-ctl: cannot read %s\n", std::string(row.noun).c_str());
        return 1;
    };
    if (row.kind == Property::Kind::number) {
        // A write is followed by the read below, so what gets printed is the number the camera
        // reports afterwards, not an echo of the argument. With "grace 0" the optional holds 0 and
        // still counts as a value to set.
        if (value) {
            const OSStatus status = CMIOObject::setNumberProperty(camera->stream, *value, selector);
            if (status != 0) {
                std::fprintf(stderr, "camera-ctl: the camera refused %s (%s)\n",
                             std::string(row.noun).c_str(), statusText(status).c_str());
                return 1;
            }
        }
        const auto number = CMIOObject::numberProperty(camera->stream, selector);
        if (!number) return cannotRead();
        // Without a unit the format has one conversion and the extra string argument is evaluated
        // but ignored, which printf allows. A number 5 with the unit "s" would print as "5 s".
        std::printf(row.unit.empty() ? "%g\n" : "%g %s\n", *number, std::string(row.unit).c_str());
        return 0;
    }
    // Following has to branch off before the one-time read below, because here the lines come from
    // the listener's handler for as long as it lives.
    if (property == Property::log && follow) {
        // The flush in the handler matters when output goes to a pipe or file, where stdio would
        // otherwise hold lines back until its buffer fills. The listener stays in scope while the
        // loop polls for a stop about every 100 ms, and ends with the block.
        LogListener listener(camera->stream, [](const std::string& line) {
            std::printf("%s\n", platform::escapeControlCharacters(line).c_str());
            std::fflush(stdout);
        });
        while (!ToolSupport::stopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return 0;
    }
    const auto text = CMIOObject::stringProperty(camera->stream, selector);
    if (!text) return cannotRead();
    // The property's text is parsed into process ids. With none, the sentence is printed and the
    // loop has nothing to do.
    if (property == Property::streamingClients) {
        const auto pids = parseStreamingClients(*text);
        if (pids.empty()) std::printf("nobody is watching\n");
        for (const auto pid : pids) std::printf("%d  %s\n", pid, processName(pid).c_str());
        return 0;
    }
    if (property == Property::log) {
        std::string rest = *text;
        // Each turn prints the text before the next separator and erases it together with the
        // separator. The search runs on the raw text and escaping is applied to each piece
        // afterwards, so escaping cannot disturb the separators.
        for (std::size_t at; (at = rest.find(Property::logMessagesSeparator)) != std::string::npos;) {
            std::printf("%s\n", platform::escapeControlCharacters(rest.substr(0, at)).c_str());
            rest.erase(0, at + Property::logMessagesSeparator.size());
        }
        // Whatever follows the last separator is a line of its own. Text "a", separator, "b"
        // prints a and b; text that ends in a separator leaves nothing here, so no blank line
        // appears.
        if (!rest.empty()) std::printf("%s\n", platform::escapeControlCharacters(rest).c_str());
        return 0;
    }
    std::printf("%s\n", platform::escapeControlCharacters(*text).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    tool::ToolCommandLine commandLine({
        .name = "camera-ctl",
        .purpose = "Looks at the running virtual camera: the cameras and their streams, who watches, the "
                   "disconnect grace period, the camera's log.",
        .synopsis = "[--wait S] list | clients | grace [SECONDS] | log [--follow]",
        .example = "camera-ctl list          the cameras running, with their streams\n"
                   "camera-ctl grace 5       the camera keeps running 5 seconds after its last viewer left\n"
                   "camera-ctl log --follow  every new line of the camera's log until Ctrl-C",
    });
    auto& app = commandLine.app();
    double waitSeconds = 0;
    app.add_option("--wait", waitSeconds,
                   "How long to wait for the camera to come up, in seconds (default 0)")
        ->check(tool::within(0, 3600));
    // Exactly one command must be named, which is what lets the code after parsing take the front
    // of the list of parsed subcommands.
    app.require_subcommand(1);
    // Lets --wait be typed after the command as well, as in "camera-ctl clients --wait 5".
    // Subcommands inherit this setting when they are added, so it has to come before the first
    // add_subcommand.
    app.fallthrough();
    app.add_subcommand("list", "The cameras running, with their streams");
    // One command per property row; a number hosts write takes an optional value.
    double value = 0;
    // The number commands share one variable, which works because one command runs at a time. The
    // options are kept because the variable alone cannot tell "grace 0" from "grace": it is 0 in
    // both cases.
    std::vector<CLI::Option*> values;
    bool follow = false;
    for (const auto& property : Property::allCases()) {
        const auto& row = property.row();
        auto* command = app.add_subcommand(std::string(row.command), std::string(row.help));
        // A number that hosts may not write gets no argument at all, so typing one is refused by
        // the parser before the camera is contacted.
        if (row.kind == Property::Kind::number && row.writer == Property::Writer::host) {
            values.push_back(
                command->add_option(std::string(row.valueName), value, std::string(row.valueHelp))
                    ->check(tool::within(0, row.valueMax)));
        }
        // The flag belongs to the log command alone; after another command the parser rejects it.
        if (property == Property::log)
            command->add_flag("--follow", follow, "Prints every new line of the camera's log until Ctrl-C");
    }
    if (const auto code = commandLine.parse(argc, argv)) return *code;
    const std::string command = app.get_subcommands().front()->get_name();
    return tool::runGuarded(commandLine.name(), [&] {
        // CLI11 counts how often each option was given, so one count above zero means the user
        // typed a number for the chosen command.
        const bool valueGiven = std::any_of(values.begin(), values.end(),
                                            [](const CLI::Option* option) { return option->count() > 0; });
        return run(command, waitSeconds, valueGiven ? std::optional(value) : std::nullopt, follow);
    });
}
