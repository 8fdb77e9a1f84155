// ToolAbout: what a person reads about a program of the tree, and the exit codes every program shares. A
// program whose command line another program writes (the browser's helper, built without exceptions) answers
// --help and --version here without taking its command line apart; every other program reads its command
// line with ToolCommandLine.
// Threading: the main thread, before the program starts its work. Lifetime: plain values.
#pragma once

#include <optional>
#include <string>

namespace tool {

inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1;
inline constexpr int kMisuse = 2;

struct About {
    std::string name;      // the program's name, as typed
    std::string purpose;   // what it is for, in a few sentences
    std::string synopsis;  // its usage after the name, e.g. "list | grace [SECONDS]"
    std::string example;   // one command line a line, each with what it does
    std::string exitStatus = "0 on success, 1 on a failure, 2 for a wrong command line";
};

// When the command line is "--help", "-h" or "--version" alone: prints the help or the version on standard
// output and returns kSuccess. Otherwise std::nullopt, having printed nothing.
std::optional<int> answerHelpOrVersion(const About& about, int argc, char** argv) noexcept;

}  // namespace tool
