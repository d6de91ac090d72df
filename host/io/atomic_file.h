// Output files written whole or not at all: the content goes to a temporary file in the
// target's directory, which is renamed over the target only when complete.
#ifndef TEVRAK_HOST_ATOMIC_FILE_H
#define TEVRAK_HOST_ATOMIC_FILE_H

#include <cstdio>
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

// A file written piece by piece as a run goes, whole or not at all like the others: the
// pieces go to a temporary file beside the target, which Commit renames into place. A file
// dropped uncommitted is removed. A failed write is remembered and reported by Commit.
class StreamedFile {
public:
    StreamedFile() = default;
    ~StreamedFile();
    StreamedFile(const StreamedFile&) = delete;
    StreamedFile& operator=(const StreamedFile&) = delete;

    // Creates the temporary file for `path`; false with `error` when it cannot.
    bool Open(const std::string& path, std::string& error);
    bool is_open() const { return file_ != nullptr; }
    const std::string& path() const { return path_; }
    void Write(const std::string& text);
    // Closes the temporary file and renames it over the target.
    bool Commit(std::string& error);
    // Closes and removes the temporary file.
    void Discard();

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    std::string temporary_;
    std::string failure_;  // the first write error
};

}  // namespace tevrak_host

#endif
