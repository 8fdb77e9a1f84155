// ToolCommandLine: how every program of the tree reads its command line. The program declares its options,
// flags, positionals and subcommands on app() (CLI11); this sets what they all share: --help (what the
// program is for, its usage, its options, an example, the exit statuses and the version), --version, and
// the exit codes: 0 after --help or --version (printed on standard output), kMisuse after a wrong command
// line (one line naming the program and the fault, then the usage, on standard error). runGuarded ends a
// program whose work let an exception escape with one line and kFailure, never an abort. Every text from
// outside that these print (a fault naming what was typed, an error's text) is escaped first.
// Threading: the main thread, before the program starts its work.
// Lifetime: the variables the options write into are the program's and must outlive parse(); the object
// can go once the program has read them.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <string>

#include "CommandLine/ToolAbout.h"

namespace tool {

class ToolCommandLine {
  public:
    explicit ToolCommandLine(About about);
    ToolCommandLine(const ToolCommandLine&) = delete;
    ToolCommandLine& operator=(const ToolCommandLine&) = delete;

    CLI::App& app() { return app_; }
    const std::string& name() const { return about_.name; }

    // Reads the command line. std::nullopt: the program goes on with its work; otherwise it ends at once with
    // the code returned (kSuccess after --help or --version, kMisuse after a wrong command line, said).
    std::optional<int> parse(int argc, char** argv);
    // A wrong command line found after parsing (a file that cannot be read, options that do not go
    // together): "<name>: <fault>" and the usage on standard error; returns kMisuse.
    int misuse(const std::string& fault) const;
    // "usage: <name> <synopsis>" and where to read more, each line ending in a line feed.
    std::string usage() const;

    // Adds "-v,--verbose" for a program whose failures carry a full error text (fail()).
    void addVerboseFlag();
    bool verbose() const { return verbose_; }
    // A failure of the program's work as a person reads it: "<name>: <sentence>" (what failed and what to
    // do) on standard error; with --verbose a second line "<name>: details: <detail>" (the full error
    // text). Both are escaped (platform::escapeControlCharacters). Returns `code`.
    int fail(const std::string& sentence, const std::string& detail, int code = kFailure) const;
    std::string help() const { return app_.help(); }

  private:
    std::string missingCommand() const;

    About about_;
    CLI::App app_;
    bool verbose_ = false;
};

// Runs the program's work: an exception escaping it is said as "<name>: <what>" on standard error and the
// program ends with kFailure.
int runGuarded(const std::string& name, const std::function<int()>& work);

// A value check: a finite number from `min` to `max`, both included (CLI::Range lets "nan" through).
CLI::Validator within(double min, double max);

}  // namespace tool
