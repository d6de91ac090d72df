// Output files written whole or not at all: the content goes to a temporary file in the
// target's directory, which is renamed over the target only when complete. Only a regular
// file (or nothing) is ever replaced: a symbolic link is followed to the file it names, and
// a character device or a FIFO (/dev/null, a pipe someone reads) is written straight into.
// Every temporary file the host creates is registered while it lives (LiveTemporaries), so
// that a run that is interrupted can remove them.
#ifndef TEVRAK_HOST_IO_ATOMIC_FILE_H
#define TEVRAK_HOST_IO_ATOMIC_FILE_H

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tevrak_host {

// Where the bytes meant for an output path go.
struct OutputTarget {
    std::string path;       // as given: messages name it
    std::string file;       // the file written: `path`, or the file its symbolic links lead to
    bool straight = false;  // a character device or a FIFO: written straight into, never replaced
};

// Looks at what `path` names: nothing or a regular file (written through a temporary
// beside it), a symbolic link (followed), a character device or a FIFO (written straight
// into). False with `error` for a folder or any other kind of file.
bool ResolveOutputTarget(const std::string& path, OutputTarget& target, std::string& error);

// Writes `content` to `path` through a temporary file and a rename (straight into a device
// or a FIFO). On failure a replaced target is untouched, the temporary file removed, and
// `error` says what failed.
bool WriteFileAtomically(const std::string& path, const std::string& content, std::string& error);

// A name for a temporary file beside `path` (same directory, so a rename is atomic).
std::string TemporaryPathFor(const std::string& path);

// Moves the complete temporary file `from` to the output `to`: renamed over it (over the
// file its links lead to), or copied into a device or a FIFO and removed. On failure
// removes `from` and explains in `error`.
bool CommitTemporary(const std::string& from, const std::string& to, std::string& error);

// Reads a whole file; false with `error` when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& content, std::string& error);

// The registry of live temporary files: every temporary the host creates (or has a child
// program create) is registered until it is renamed into place or removed.
void RegisterTemporary(const std::string& path);
void ForgetTemporary(const std::string& path);
// Removes a temporary file and forgets it.
void RemoveTemporary(const std::string& path);
std::vector<std::string> LiveTemporaries();
// Removes every live temporary file (an interrupted run's last act; safe inside an
// interrupt handler, so the registry keeps their names).
void RemoveLiveTemporaries();

// A file written piece by piece as a run goes, whole or not at all like the others: the
// pieces go to a temporary file beside the target, which Commit renames into place (to a
// device or a FIFO they go straight). A file dropped uncommitted is removed. A failed write
// is remembered and reported by Finish or Commit.
class StreamedFile {
public:
    StreamedFile() = default;
    ~StreamedFile();
    StreamedFile(const StreamedFile&) = delete;
    StreamedFile& operator=(const StreamedFile&) = delete;

    // Creates the temporary file for `path` (opens a device or a FIFO); false with `error`
    // when it cannot.
    bool Open(const std::string& path, std::string& error);
    bool is_open() const { return file_ != nullptr; }
    const std::string& path() const { return target_.path; }
    // Where the content can be read before Commit: the temporary file, after Finish; ""
    // for a device or a FIFO, which keep nothing to read.
    std::string readable_path() const { return target_.straight ? std::string() : temporary_; }
    void Write(const std::string& text);
    // Closes the file; false with `error` when a write failed (the temporary is removed).
    bool Finish(std::string& error);
    // Finishes the file and renames the temporary over the target.
    bool Commit(std::string& error);
    // Closes and removes the temporary file.
    void Discard();

private:
    std::FILE* file_ = nullptr;
    OutputTarget target_;
    std::string temporary_;
    std::string failure_;  // the first write error
    bool finished_ = false;
};

// Files written whole into their temporaries first and renamed into place together later:
// what is drawn from them meanwhile reads this command's own data (readable_paths), which
// another command writing the same names cannot replace.
class PendingFiles {
public:
    // Writes `content` for `path`; false with `error` when it cannot.
    bool Write(const std::string& path, const std::string& content, std::string& error);
    // (final path, where it can be read now) of every file that keeps what it holds.
    std::vector<std::pair<std::string, std::string>> readable_paths() const;
    // Renames every file into place, in the order written; the paths of those committed
    // are added to `written`. False with `error` at the first that fails.
    bool CommitAll(std::vector<std::string>& written, std::string& error);

private:
    std::vector<std::unique_ptr<StreamedFile>> files_;
};

}  // namespace tevrak_host

#endif
