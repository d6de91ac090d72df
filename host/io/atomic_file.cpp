#include "io/atomic_file.h"

#include <cstdio>

#include "os/os.h"

namespace tevrak_host {

std::string TemporaryPathFor(const std::string& path) {
    static unsigned counter = 0;
    const std::size_t slash = path.find_last_of("/\\");
    const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    return directory + "." + file + ".tmp." + std::to_string(os::ProcessId()) + "." + std::to_string(++counter);
}

bool CommitTemporary(const std::string& from, const std::string& to, std::string& error) {
    if (!os::ReplaceFile(from, to, error)) {
        os::RemoveFile(from);
        return false;
    }
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& content, std::string& error) {
    const std::string temporary = TemporaryPathFor(path);
    std::FILE* file = os::CreateNewFile(temporary);
    if (file == nullptr) {
        error = "cannot write '" + path + "': " + os::LastErrorText();
        return false;
    }
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    const std::string reason = written ? std::string() : os::LastErrorText();
    if (std::fclose(file) != 0 || !written) {
        error = "cannot write '" + path + "': " + (reason.empty() ? os::LastErrorText() : reason);
        os::RemoveFile(temporary);
        return false;
    }
    return CommitTemporary(temporary, path, error);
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
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        error = "cannot read '" + path + "'";
        return false;
    }
    content = std::move(text);
    return true;
}

}  // namespace tevrak_host

namespace tevrak_host {

StreamedFile::~StreamedFile() { Discard(); }

bool StreamedFile::Open(const std::string& path, std::string& error) {
    Discard();
    path_ = path;
    temporary_ = TemporaryPathFor(path);
    failure_.clear();
    file_ = os::CreateNewFile(temporary_);
    if (file_ == nullptr) {
        error = "cannot write '" + path + "': " + os::LastErrorText();
        return false;
    }
    return true;
}

void StreamedFile::Write(const std::string& text) {
    if (file_ == nullptr || !failure_.empty()) return;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) failure_ = os::LastErrorText();
}

bool StreamedFile::Commit(std::string& error) {
    if (file_ == nullptr) {
        error = "cannot write '" + path_ + "': the file was not opened";
        return false;
    }
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed && failure_.empty()) failure_ = os::LastErrorText();
    if (!failure_.empty()) {
        error = "cannot write '" + path_ + "': " + failure_;
        os::RemoveFile(temporary_);
        return false;
    }
    return CommitTemporary(temporary_, path_, error);
}

void StreamedFile::Discard() {
    if (file_ == nullptr) return;
    std::fclose(file_);
    file_ = nullptr;
    os::RemoveFile(temporary_);
}

}  // namespace tevrak_host
