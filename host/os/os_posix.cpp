// The operating system of the Linux build.
#include "os/os.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <dlfcn.h>
#include <pthread.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Carries out the host's file, terminal and process requests through POSIX calls, passing names on
// as the bytes they came in. RunProgram is the one with several stages: it redirects the child's
// streams, spawns it and blocks until it ends. A failed file call leaves its cause in errno, so
// LastErrorText has to be called before anything else changes it.
extern char** environ;

namespace tevrak_host::os {

std::filesystem::path PathFromUtf8(const std::string& text) { return std::filesystem::path(text); }

std::string PathToUtf8(const std::filesystem::path& path) { return path.string(); }

std::FILE* OpenFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::FILE* CreateNewFile(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        // close may overwrite errno, so the cause of the fdopen failure is kept across it for the
        // caller. No stream took the descriptor over, so it is closed here.
        const int saved = errno;
        close(fd);
        errno = saved;
    }
    return file;
}

bool ReplaceFile(const std::string& from, const std::string& to, std::string& error) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    error = "cannot rename '" + from + "' to '" + to + "': " + LastErrorText();
    return false;
}

void RemoveFile(const std::string& path) { std::remove(path.c_str()); }

std::string LastErrorText() { return std::strerror(errno); }

long ProcessId() { return static_cast<long>(getpid()); }

int ProcessorCount() {
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int>(count) : 1;
}

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

std::vector<std::string> CommandLineArguments(int argc, char** argv) { return {argv, argv + argc}; }

std::string ExecutablePath(const std::string& argv0) {
    // The kernel's name of the running file: symbolic links resolved, found on PATH or not,
    // whatever folder the program was started from.
    std::string path(256, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
        if (length <= 0) break;
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return path;
        }
        if (path.size() >= 65536) break;
        path.resize(2 * path.size());
    }
    // No /proc: the name it was started by, made absolute while the current folder is the
    // one it was started in.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(argv0, error);
    return error ? argv0 : absolute.string();
}

void PrepareConsoleOutput() {}

void* OpenLibrary(const std::string& path, std::string& reason) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* text = dlerror();
        reason = text != nullptr ? text : "unknown reason";
    }
    return library;
}

void CloseLibrary(void* library) { dlclose(library); }

void* LibrarySymbol(void* library, const char* name) { return dlsym(library, name); }

std::string SharedLibraryFileName(const std::string& stem) { return "lib" + stem + ".so"; }

std::string CommandLineText(const std::vector<std::string>& arguments) {
    // Plain words stay as they are; anything else in single quotes, where a POSIX shell
    // reads every character as itself ('\'' for a quote inside).
    std::string line;
    for (const std::string& argument : arguments) {
        if (!line.empty()) line += ' ';
        const bool plain = !argument.empty() && argument.find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+./:,=@%") == std::string::npos;
        if (plain) {
            line += argument;
            continue;
        }
        line += '\'';
        for (const char c : argument) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line += '\'';
    }
    return line;
}

namespace {

// The interrupt handler's state. The handler reads the children's list, which changes only
// under an InterruptHold, so it never sees it half changed.
volatile std::sig_atomic_t g_interrupt = 0;  // the first signal received
volatile std::sig_atomic_t g_deferred = 0;
std::vector<pid_t> g_children;               // started and not yet waited for
void (*g_on_interrupt)(int) = nullptr;
int g_hold_depth = 0;
sigset_t g_held_mask;

extern "C" void OnInterrupt(int signal) {
    const int saved_errno = errno;
    const bool first = g_interrupt == 0;
    if (first) g_interrupt = signal;
    // The children are asked to end first, and made to at a second interrupt.
    for (const pid_t child : g_children) kill(child, first ? SIGTERM : SIGKILL);
    if (g_deferred != 0 && first) {
        errno = saved_errno;
        return;
    }
    if (g_on_interrupt != nullptr) g_on_interrupt(signal);
    _exit(InterruptExitCode(signal));
}

sigset_t InterruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

void Waited(pid_t pid) {
    const InterruptHold hold;
    g_children.erase(std::remove(g_children.begin(), g_children.end(), pid), g_children.end());
}

// How a child that waitpid reported ended.
ProgramRun Ended(int status) {
    ProgramRun run;
    if (!WIFEXITED(status)) {
        run.reason = "ended by signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        return run;
    }
    // A shell-less spawn of a missing program exits with 127 from the child.
    run.exit_code = WEXITSTATUS(status);
    run.status = run.exit_code == 127 ? ProgramRun::Status::NotFound : ProgramRun::Status::Exited;
    return run;
}

}  // namespace

void InstallInterruptHandler(void (*on_interrupt)(int interrupt)) {
    g_on_interrupt = on_interrupt;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_mask = InterruptSignals();  // one interrupt at a time
    action.sa_flags = SA_RESTART;         // reads and writes go on; waitpid too
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void DeferInterrupts(bool defer) { g_deferred = defer ? 1 : 0; }

int InterruptReceived() { return g_interrupt; }

const char* InterruptName(int interrupt) {
    switch (interrupt) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        default: return "a signal";
    }
}

int InterruptExitCode(int interrupt) { return 128 + interrupt; }

void WriteErrorNow(const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = write(STDERR_FILENO, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

InterruptHold::InterruptHold() {
    if (g_hold_depth++ > 0) return;
    const sigset_t set = InterruptSignals();
    pthread_sigmask(SIG_BLOCK, &set, &g_held_mask);
}

InterruptHold::~InterruptHold() {
    if (--g_hold_depth > 0) return;
    pthread_sigmask(SIG_SETMASK, &g_held_mask, nullptr);
}

bool StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& output_path, RunningProgram& running, ProgramRun& failed) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<std::string> texts;
    texts.reserve(arguments.size() + 1);
    texts.push_back(program);
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The child starts with no signal blocked and the interrupts at their default action.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    const sigset_t interrupts = InterruptSignals();
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &interrupts);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    int spawned = 0;
    {
        // No interrupt between the start and the record of the child: from then on an
        // interrupt ends it.
        const InterruptHold hold;
        spawned = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
        if (spawned == 0) g_children.push_back(pid);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        failed = ProgramRun{};
        failed.status = spawned == ENOENT ? ProgramRun::Status::NotFound : ProgramRun::Status::Failed;
        failed.reason = std::strerror(spawned);
        return false;
    }
    // A deferred interrupt that came before the start ends the child now.
    if (g_interrupt != 0) kill(pid, SIGTERM);
    running.id = pid;
    return true;
}

std::size_t WaitForAnyProgram(const std::vector<RunningProgram>& running, ProgramRun& run) {
    for (;;) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR) continue;
            // No child left to wait for (it cannot be: the list is not empty): the first is
            // reported as failed, so the caller does not wait for ever.
            run = ProgramRun{};
            run.reason = LastErrorText();
            return 0;
        }
        Waited(pid);
        for (std::size_t i = 0; i < running.size(); ++i) {
            if (running[i].id == pid) {
                run = Ended(status);
                return i;
            }
        }
        // A child of some other part of the program: not ours to report.
    }
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& output_path) {
    ProgramRun run;
    RunningProgram running;
    if (!StartProgram(program, arguments, output_path, running, run)) return run;
    const pid_t pid = static_cast<pid_t>(running.id);
    int status = 0;
    int waited = 0;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    Waited(pid);
    if (waited < 0) {
        run.reason = LastErrorText();
        return run;
    }
    return Ended(status);
}

}  // namespace tevrak_host::os
