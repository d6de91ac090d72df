/*
 * Writes a file by filling a uniquely named temporary beside the target and renaming it over the
 * target, so the old content stays until the new is complete. The write, close and rename must
 * succeed in that order; a failure in any of them removes the temporary and reports the system's
 * reason. Reading goes through a stream into memory and is independent of this path.
 */
#include "atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace tevrak_host {

namespace {

std::string SystemReason() { return std::strerror(errno); }

}  // namespace

// "out/run.csv" in process 4711 gives "out/.run.csv.tmp.4711.1" on the first call, and a bare
// "run.csv" gives ".run.csv.tmp.4711.1". The process id separates concurrent programs, the counter
// repeated calls within one.
std::string TemporaryPathFor(const std::string& path) {
    static unsigned counter = 0;
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    return directory + "." + file + ".tmp." + std::to_string(static_cast<long>(getpid())) + "." +
           std::to_string(++counter);
}

bool CommitTemporary(const std::string& from, const std::string& to, std::string& error) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        // The message is built before the remove below, which could overwrite errno.
        error = "cannot rename '" + from + "' to '" + to + "': " + SystemReason();
        std::remove(from.c_str());
        return false;
    }
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& content, std::string& error) {
    const std::string temporary = TemporaryPathFor(path);
    // O_EXCL refuses a name that already exists, so another writer's file is neither truncated
    // nor, on this failure, removed.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot write '" + path + "': " + SystemReason();
        return false;
    }
    std::size_t written = 0;
    while (written < content.size()) {
        // A write may take fewer bytes than asked, so each pass resumes at `written`; empty
        // content skips the loop and yields an empty file.
        const ssize_t n = write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = "cannot write '" + path + "': " + SystemReason();
            close(fd);
            std::remove(temporary.c_str());
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    // Closing can still report a write error, so the rename waits for its result.
    if (close(fd) != 0) {
        error = "cannot write '" + path + "': " + SystemReason();
        std::remove(temporary.c_str());
        return false;
    }
    return CommitTemporary(temporary, path, error);
}

bool ReadWholeFile(const std::string& path, std::string& content, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read '" + path + "': " + SystemReason();
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        error = "cannot read '" + path + "'";
        return false;
    }
    // Assigned only on success: a false return leaves the caller's `content` as it was.
    content = buffer.str();
    return true;
}

}  // namespace tevrak_host
