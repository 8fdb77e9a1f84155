// LogFileOperations: the file-system calls of the log-file writer, failing as the platform's file APIs
// do (PlatformError: Cocoa code 516 when a file that must not exist does, code 4 when one that must exist
// does not, the POSIX error otherwise). AppendingFile is an open descriptor whose writes go to the end of
// the file.
// Threading: AppendingFile is used by one caller at a time; the free functions are safe from any thread.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

namespace logfile {

class AppendingFile {
  public:
    AppendingFile() = default;
    // Opens `path` for writing at its end; throws PlatformError.
    explicit AppendingFile(const std::string& path);
    ~AppendingFile();
    AppendingFile(AppendingFile&& other) noexcept;
    AppendingFile& operator=(AppendingFile&& other) noexcept;

    bool isOpen() const { return descriptor_ >= 0; }
    int descriptor() const { return descriptor_; }
    // Writes every byte or throws PlatformError (POSIX domain); a closed file fails with EBADF.
    void write(std::string_view bytes);
    // Closes the descriptor (a no-op when closed); throws PlatformError when the close reports an error.
    void close();
    // Whether this descriptor's file is the one `info` describes.
    bool isFile(const struct stat& info) const { return info.st_dev == device_ && info.st_ino == inode_; }
    // Whether the open file has no name left in any folder (it was removed while open).
    bool isUnlinked() const;

  private:
    int descriptor_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// Creates `path` empty. Without `overwrite`, an existing file makes it fail with code 516 and is left
// alone; with it, an existing file is emptied.
void writeEmptyFile(const std::string& path, bool overwrite);

// Removes the file at `path`; throws PlatformError (code 4 when it does not exist).
void removeItem(const std::string& path);

// Copies the file `from` to the new file `to`; fails with code 516 when `to` exists. A failed copy leaves
// no partial destination behind.
void copyItem(const std::string& from, const std::string& to);

// The names of the regular files in `folder`, hidden ones included (folders, links and other kinds
// are left out; an entry removed while the folder is read is skipped); throws PlatformError.
std::vector<std::string> regularFiles(const std::string& folder);

}  // namespace logfile
