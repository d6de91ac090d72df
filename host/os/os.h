// What the hosts need of the operating system, in one place: file names as UTF-8 text,
// files opened by such names, shared libraries loaded by such names, terminals, and
// programs started without a shell. Everything else in the host is portable C++; this is
// the only code that differs between the Linux and the Windows build.
#ifndef TEVRAK_HOST_OS_OS_H
#define TEVRAK_HOST_OS_OS_H

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace tevrak_host::os {

// A path from UTF-8 text and back (on Windows through the wide-character names).
std::filesystem::path PathFromUtf8(const std::string& text);
std::string PathToUtf8(const std::filesystem::path& path);

// std::fopen by a UTF-8 name; null with errno set on failure.
std::FILE* OpenFile(const std::string& path, const char* mode);
// A new file for writing that must not exist yet (exclusive create); null on failure.
std::FILE* CreateNewFile(const std::string& path);
// Renames `from` over `to`, replacing an existing `to`. False with `error` on failure.
bool ReplaceFile(const std::string& from, const std::string& to, std::string& error);
// Removes a file; quietly does nothing when it is not there.
void RemoveFile(const std::string& path);

// The text of the last system error (errno, or the Windows error code).
std::string LastErrorText();

// The process id, for names of temporary files.
long ProcessId();

// The processors this program may run on (at least 1).
int ProcessorCount();

// Whether the stream is a terminal (progress lines are redrawn in place there).
bool IsTerminal(std::FILE* stream);

// The program's arguments as UTF-8 texts, the program first: on Windows from the
// wide-character command line (the narrow argv is in the ANSI code page), elsewhere argv.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// The running program's own file, from which its plug-in and examples are found: on
// Windows the module's file name, on Linux /proc/self/exe (symbolic links resolved; the
// same for a name found on PATH), `argv0` made absolute where neither is known.
std::string ExecutablePath(const std::string& argv0);

// Makes a console show the UTF-8 text the program writes (on Windows the console's output
// code page is UTF-8 until the program ends); nothing elsewhere.
void PrepareConsoleOutput();

// Loads the shared library at the UTF-8 `path` with all its symbols bound now. On Windows
// by its full name, so that a relative path means the file below the current folder and
// is never looked for along the DLL search order. Null on failure, with the system's
// reason in `reason`.
void* OpenLibrary(const std::string& path, std::string& reason);
void CloseLibrary(void* library);
// The address of the library's export `name`, or null when it has none.
void* LibrarySymbol(void* library, const char* name);
// The file name of the shared library `stem` on this platform: libSTEM.so or STEM.dll.
std::string SharedLibraryFileName(const std::string& stem);

// Interrupts: SIGINT and SIGTERM; on Windows Ctrl-C, Ctrl-Break and the console closing,
// through SetConsoleCtrlHandler. Once the handler is installed, an interrupt ends the
// running child programs (of RunProgram and StartProgram: SIGTERM, SIGKILL at a second
// interrupt) and then the program at once: `on_interrupt` runs (it may only remove files
// and call WriteErrorNow: it runs inside a signal handler, or on Windows on the system's
// thread) and the exit code is InterruptExitCode. While interrupts are deferred, the first
// one is only recorded (and still ends the children): the program asks InterruptReceived()
// at its own pace and stops by itself; a second one ends it at once, as does the console
// closing on Windows.
void InstallInterruptHandler(void (*on_interrupt)(int interrupt));
void DeferInterrupts(bool defer);
// The interrupt received (0: none yet), its name ("SIGINT", "SIGTERM", "Ctrl-C", ...)
// and the exit code that says it: 130 for SIGINT, Ctrl-C and Ctrl-Break, 143 for SIGTERM
// and the console closing.
int InterruptReceived();
const char* InterruptName(int interrupt);
int InterruptExitCode(int interrupt);
// Writes the text to standard error at once, without the C library's buffers; safe in
// `on_interrupt`.
void WriteErrorNow(const char* text);

// Keeps interrupts from running `on_interrupt` while it lives, so that what `on_interrupt`
// reads (the registry of temporary files) is never seen half changed.
class InterruptHold {
public:
    InterruptHold();
    ~InterruptHold();
    InterruptHold(const InterruptHold&) = delete;
    InterruptHold& operator=(const InterruptHold&) = delete;
};

// A command line to show a user, each argument quoted where the platform's shell needs it
// (a blank, a quote, a character the shell would read), so that it can be pasted as it is:
// single quotes on POSIX shells, double quotes for cmd on Windows.
std::string CommandLineText(const std::vector<std::string>& arguments);

struct ProgramRun {
    enum class Status { Exited, NotFound, Failed };
    Status status = Status::Failed;
    int exit_code = 0;
    std::string reason;  // why it failed to start or ended abnormally
};

// Runs `program` (looked up on PATH) with `arguments` and waits for it. No shell is
// involved: the arguments reach the program as they are. Standard input is empty;
// standard output and error go to the file `output_path`. An interrupt ends the program.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& output_path);

// A program started and not yet waited for: the process id, or on Windows the process
// handle, as a number.
struct RunningProgram {
    long long id = 0;
};

// Starts `program` as RunProgram does, without waiting for it. False when it did not
// start, with `failed` saying why (NotFound or Failed).
bool StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& output_path, RunningProgram& running, ProgramRun& failed);

// Waits until one of `running` (not empty) has ended and returns its position; `run`
// says how it ended. Each program is waited for once.
std::size_t WaitForAnyProgram(const std::vector<RunningProgram>& running, ProgramRun& run);

}  // namespace tevrak_host::os

#endif
