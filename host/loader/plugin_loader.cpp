#include "plugin_loader.h"

#include <string>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tevrak_host {

namespace {

#if defined(_WIN32)
// The system's text for an error code, in UTF-8, with the code after it.
std::string SystemErrorText(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer != nullptr) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        if (size > 0) {
            text.resize(static_cast<std::size_t>(size));
            WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), size, nullptr, nullptr);
        }
    }
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    return (text.empty() ? std::string("Windows error") : text) + " (error " + std::to_string(code) + ")";
}
#endif

void* OpenLibrary(const std::string& path, std::string& error) {
#if defined(_WIN32)
    // The path is UTF-8. Loaded by its full name, so that a relative path means the file
    // below the current folder and is never looked for along the DLL search order.
    std::wstring wide;
    if (const int length = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0); length > 0) {
        wide.resize(static_cast<std::size_t>(length));
        MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), length);
        wide.resize(static_cast<std::size_t>(length - 1));
    }
    std::wstring full(32768, L'\0');
    const DWORD full_length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (full_length > 0 && full_length < full.size()) full.resize(full_length);
    else full = wide;
    HMODULE module = wide.empty() ? nullptr : LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        const DWORD code = wide.empty() ? static_cast<DWORD>(ERROR_FILE_NOT_FOUND) : GetLastError();
        error = "cannot load plug-in '" + path + "': " + SystemErrorText(code);
    }
    return reinterpret_cast<void*>(module);
#else
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        error = "cannot load plug-in '" + path + "': " + (reason != nullptr ? reason : "unknown reason");
    }
    return handle;
#endif
}

void CloseLibrary(void* library) {
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(library));
#else
    dlclose(library);
#endif
}

// Looks one export up; returns it as the requested function-pointer type.
template <class Function>
bool Resolve(void* library, const char* name, Function& out, const std::string& path,
             std::string& error) {
#if defined(_WIN32)
    FARPROC symbol = GetProcAddress(reinterpret_cast<HMODULE>(library), name);
    out = reinterpret_cast<Function>(reinterpret_cast<void*>(symbol));
#else
    void* symbol = dlsym(library, name);
    out = reinterpret_cast<Function>(symbol);
#endif
    if (out == nullptr) {
        error = "plug-in '" + path + "' lacks the export " + name;
        return false;
    }
    return true;
}

}  // namespace

LoadedPlugin::LoadedPlugin(LoadedPlugin&& other) noexcept
    : library_(std::exchange(other.library_, nullptr)),
      exports_(std::exchange(other.exports_, PluginExports{})),
      path_(std::move(other.path_)) {}

LoadedPlugin& LoadedPlugin::operator=(LoadedPlugin&& other) noexcept {
    if (this != &other) {
        Unload();
        library_ = std::exchange(other.library_, nullptr);
        exports_ = std::exchange(other.exports_, PluginExports{});
        path_ = std::move(other.path_);
    }
    return *this;
}

LoadedPlugin::~LoadedPlugin() { Unload(); }

bool LoadedPlugin::Load(const std::string& path, std::string& error) {
    Unload();
    void* library = OpenLibrary(path, error);
    if (library == nullptr) return false;
    PluginExports found;
    const bool all = Resolve(library, "UDMInit", found.udm_init, path, error) &&
                     Resolve(library, "UDMMain", found.udm_main, path, error) &&
                     Resolve(library, "ListNodeInfo2", found.list_node_info, path, error) &&
                     Resolve(library, "UDCmodelOpt", found.model_opt, path, error) &&
                     Resolve(library, "GetVersionNumber", found.version_number, path, error);
    if (!all) {
        CloseLibrary(library);
        return false;
    }
    library_ = library;
    exports_ = found;
    path_ = path;
    return true;
}

void LoadedPlugin::Unload() {
    if (library_ != nullptr) CloseLibrary(library_);
    library_ = nullptr;
    exports_ = PluginExports{};
    path_.clear();
}

const char* DefaultPluginFileName() {
#if defined(_WIN32)
    return "tevrak.dll";
#else
    return "libtevrak.so";
#endif
}

}  // namespace tevrak_host
