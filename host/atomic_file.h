// Output files written whole or not at all: the content goes to a temporary file in the
// target's directory, which is renamed over the target only when complete.
#ifndef TEVRAK_HOST_ATOMIC_FILE_H
#define TEVRAK_HOST_ATOMIC_FILE_H

#include <string>

namespace tevrak_host {

// Writes `content` to `path` through a temporary file and a rename. On failure the
// target is untouched, the temporary file removed, and `error` says what failed.
bool WriteFileAtomically(const std::string& path, const std::string& content, std::string& error);

// A name for a temporary file beside `path` (same directory, so a rename is atomic).
std::string TemporaryPathFor(const std::string& path);

// Renames `from` over `to`; on failure removes `from` and explains in `error`.
bool CommitTemporary(const std::string& from, const std::string& to, std::string& error);

// Reads a whole file; false with `error` when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& content, std::string& error);

}  // namespace tevrak_host

#endif
