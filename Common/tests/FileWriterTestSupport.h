// The fixture of the log-file writer's tests: virtual time (the wall clock starts at 2026-01-01 00:00:00
// UTC, so rotation stamps are known in advance), a temporary folder and the writer under test.
// Threading: one test thread.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Common/FileWriter/FileWriter.h"
#include "Common/tests/TemporaryFolder.h"
#include "Platform/runtime/TaskEnvironment.h"

class FileWriterTest : public ::testing::Test {
  public:
    static constexpr const char* kFileName = "app-log.txt";
    // The name of a copy made at the start of virtual time.
    static constexpr const char* kFirstCopy = "app-log.2026-01-01-00-00-00-000.txt";

  protected:
    // A configuration whose size limit is given in bytes.
    static FileWriter::RotationConfiguration limit(std::int64_t maximumFileCount, double bytes) {
        return {maximumFileCount, bytes / 1048576.0};
    }

    FileWriter& open(FileWriter::RotationConfiguration configuration =
                         FileWriter::RotationConfiguration::defaultConfiguration(),
                     const std::string& name = kFileName) {
        writer = std::make_unique<FileWriter>(platform::Url::fileUrl(folder.pathOf(name)), configuration,
                                              env.clock(), notice);
        return *writer;
    }

    void run(rt::Task<void> task) { env.run(std::move(task)); }

    // The names of the writer's rotated copies, oldest first.
    std::vector<std::string> copies() {
        std::vector<std::string> names;
        for (const auto& url : env.run(writer->rotatedFiles())) names.push_back(url.lastPathComponent());
        return names;
    }

    logfile::LogFileWatch::Notice notice = logfile::LogFileWatch::Notice::kernelRing;
    rt::TaskEnvironment env;
    TemporaryFolder folder;
    std::unique_ptr<FileWriter> writer;
};
