// A program of this build run as a child process for the multi-process camera tests: its standard output
// and error go to a file, it is asked to end (SIGTERM) and waited for when the object goes.
// Threading: test thread only.
#pragma once

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/testing/TestProcess.h"

class Program {
  public:
    Program(const std::string& path, const std::vector<std::string>& arguments, std::filesystem::path output)
        : output_(std::move(output)),
          process_(testsupport::Launch{.program = path,
                                       .arguments = arguments,
                                       .outputFile = output_,
                                       .errorToOutput = true,
                                       .endSignal = SIGTERM}) {}

    pid_t pid() const { return process_.pid(); }
    void signal(int number) { process_.signal(number); }
    // Whether the program ended (then its exit status is in `status`, -1 when it did not exit normally).
    bool ended(int* status = nullptr) {
        const auto raw = process_.poll();
        if (raw && status) *status = testsupport::TestProcess::exitCode(*raw);
        return raw.has_value();
    }
    std::string output() const {
        std::ifstream file(output_);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

  private:
    std::filesystem::path output_;
    testsupport::TestProcess process_;
};
