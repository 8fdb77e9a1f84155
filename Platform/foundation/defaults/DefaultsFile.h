// DefaultsFile: the file of one user-defaults domain, shared by every process of the user. The file holds
// the domain's dictionary in the property-list JSON form. A write takes an exclusive lock on a lock file
// beside it, re-reads the file, changes the dictionary and replaces the file atomically (temporary file,
// fsync, rename), so writers in several processes never lose each other's keys. The temporary file is a
// scratch file named ".<file name>.~scratch-" and six letters or digits, a name no person gives a file; its
// writer holds an `flock` on it until it has taken the file's name. Scratch files are only ever made under
// the lock, so one found by a writer holding the lock that no writer holds was left by a writer killed
// during its write, and is removed; a live writer's never is, nor any other file (a person's
// "<file name>.backup" included). A read takes no lock and
// always sees the last completed write. A file that cannot be parsed is reported, renamed aside under a
// name that is never reused (so it is kept) and read as empty; so is one nested deeper than a property list
// may be. Anything but a regular file at the name (a folder, a FIFO, a device) is never waited on: it
// cannot be read, which is reported, and it is never replaced. Files are created 0600, folders 0700.
// Threading: any thread, any process; each call is independent.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "Platform/foundation/PropertyList.h"

namespace platform {

class DefaultsFile {
  public:
    explicit DefaultsFile(std::filesystem::path file);

    const std::filesystem::path& path() const { return file_; }

    // The stored dictionary; empty when there is no file yet or it cannot be read (which is reported).
    PlistValue::Dictionary read() const;
    // As read, but a file that cannot be parsed is only reported: nothing is moved aside or written.
    PlistValue::Dictionary readLeavingAlone() const;

    // Under the lock: reads the current dictionary, lets `change` edit it and, when it changed, replaces
    // the file. Throws PlatformError when the folder, the lock or the file cannot be read or written (an
    // unparsable file is not such a failure: it is moved aside and the change starts from empty).
    void update(const std::function<void(PlistValue::Dictionary&)>& change) const;

    // The template (mkostemp's) of this file's scratch files: ".<file name>.~scratch-XXXXXX" beside it.
    std::string scratchFileTemplate() const;

  private:
    enum class ReadStatus { ok, missing, unparsable, failed };
    struct Content;
    Content load() const;
    // The content's dictionary; empty, and reported unless missing, when it could not be read.
    PlistValue::Dictionary reported(Content content) const;
    void moveAside(const std::string& reason) const;
    void replace(const PlistValue::Dictionary& dictionary) const;
    // The scratch files are the template's with kScratchSuffixLength letters or digits (mkostemp's).
    static constexpr std::size_t kScratchSuffixLength = 6;
    std::string scratchFilePrefix() const;
    bool isScratchFileName(const std::string& name) const;
    void removeDeadScratchFiles() const;

    std::filesystem::path file_;
    std::filesystem::path lockFile_;
};

}  // namespace platform
