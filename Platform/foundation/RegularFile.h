// Reading a whole regular file. The file is opened without blocking, so a FIFO or a device placed at the
// name never stalls the reader, and anything but a regular file is refused before a byte is read.
// Threading: pure functions; any thread.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

// Replaces `content` with the bytes of the regular file at `path` (following symbolic links). Returns 0,
// or the error number: that of open or read, EISDIR for a folder, EINVAL for any other kind of file
// (FIFO, socket, device).
int readRegularFile(const std::filesystem::path& path, std::string& content);

}  // namespace platform
