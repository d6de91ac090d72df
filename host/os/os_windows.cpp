// The operating system of the Windows build. Texts are UTF-8 everywhere in the host; here
// they become the wide-character (UTF-16) names of the Win32 API and the C runtime's _w
// functions, so file names outside the ANSI code page work. Files are opened by the C
// runtime, which sets errno; programs are started by CreateProcessW with a command line
// quoted for the standard argument parsing, never through a shell.
#include "os/os.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <windows.h>
#include <shellapi.h>
// The Win32 macro of that name would rename os::ReplaceFile.
#undef ReplaceFile

namespace tevrak_host::os {

namespace {

std::wstring Widen(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string Narrow(const wchar_t* text, std::size_t size) {
    if (size == 0) return std::string();
    const int wide_size = static_cast<int>(size);
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, wide_size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::string();
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, wide_size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

std::string Narrow(const std::wstring& text) { return Narrow(text.data(), text.size()); }

// The system's text for a Win32 error code, without the closing period and line break;
// empty when the system has none.
std::string SystemMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = length > 0 && buffer != nullptr ? Narrow(buffer, length) : std::string();
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

std::string SystemErrorText(DWORD code) {
    std::string text = SystemMessage(code);
    return text.empty() ? "Windows error " + std::to_string(code) : text;
}

bool IsFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The file that runs as `program`: the name itself when it names a folder, otherwise the
// first match in the folders of PATH (the current folder is not searched). Without an
// extension, NAME.exe and NAME.com are looked for.
bool FindProgram(const std::wstring& program, std::wstring& found) {
    const std::size_t last_separator = program.find_last_of(L"\\/:");
    const std::wstring file = last_separator == std::wstring::npos ? program : program.substr(last_separator + 1);
    std::vector<std::wstring> names;
    if (file.find(L'.') != std::wstring::npos) names.push_back(program);
    names.push_back(program + L".exe");
    names.push_back(program + L".com");
    if (last_separator != std::wstring::npos) {
        for (const std::wstring& name : names) {
            if (IsFile(name)) {
                found = name;
                return true;
            }
        }
        return false;
    }
    const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (size == 0) return false;
    std::wstring path(size, L'\0');
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), size));
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(L';', start);
        if (end == std::wstring::npos) end = path.size();
        std::wstring folder = path.substr(start, end - start);
        start = end + 1;
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
            folder = folder.substr(1, folder.size() - 2);
        }
        if (folder.empty()) continue;
        if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
        for (const std::wstring& name : names) {
            if (IsFile(folder + name)) {
                found = folder + name;
                return true;
            }
        }
    }
    return false;
}

// One argument as the standard command-line parsing of a program reads it back:
// quoted when it is empty or holds a blank or a quote; inside the quotes a quote is
// escaped by a backslash, and the backslashes before a quote (or before the closing
// quote) are doubled. Other backslashes stay as they are.
void AppendQuoted(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            line.append(2 * backslashes + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

// Closes a handle when it goes out of scope.
class HandleGuard {
public:
    explicit HandleGuard(HANDLE handle) : handle_(handle) {}
    ~HandleGuard() {
        if (valid()) CloseHandle(handle_);
    }
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

UINT saved_console_code_page = 0;

void RestoreConsoleCodePage() {
    if (saved_console_code_page != 0) SetConsoleOutputCP(saved_console_code_page);
}

// The console's events come on a thread of their own. The lock keeps the handler and the
// program's InterruptHold apart, and guards the children's handles.
struct InterruptLock {
    InterruptLock() { InitializeCriticalSection(&section); }
    CRITICAL_SECTION section;
};
InterruptLock g_lock;
volatile LONG g_interrupt = 0;  // the first event received, plus 1
volatile LONG g_deferred = 0;
std::vector<HANDLE> g_children;  // started and not yet waited for
void (*g_on_interrupt)(int) = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    const LONG interrupt = static_cast<LONG>(event) + 1;
    const bool first = InterlockedCompareExchange(&g_interrupt, interrupt, 0) == 0;
    EnterCriticalSection(&g_lock.section);
    for (const HANDLE child : g_children) TerminateProcess(child, static_cast<UINT>(InterruptExitCode(interrupt)));
    // The system ends the program soon after a closing console's event returns: no waiting.
    const bool closing = event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT;
    if (InterlockedCompareExchange(&g_deferred, 0, 0) != 0 && first && !closing) {
        LeaveCriticalSection(&g_lock.section);
        return TRUE;
    }
    // The lock stays held: the program registers no new file while this ends it.
    const int code = first ? static_cast<int>(interrupt) : static_cast<int>(g_interrupt);
    if (g_on_interrupt != nullptr) g_on_interrupt(code);
    RestoreConsoleCodePage();
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(InterruptExitCode(code)));
    return TRUE;
}

}  // namespace

