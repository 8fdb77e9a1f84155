/*
 * Gives the programs one manner of reading a command line, wording their help and reporting
 * errors, built on CLI11. A ToolCommandLine is constructed from an About, the program adds its
 * options to the app inside, and parse() then either returns nothing, so the work may start, or
 * the exit code to end with. Parse errors go through misuse(), which prints the fault and a short
 * usage on standard error. runGuarded() wraps the work that follows and turns an escaping
 * exception into a message and a failure code. Text that may carry user input or outside errors is
 * escaped before printing.
 */
#include "CommandLine/ToolCommandLine.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <iostream>

#include "Platform/foundation/EscapedText.h"

namespace tool {
namespace {

// The help's usage line is the program's own synopsis; a subcommand's is CLI11's.
class Formatter : public CLI::Formatter {
  public:
    explicit Formatter(std::string usage) : usage_(std::move(usage)) {}
    std::string make_usage(const CLI::App* app, std::string name) const override {
        // Only the top-level app has no parent. A subcommand falls back to CLI11's line because
        // the program's synopsis would not describe its arguments.
        if (app->get_parent() != nullptr) return CLI::Formatter::make_usage(app, std::move(name));
        return usage_ + "\n";
    }

  private:
    std::string usage_;
};

std::string usageLine(const About& about) {
    return "usage: " + about.name + (about.synopsis.empty() ? "" : " " + about.synopsis);
}

// Puts two spaces before each line and ends each with a newline: "a\nb" becomes "  a\n  b\n". A
// newline at the very end adds no empty line, and an empty text stays empty.
std::string indented(const std::string& lines) {
    std::string out;
    std::size_t start = 0;
    while (start < lines.size()) {
        const auto end = lines.find('\n', start);
        out += "  " + lines.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\n";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace

// The app is built from the stored member, not from the parameter, which has been moved from by
// then. This needs about_ to be declared before app_ in the class, since members are initialized
// in declaration order.
ToolCommandLine::ToolCommandLine(About about) : about_(std::move(about)), app_(about_.purpose, about_.name) {
    app_.formatter(std::make_shared<Formatter>(usageLine(about_)));
    app_.set_version_flag("--version", about_.name + " " VUR_VERSION, "Print the version and exit");
    app_.set_help_flag("-h,--help", "Print this help and exit");
    std::string footer;
    if (!about_.example.empty()) footer += "Example:\n" + indented(about_.example) + "\n";
    footer += "Exit status: " + about_.exitStatus + ".\n";
    footer +=
        about_.name + " " VUR_VERSION ", one of the Vurirev companion programs (the README lists them all).";
    app_.footer(footer);
}

// The order of the handlers matters: in CLI11 both Success and RequiredError derive from
// ParseError, so the general handler has to stay last or a help request would be reported as
// misuse.
std::optional<int> ToolCommandLine::parse(int argc, char** argv) {
    try {
        app_.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::Success& done) {
        // --help or --version: CLI11 prints them on standard output.
        app_.exit(done);
        return kSuccess;
    } catch (const CLI::RequiredError& missing) {
        // CLI11 raises the same error for a missing option and a missing command. The friendlier
        // command list is used only when a command is required and none was recognised; otherwise
        // CLI11's own text names what is missing.
        return misuse(app_.get_subcommands().empty() && app_.get_require_subcommand_min() > 0
                          ? missingCommand()
                          : missing.what());
    } catch (const CLI::ParseError& wrong) {
        return misuse(wrong.what());
    }
}

std::string ToolCommandLine::missingCommand() const {
    std::string known;
    // The filter accepts everything, which yields all registered commands; without a filter CLI11
    // returns only those found on the command line.
    for (const auto* command : app_.get_subcommands([](const CLI::App*) { return true; }))
        known += (known.empty() ? "" : ", ") + command->get_name();
    // Words the parser could not place point to a mistyped command: "camera-ctl lst" names 'lst'
    // in the message, while a bare "camera-ctl" asks which command was meant.
    const auto words = app_.remaining();
    if (words.empty()) return "which command? One of: " + known;
    return "'" + words.front() + "' is not a command; the commands: " + known;
}

// The fault may quote what the user typed, hence the escaping. Returning the code lets parse()
// pass it on directly.
int ToolCommandLine::misuse(const std::string& fault) const {
    std::fprintf(stderr, "%s: %s\n%s", about_.name.c_str(), platform::escapeControlCharacters(fault).c_str(),
                 usage().c_str());
    return kMisuse;
}

void ToolCommandLine::addVerboseFlag() {
    app_.add_flag("-v,--verbose", verbose_, "On a failure, also print its full error text");
}

// Hands back the given code so that a caller can print and return in one statement. The detail
// appears only after --verbose was parsed.
int ToolCommandLine::fail(const std::string& sentence, const std::string& detail, int code) const {
    std::fprintf(stderr, "%s: %s\n", about_.name.c_str(),
                 platform::escapeControlCharacters(sentence).c_str());
    if (verbose_) {
        std::fprintf(stderr, "%s: details: %s\n", about_.name.c_str(),
                     platform::escapeControlCharacters(detail).c_str());
    }
    return code;
}

std::string ToolCommandLine::usage() const {
    return usageLine(about_) + "\n" + "Run '" + about_.name + " --help' for what it does and its options.\n";
}

std::optional<int> answerHelpOrVersion(const About& about, int argc, char** argv) noexcept {
    // One word after the program name is the only form answered here; anything longer is left to
    // whoever reads the full command line.
    if (argc != 2) return std::nullopt;
    const std::string word = argv[1];
    if (word != "--help" && word != "-h" && word != "--version") return std::nullopt;
    // The function is noexcept, so an exception leaving it would terminate the program; it becomes
    // a failure code instead.
    try {
        ToolCommandLine commandLine(about);
        return commandLine.parse(argc, argv);
    } catch (...) {
        return kFailure;
    }
}

// The work's own exit code passes through unchanged. Both handlers fall out to the shared failure
// code at the end.
int runGuarded(const std::string& name, const std::function<int()>& work) {
    try {
        return work();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(),
                     platform::escapeControlCharacters(error.what()).c_str());
    } catch (...) {
        std::fprintf(stderr, "%s: an unknown failure\n", name.c_str());
    }
    return kFailure;
}

CLI::Validator within(double min, double max) {
    // Formats a bound with %g, so 3600 stays "3600" while 1e9 reads "1e+09".
    const auto number = [](double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", value);
        return std::string(text);
    };
    const std::string range = number(min) + " to " + number(max);
    return CLI::Validator(
        [min, max, range](std::string& text) -> std::string {
            double value = 0;
            if (!CLI::detail::lexical_cast(text, value)) return "'" + text + "' is not a number";
            // The finite test is needed for NaN, which compares false against both bounds and
            // would otherwise pass. The bounds themselves are accepted.
            if (!std::isfinite(value) || value < min || value > max)
                return "'" + text + "' is not from " + range;
            // CLI11 takes an empty string from a validator as approval and any other text as the
            // error message.
            return std::string();
        },
        "from " + range);
}

}  // namespace tool
