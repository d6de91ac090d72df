/*
 * Writes output through temporaries and keeps a registry of those still on disk.
 * ResolveOutputTarget first decides between replacing a file and writing straight into it;
 * StreamedFile then goes through Open, Write, Finish and Commit, and Discard ends it at any point.
 * WriteFileAtomically and PendingFiles are built on StreamedFile, while CommitTemporary serves a
 * temporary that was made elsewhere. A name stays registered until its file has been renamed or
 * removed, so an interrupt in between still finds it.
 */
#include "io/atomic_file.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "os/os.h"

namespace tevrak_host {

namespace {

// The host touches its files from one thread; the registry is not locked, but every change
// is made under an InterruptHold, so that an interrupt's RemoveLiveTemporaries never reads
// it half changed.
std::vector<std::string>& Registry() {
    static std::vector<std::string> live;
    return live;
}

// Creates a new temporary file and registers it; null when it cannot.
std::FILE* CreateTemporary(const std::string& path) {
    const os::InterruptHold hold;  // no interrupt between creating and registering
    std::FILE* file = os::CreateNewFile(path);
    if (file != nullptr) RegisterTemporary(path);
    return file;
}

// Copies the file `from` into the open device or FIFO `to`; false with the reason.
bool CopyInto(const std::string& from, const OutputTarget& to, std::string& error) {
    // The source is read completely before the target is opened, so an unreadable temporary sends
    // nothing to the device.
    std::string content;
    if (!ReadWholeFile(from, content, error)) return false;
    std::FILE* file = os::OpenFile(to.file, "wb");
    if (file == nullptr) {
        error = "cannot write '" + to.path + "': " + os::LastErrorText();
        return false;
    }
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    // The reason is fetched before fclose, which may replace the last error with its own.
    const std::string reason = written ? std::string() : os::LastErrorText();
    // fclose stands first in the condition, so the stream is closed even when the write was short;
    // it also reports errors from flushing buffered bytes.
    if (std::fclose(file) != 0 || !written) {
        error = "cannot write '" + to.path + "': " + (reason.empty() ? os::LastErrorText() : reason);
        return false;
    }
    return true;
}

}  // namespace

bool ResolveOutputTarget(const std::string& path, OutputTarget& target, std::string& error) {
    namespace fs = std::filesystem;
    target = OutputTarget{path, path, false};
    std::error_code failed;
    fs::path file = os::PathFromUtf8(path);
    // symlink_status looks at the link itself. The link has to be noticed, because a rename onto
    // its name would replace the link and not the file it leads to.
    fs::file_status status = fs::symlink_status(file, failed);
    if (status.type() == fs::file_type::symlink) {
        const fs::path resolved = fs::canonical(file, failed);
        if (failed) {
            // A link to nothing yet: writing through it creates the file it names.
            target.straight = true;
            return true;
        }
        target.file = os::PathToUtf8(resolved);
        status = fs::status(resolved, failed);
    }
    switch (status.type()) {
        case fs::file_type::character:
        case fs::file_type::fifo: target.straight = true; return true;
        case fs::file_type::directory: error = "cannot write '" + path + "': it is a folder"; return false;
        case fs::file_type::block:
        case fs::file_type::socket:
            error = "cannot write '" + path + "': it is neither a regular file nor a character device or a FIFO";
            return false;
        default: return true;  // nothing yet, a regular file, or what the creation will report on
    }
}

// The process id keeps two running hosts apart and the counter keeps names apart within one:
// "out/run.csv" in process 4711 gives "out/.run.csv.tmp.4711.1", then a name ending in ".2".
// Either kind of slash ends the directory part.
std::string TemporaryPathFor(const std::string& path) {
    static unsigned counter = 0;
    const std::size_t slash = path.find_last_of("/\\");
    const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    return directory + "." + file + ".tmp." + std::to_string(os::ProcessId()) + "." + std::to_string(++counter);
}

// Takes over `from` in every case: after the call it is no longer registered, whether it was
// renamed, copied or given up.
bool CommitTemporary(const std::string& from, const std::string& to, std::string& error) {
    OutputTarget target;
    bool done = ResolveOutputTarget(to, target, error);
    if (done && target.straight) {
        done = CopyInto(from, target, error);
        RemoveTemporary(from);
        return done;
    }
    if (done) done = os::ReplaceFile(from, target.file, error);
    if (done) {
        ForgetTemporary(from);
    } else {
        RemoveTemporary(from);
    }
    return done;
}

// The result of the write is not checked here because StreamedFile remembers a failure and Commit
// returns it.
bool WriteFileAtomically(const std::string& path, const std::string& content, std::string& error) {
    StreamedFile file;
    if (!file.Open(path, error)) return false;
    file.Write(content);
    return file.Commit(error);
}

bool ReadWholeFile(const std::string& path, std::string& content, std::string& error) {
    std::FILE* file = os::OpenFile(path, "rb");
    if (file == nullptr) {
        error = "cannot read '" + path + "': " + os::LastErrorText();
        return false;
    }
    std::string text;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    // fread returns 0 both at the end and on an error; only ferror tells them apart, and it must
    // be asked while the stream is still open. `content` is left as it was on failure.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        error = "cannot read '" + path + "'";
        return false;
    }
    content = std::move(text);
    return true;
}

