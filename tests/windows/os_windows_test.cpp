// tevrak_os_test: the Windows side of the host's operating-system layer (host/os), on
// Windows itself (under Wine on a Linux machine). File names outside the ANSI code page
// and with blanks, exclusive creation, replacing renames, the error texts, consoles, and
// programs started without a shell: their arguments arrive as they were given, found on
// PATH, with their exit codes.
//
//   tevrak_os_test PATH-OF-tevrak_child.exe    (run in a scratch folder)
//
// The last line is "N passed, N failed" over the cases; the exit code is 1 when one failed.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <windows.h>
// The Win32 macro of that name would rename os::ReplaceFile.
#undef ReplaceFile

#include "hex_text.h"
#include "os/os.h"

namespace {

namespace os = tevrak_host::os;

int g_failures = 0;
std::string g_child;

void Fail(int line, const std::string& what) {
    ++g_failures;
    std::printf("  line %d: %s\n", line, what.c_str());
}

#define CHECK(condition)                                           \
    do {                                                           \
        if (!(condition)) Fail(__LINE__, "CHECK(" #condition ")"); \
    } while (0)
#define CHECK_TEXT(actual, expected)                                                                       \
    do {                                                                                                   \
        const std::string a_ = (actual);                                                                   \
        const std::string e_ = (expected);                                                                 \
        if (a_ != e_) Fail(__LINE__, std::string(#actual) + ": \"" + a_ + "\", expected \"" + e_ + "\""); \
    } while (0)

bool WriteText(const std::string& path, const std::string& text) {
    std::FILE* file = os::OpenFile(path, "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

std::string ReadText(const std::string& path) {
    std::FILE* file = os::OpenFile(path, "rb");
    if (file == nullptr) return "(cannot read " + path + ")";
    std::string text;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
    return text;
}

// A folder (created) and a file name with characters outside every ANSI code page.
const std::string kFolder = "tmp dir \xc3\xbc \xe4\xb8\xad";               // "tmp dir ü 中"
const std::string kFile = kFolder + "\\Pr\xc3\xbc" "fung \xc3\xa4.csv";     // "Prüfung ä.csv"

void Paths() {
    const std::filesystem::path path = os::PathFromUtf8(kFile);
    CHECK(path.wstring() == L"tmp dir \u00fc \u4e2d\\Pr\u00fcfung \u00e4.csv");
    CHECK_TEXT(os::PathToUtf8(path), kFile);
    CHECK_TEXT(os::PathToUtf8(path.stem()), "Pr\xc3\xbc" "fung \xc3\xa4");
    CHECK_TEXT(os::PathToUtf8(os::PathFromUtf8("C:\\a b\\c.toml").parent_path()), "C:\\a b");
    CHECK_TEXT(os::PathToUtf8(os::PathFromUtf8("out") / os::PathFromUtf8("x")), "out\\x");
    CHECK_TEXT(os::PathToUtf8(os::PathFromUtf8("")), "");
}

void Files() {
    std::error_code error;
    std::filesystem::create_directories(os::PathFromUtf8(kFolder), error);
    CHECK(!error);
    os::RemoveFile(kFile);
    std::FILE* file = os::CreateNewFile(kFile);
    CHECK(file != nullptr);
    if (file != nullptr) {
        std::fputs("a\nb\n", file);  // binary: no "\r" is added
        std::fclose(file);
    }
    CHECK_TEXT(ReadText(kFile), "a\nb\n");
    CHECK(GetFileAttributesW(os::PathFromUtf8(kFile).wstring().c_str()) != INVALID_FILE_ATTRIBUTES);
    // Exclusive: a second creation fails and leaves the file alone.
    errno = 0;
    CHECK(os::CreateNewFile(kFile) == nullptr);
    CHECK(errno == EEXIST);
    CHECK_TEXT(os::LastErrorText(), std::strerror(EEXIST));
    CHECK_TEXT(ReadText(kFile), "a\nb\n");
    // A rename replaces the existing target.
    const std::string temporary = kFolder + "\\.neu \xc3\xb6.tmp";
    CHECK(WriteText(temporary, "new"));
    std::string message;
    CHECK(os::ReplaceFile(temporary, kFile, message));
    CHECK_TEXT(ReadText(kFile), "new");
    CHECK(os::OpenFile(temporary, "rb") == nullptr);
    // Errors name both files and give the system's reason.
    CHECK(!os::ReplaceFile(kFolder + "\\missing", kFile, message));
    CHECK(message.rfind("cannot rename '" + kFolder + "\\missing' to '" + kFile + "': ", 0) == 0);
    CHECK(message.size() > message.find("': ", message.find(" to '")) + 4);
    errno = 0;
    CHECK(os::OpenFile(kFolder + "\\missing.toml", "rb") == nullptr);
    CHECK_TEXT(os::LastErrorText(), "No such file or directory");
    os::RemoveFile(kFile);
    CHECK(os::OpenFile(kFile, "rb") == nullptr);
    os::RemoveFile(kFile);  // quietly nothing
    // A new file can be removed while it is still open (an interrupt removes the host's
    // temporaries so); it is gone once closed.
    std::FILE* open = os::CreateNewFile(kFile);
    CHECK(open != nullptr);
    if (open != nullptr) {
        std::fputs("partial", open);
        os::RemoveFile(kFile);
        std::fclose(open);
    }
    CHECK(GetFileAttributesW(os::PathFromUtf8(kFile).wstring().c_str()) == INVALID_FILE_ATTRIBUTES);
    // In a folder that is not there, the reason is the C library's, as for every other file.
    errno = 0;
    CHECK(os::CreateNewFile(kFolder + "\\missing\\x.csv") == nullptr);
    CHECK_TEXT(os::LastErrorText(), "No such file or directory");
}

// Without an interrupt (a console event cannot be raised under Wine), nothing is recorded,
// deferring changes nothing, and a hold nests.
void Interrupts() {
    os::InstallInterruptHandler(nullptr);
    os::DeferInterrupts(true);
    CHECK(os::InterruptReceived() == 0);
    {
        const os::InterruptHold outer;
        const os::InterruptHold inner;
    }
    os::DeferInterrupts(false);
    CHECK(os::InterruptReceived() == 0);
    CHECK_TEXT(os::InterruptName(CTRL_C_EVENT + 1), "Ctrl-C");
    CHECK(os::InterruptExitCode(CTRL_C_EVENT + 1) == 130);
    CHECK(os::InterruptExitCode(CTRL_CLOSE_EVENT + 1) == 143);
}

void Terminals() {
    std::FILE* file = os::OpenFile(kFolder + "\\t.txt", "wb");
    CHECK(file != nullptr);
    if (file != nullptr) {
        CHECK(!os::IsTerminal(file));
        std::fclose(file);
    }
    std::FILE* null_device = os::OpenFile("NUL", "wb");
    CHECK(null_device != nullptr);
    if (null_device != nullptr) {
        CHECK(!os::IsTerminal(null_device));
        std::fclose(null_device);
    }
    os::RemoveFile(kFolder + "\\t.txt");
    CHECK(os::ProcessId() == static_cast<long>(GetCurrentProcessId()));
    const std::string own = os::ExecutablePath("ignored");
    CHECK(own.size() > 18 && own.compare(own.size() - 18, 18, "tevrak_os_test.exe") == 0);
}

// The arguments reach the program as they were given, whatever they hold.
void Arguments() {
    const std::vector<std::string> arguments = {
        "plain",
        "two words",
        "",
        " ",
        "quote\"inside",
        "\"",
        "back\\slash",
        "trailing\\",
        "trailing two\\\\",
        "before quote\\\"q",
        "\\\\server\\share\\a b\\",
        "tab\there",
        "line\nbreak",
        "Pr\xc3\xbc" "fstand \xe4\xb8\xad",
        "--out=C:\\Users\\a b\\",
    };
    std::vector<std::string> echo = {"echo"};
    echo.insert(echo.end(), arguments.begin(), arguments.end());
    const std::string output = kFolder + "\\echo \xc3\xa4.txt";
    const os::ProgramRun run = os::RunProgram(g_child, echo, output);
    CHECK_TEXT(run.reason, "");
    CHECK(run.status == os::ProgramRun::Status::Exited);
    CHECK(run.exit_code == 0);
    std::string expected;
    for (const std::string& argument : arguments) expected += Hex(argument) + "\n";
    std::string echoed = ReadText(output);  // the child's standard output is text: "\r\n"
    std::erase(echoed, '\r');
    CHECK_TEXT(echoed, expected);
    os::RemoveFile(output);
}

void Programs() {
    const std::string output = kFolder + "\\run.txt";
    // Exit codes come back.
    os::ProgramRun run = os::RunProgram(g_child, {"exit", "3"}, output);
    CHECK(run.status == os::ProgramRun::Status::Exited);
    CHECK(run.exit_code == 3);
    // Found on PATH by its name without ".exe", in a folder with blanks; the current
    // folder is not searched.
    const std::string folder = kFolder + "\\bin folder";
    std::error_code error;
    std::filesystem::create_directories(os::PathFromUtf8(folder), error);
    CHECK(CopyFileW(os::PathFromUtf8(g_child).wstring().c_str(),
                    os::PathFromUtf8(folder + "\\tevrak-child-copy.exe").wstring().c_str(), FALSE) != 0);
    wchar_t saved[32768];
    const DWORD saved_length = GetEnvironmentVariableW(L"PATH", saved, 32768);
    const std::wstring absolute = std::filesystem::absolute(os::PathFromUtf8(folder)).wstring();
    SetEnvironmentVariableW(L"PATH", (L"C:\\nowhere;\"" + absolute + L"\";" + std::wstring(saved, saved_length)).c_str());
    run = os::RunProgram("tevrak-child-copy", {"exit", "0"}, output);
    CHECK(run.status == os::ProgramRun::Status::Exited);
    CHECK(run.exit_code == 0);
    SetEnvironmentVariableW(L"PATH", L"C:\\nowhere");
    CHECK(os::RunProgram("tevrak-child-copy", {"exit", "0"}, output).status == os::ProgramRun::Status::NotFound);
    CHECK(os::RunProgram("gnuplot", {"x.gp"}, output).status == os::ProgramRun::Status::NotFound);
    SetEnvironmentVariableW(L"PATH", std::wstring(saved, saved_length).c_str());
    // A named file that is not there.
    run = os::RunProgram(kFolder + "\\no such program", {}, output);
    CHECK(run.status == os::ProgramRun::Status::NotFound);
    CHECK(!run.reason.empty());
    os::RemoveFile(output);
    os::RemoveFile(folder + "\\tevrak-child-copy.exe");
}

struct TestCase {
    const char* name;
    void (*run)();
};
constexpr TestCase kTests[] = {
    {"paths as UTF-8", &Paths},
    {"files", &Files},
    {"terminals and the program's own file", &Terminals},
    {"arguments of a started program", &Arguments},
    {"programs on PATH and their exit codes", &Programs},
    {"interrupts", &Interrupts},
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = os::CommandLineArguments(argc, argv);
    if (arguments.size() != 2) {
        std::printf("usage: tevrak_os_test PATH-OF-tevrak_child.exe\n0 passed, 1 failed\n");
        return 1;
    }
    // By its full name: a name without a folder is looked for on PATH only.
    g_child = os::PathToUtf8(std::filesystem::absolute(os::PathFromUtf8(arguments[1])));
    int passed = 0;
    int failed = 0;
    for (const TestCase& test : kTests) {
        g_failures = 0;
        test.run();
        if (g_failures == 0) {
            ++passed;
            std::printf("[  OK  ] %s\n", test.name);
        } else {
            ++failed;
            std::printf("[FAILED] %s (%d checks)\n", test.name, g_failures);
        }
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