void InstallInterruptHandler(void (*on_interrupt)(int interrupt)) {
    g_on_interrupt = on_interrupt;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void DeferInterrupts(bool defer) { InterlockedExchange(&g_deferred, defer ? 1 : 0); }

int InterruptReceived() { return static_cast<int>(InterlockedCompareExchange(&g_interrupt, 0, 0)); }

const char* InterruptName(int interrupt) {
    switch (interrupt - 1) {
        case CTRL_C_EVENT: return "Ctrl-C";
        case CTRL_BREAK_EVENT: return "Ctrl-Break";
        case CTRL_CLOSE_EVENT: return "the console closing";
        case CTRL_LOGOFF_EVENT: return "the user logging off";
        case CTRL_SHUTDOWN_EVENT: return "the system shutting down";
        default: return "a console event";
    }
}

int InterruptExitCode(int interrupt) {
    return interrupt - 1 == CTRL_C_EVENT || interrupt - 1 == CTRL_BREAK_EVENT ? 130 : 143;
}

void WriteErrorNow(const char* text) {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (error != nullptr && error != INVALID_HANDLE_VALUE) {
        WriteFile(error, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
    }
}

InterruptHold::InterruptHold() { EnterCriticalSection(&g_lock.section); }

InterruptHold::~InterruptHold() { LeaveCriticalSection(&g_lock.section); }

std::filesystem::path PathFromUtf8(const std::string& text) { return std::filesystem::path(Widen(text)); }

std::string PathToUtf8(const std::filesystem::path& path) { return Narrow(path.wstring()); }

std::FILE* OpenFile(const std::string& path, const char* mode) {
    return _wfopen(Widen(path).c_str(), Widen(mode).c_str());
}

std::FILE* CreateNewFile(const std::string& path) {
    const std::wstring name = Widen(path);
    // Shared for deletion, so that an interrupt can remove the file while it is open.
    const HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    int fd = -1;
    if (handle != INVALID_HANDLE_VALUE) {
        fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
        if (fd < 0) CloseHandle(handle);
    } else {
        // The C runtime's open fails the same way and says why in errno, as the messages
        // of every other file expect.
        fd = _wopen(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    }
    if (fd < 0) return nullptr;
    std::FILE* file = _wfdopen(fd, L"wb");
    if (file == nullptr) {
        const int saved = errno;
        _close(fd);
        errno = saved;
    }
    return file;
}

bool ReplaceFile(const std::string& from, const std::string& to, std::string& error) {
    if (MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    error = "cannot rename '" + from + "' to '" + to + "': " + SystemErrorText(GetLastError());
    return false;
}

void RemoveFile(const std::string& path) { _wremove(Widen(path).c_str()); }

// The files here are opened by the C runtime, which reports through errno.
std::string LastErrorText() { return std::strerror(errno); }

long ProcessId() { return static_cast<long>(GetCurrentProcessId()); }

int ProcessorCount() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

// A console, not merely a character device: the NUL device is one too.
bool IsTerminal(std::FILE* stream) {
    const intptr_t os_handle = _get_osfhandle(_fileno(stream));
    if (os_handle == -1) return false;
    DWORD mode = 0;
    return GetConsoleMode(reinterpret_cast<HANDLE>(os_handle), &mode) != 0;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return {argv, argv + argc};
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) arguments.push_back(Narrow(wide[i], std::wcslen(wide[i])));
    LocalFree(wide);
    return arguments;
}

std::string ExecutablePath(const std::string& argv0) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return argv0;
        if (length < buffer.size()) {
            buffer.resize(length);
            return Narrow(buffer);
        }
        if (buffer.size() >= 32768) return argv0;
        buffer.resize(2 * buffer.size());
    }
}

void PrepareConsoleOutput() {
    DWORD mode = 0;
    const bool console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0 ||
                         GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
    if (!console || saved_console_code_page != 0) return;
    const UINT current = GetConsoleOutputCP();
    if (current == 0 || current == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
    saved_console_code_page = current;
    std::atexit(RestoreConsoleCodePage);
}

void* OpenLibrary(const std::string& path, std::string& reason) {
    const std::wstring wide = Widen(path);
    std::wstring full(32768, L'\0');
    const DWORD full_length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (full_length > 0 && full_length < full.size()) full.resize(full_length);
    else full = wide;
    HMODULE module = wide.empty() ? nullptr : LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        const DWORD code = wide.empty() ? static_cast<DWORD>(ERROR_FILE_NOT_FOUND) : GetLastError();
        const std::string text = SystemMessage(code);
        reason = (text.empty() ? std::string("Windows error") : text) + " (error " + std::to_string(code) + ")";
    }
    return reinterpret_cast<void*>(module);
}

void CloseLibrary(void* library) { FreeLibrary(reinterpret_cast<HMODULE>(library)); }

void* LibrarySymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

std::string SharedLibraryFileName(const std::string& stem) { return stem + ".dll"; }

bool StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& output_path, RunningProgram& running, ProgramRun& run) {
    run = ProgramRun{};
    const std::wstring name = Widen(program);
    std::wstring executable;
    if (!FindProgram(name, executable)) {
        run.status = ProgramRun::Status::NotFound;
        run.reason = "'" + program + "' is not on PATH";
        return false;
    }
    std::wstring line;
    AppendQuoted(line, name);
    for (const std::string& argument : arguments) {
        line += L' ';
        AppendQuoted(line, Widen(argument));
    }
    if (line.size() >= 32767) {
        run.reason = "the command line is longer than Windows allows";
        return false;
    }
    std::vector<wchar_t> writable_line(line.begin(), line.end());
    writable_line.push_back(L'\0');

    // Standard input empty, output and error into the file; the child inherits these two
    // handles and no other.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HandleGuard input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // Shared for deletion too: the caller removes the file after reading it, and the
    // child's handle may close a moment after the child is seen to end.
    HandleGuard output(CreateFileW(Widen(output_path).c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!input.valid() || !output.valid()) {
        run.reason = "cannot open '" + (input.valid() ? output_path : std::string("NUL")) +
                     "': " + SystemErrorText(GetLastError());
        return false;
    }
    HANDLE inherited[2] = {input.get(), output.get()};
    SIZE_T list_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<unsigned char> list_storage(list_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
    if (list_size == 0 || !InitializeProcThreadAttributeList(attributes, 1, 0, &list_size)) {
        run.reason = SystemErrorText(GetLastError());
        return false;
    }
    const bool listed = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                  sizeof inherited, nullptr, nullptr) != 0;
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = output.get();
    startup.StartupInfo.hStdError = output.get();
    startup.lpAttributeList = listed ? attributes : nullptr;
    PROCESS_INFORMATION process{};
    // No interrupt between the start and the record of the child: from then on an
    // interrupt ends it.
    EnterCriticalSection(&g_lock.section);
    const BOOL started =
        CreateProcessW(executable.c_str(), writable_line.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0),
                       nullptr, nullptr, &startup.StartupInfo, &process);
    const DWORD start_error = GetLastError();
    if (started) g_children.push_back(process.hProcess);
    // A deferred interrupt that came before the start ends the child now.
    const LONG interrupted = InterlockedCompareExchange(&g_interrupt, 0, 0);
    if (started && interrupted != 0) {
        TerminateProcess(process.hProcess, static_cast<UINT>(InterruptExitCode(static_cast<int>(interrupted))));
    }
    LeaveCriticalSection(&g_lock.section);
    DeleteProcThreadAttributeList(attributes);
    if (!started) {
        run.status = start_error == ERROR_FILE_NOT_FOUND || start_error == ERROR_PATH_NOT_FOUND
                         ? ProgramRun::Status::NotFound
                         : ProgramRun::Status::Failed;
        run.reason = SystemErrorText(start_error);
        return false;
    }
    CloseHandle(process.hThread);
    running.id = static_cast<long long>(reinterpret_cast<std::intptr_t>(process.hProcess));
    return true;
}