void RegisterTemporary(const std::string& path) {
    const os::InterruptHold hold;
    Registry().push_back(path);
}

void ForgetTemporary(const std::string& path) {
    const os::InterruptHold hold;
    std::vector<std::string>& live = Registry();
    const auto found = std::find(live.begin(), live.end(), path);
    if (found != live.end()) live.erase(found);
}

// The file goes before its name does: forgetting first would let an interrupt between the two
// steps leave the file behind.
void RemoveTemporary(const std::string& path) {
    os::RemoveFile(path);
    ForgetTemporary(path);
}

std::vector<std::string> LiveTemporaries() {
    return Registry();
}

// Safe inside an interrupt: it only reads the registry and removes files (freeing nothing).
void RemoveLiveTemporaries() {
    for (const std::string& path : Registry()) os::RemoveFile(path);
}

StreamedFile::~StreamedFile() { Discard(); }

// An object can be opened again: whatever an earlier Open left uncommitted is discarded first, and
// the old write error is cleared so that it cannot fail the new file.
bool StreamedFile::Open(const std::string& path, std::string& error) {
    Discard();
    failure_.clear();
    finished_ = false;
    temporary_.clear();
    if (!ResolveOutputTarget(path, target_, error)) return false;
    if (target_.straight) {
        file_ = os::OpenFile(target_.file, "wb");
    } else {
        temporary_ = TemporaryPathFor(target_.file);
        file_ = CreateTemporary(temporary_);
    }
    if (file_ == nullptr) {
        error = "cannot write '" + path + "': " + os::LastErrorText();
        return false;
    }
    return true;
}

void StreamedFile::Write(const std::string& text) {
    // After the first failure later pieces are dropped, which keeps the first reason and avoids
    // adding text after a gap.
    if (file_ == nullptr || !failure_.empty()) return;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) failure_ = os::LastErrorText();
}

bool StreamedFile::Finish(std::string& error) {
    if (finished_) return true;
    if (file_ == nullptr) {
        error = "cannot write '" + target_.path + "': the file was not opened";
        return false;
    }
    // Buffered bytes may reach the disk only here, so a full disk can show up at the close. The
    // pointer is cleared even when fclose fails, since the stream may not be used again either
    // way.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed && failure_.empty()) failure_ = os::LastErrorText();
    if (!failure_.empty()) {
        error = "cannot write '" + target_.path + "': " + failure_;
        if (!temporary_.empty()) RemoveTemporary(temporary_);
        temporary_.clear();
        return false;
    }
    finished_ = true;
    return true;
}

// Works with or without an earlier Finish, which returns at once when the file is already closed.
// Resetting finished_ makes a second Commit fail instead of renaming again.
bool StreamedFile::Commit(std::string& error) {
    if (!Finish(error)) return false;
    finished_ = false;
    if (target_.straight) return true;
    const std::string temporary = temporary_;
    // Cleared before the rename, so that a later Discard or the destructor has no name left to
    // remove.
    temporary_.clear();
    if (os::ReplaceFile(temporary, target_.file, error)) {
        ForgetTemporary(temporary);
        return true;
    }
    RemoveTemporary(temporary);
    return false;
}

// Can be called repeatedly. The file is closed before it is removed, because Windows normally
// refuses to delete an open file. For a straight target this only closes it; bytes already sent
// stay sent.
void StreamedFile::Discard() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temporary_.empty()) RemoveTemporary(temporary_);
    temporary_.clear();
    finished_ = false;
}

bool PendingFiles::Write(const std::string& path, const std::string& content, std::string& error) {
    auto file = std::make_unique<StreamedFile>();
    if (!file->Open(path, error)) return false;
    file->Write(content);
    if (!file->Finish(error)) return false;
    // Only finished files enter the list; one that fails earlier is cleaned up by its destructor.
    // The pointers let the vector grow although StreamedFile cannot be copied.
    files_.push_back(std::move(file));
    return true;
}

std::vector<std::pair<std::string, std::string>> PendingFiles::readable_paths() const {
    std::vector<std::pair<std::string, std::string>> paths;
    for (const auto& file : files_) {
        if (!file->readable_path().empty()) paths.emplace_back(file->path(), file->readable_path());
    }
    return paths;
}

// The set is not committed as a unit. If the second of three files fails, the first stays in place
// and is listed in `written`, the third is discarded, and `error` keeps the second's reason. The
// list is emptied in either case.
bool PendingFiles::CommitAll(std::vector<std::string>& written, std::string& error) {
    bool done = true;
    for (const auto& file : files_) {
        if (!done) {
            file->Discard();
            continue;
        }
        done = file->Commit(error);
        if (done) written.push_back(file->path());
    }
    files_.clear();
    return done;
}

}  // namespace tevrak_host