namespace {

// The program of `process` waited for: no interrupt ends it any more.
void Waited(HANDLE process) {
    EnterCriticalSection(&g_lock.section);
    g_children.erase(std::remove(g_children.begin(), g_children.end(), process), g_children.end());
    LeaveCriticalSection(&g_lock.section);
}

// How the program of `process` ended; the handle is closed.
ProgramRun Ended(HANDLE process) {
    Waited(process);
    HandleGuard process_handle(process);
    ProgramRun run;
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(process, &exit_code)) {
        run.reason = SystemErrorText(GetLastError());
        return run;
    }
    // Codes from 0xC0000000 on are the system's for a program that crashed.
    if (exit_code >= 0xC0000000u) {
        char text[40];
        std::snprintf(text, sizeof text, "ended by exception 0x%08lX", static_cast<unsigned long>(exit_code));
        run.reason = text;
        return run;
    }
    run.status = ProgramRun::Status::Exited;
    run.exit_code = static_cast<int>(exit_code);
    return run;
}

HANDLE HandleOf(const RunningProgram& running) {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(running.id));
}

}  // namespace

std::size_t WaitForAnyProgram(const std::vector<RunningProgram>& running, ProgramRun& run) {
    // WaitForMultipleObjects takes at most MAXIMUM_WAIT_OBJECTS handles: more are
    // watched in turns of that many, briefly each.
    const std::size_t count = running.size();
    for (std::size_t first = 0;; first = first + MAXIMUM_WAIT_OBJECTS < count ? first + MAXIMUM_WAIT_OBJECTS : 0) {
        const std::size_t n = count - first < MAXIMUM_WAIT_OBJECTS ? count - first : MAXIMUM_WAIT_OBJECTS;
        std::vector<HANDLE> handles;
        for (std::size_t i = 0; i < n; ++i) handles.push_back(HandleOf(running[first + i]));
        const DWORD waited = WaitForMultipleObjects(static_cast<DWORD>(n), handles.data(), FALSE,
                                                    count > MAXIMUM_WAIT_OBJECTS ? 20 : INFINITE);
        if (waited == WAIT_TIMEOUT) continue;
        if (waited >= WAIT_OBJECT_0 && waited < WAIT_OBJECT_0 + n) {
            const std::size_t index = first + (waited - WAIT_OBJECT_0);
            run = Ended(HandleOf(running[index]));
            return index;
        }
        run = ProgramRun{};
        run.reason = SystemErrorText(GetLastError());
        return first;
    }
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& output_path) {
    ProgramRun run;
    RunningProgram running;
    if (!StartProgram(program, arguments, output_path, running, run)) return run;
    if (WaitForSingleObject(HandleOf(running), INFINITE) != WAIT_OBJECT_0) {
        run.reason = SystemErrorText(GetLastError());
        Waited(HandleOf(running));
        CloseHandle(HandleOf(running));
        return run;
    }
    return Ended(HandleOf(running));
}

std::string CommandLineText(const std::vector<std::string>& arguments) {
    // cmd splits a command at blanks and reads & | < > ^ ( ) itself; a file name cannot
    // hold a double quote, so double quotes around such an argument keep it whole.
    std::string line;
    for (const std::string& argument : arguments) {
        if (!line.empty()) line += ' ';
        const bool plain = !argument.empty() && argument.find_first_of(" \t&|<>^()%!,;=\"") == std::string::npos;
        line += plain ? argument : "\"" + argument + "\"";
    }
    return line;
}

}  // namespace tevrak_host::os
