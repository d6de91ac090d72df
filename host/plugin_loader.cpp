/*
 * Loads a plug-in through the platform's own loader, LoadLibrary on Windows and dlopen elsewhere,
 * and looks up by name the functions the host calls. LoadedPlugin owns the library handle together
 * with the function pointers found in it, since those pointers are valid only while the library
 * stays open. Load fills both or neither, Unload clears both, and moving a LoadedPlugin hands them
 * over so that one owner closes the library.
 */
#include "plugin_loader.h"

#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tevrak_host {

namespace {

// Returns null on failure, with `error` filled from the system's reason.
void* OpenLibrary(const std::string& path, std::string& error) {
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        error = "cannot load plug-in '" + path + "' (error " + std::to_string(GetLastError()) + ")";
    }
    return reinterpret_cast<void*>(module);
#else
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call. RTLD_LOCAL keeps the
    // plug-in's symbols out of the lookups of libraries loaded afterwards.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror may return null, which must not be appended to a string.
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

// The source is left without a handle, so its destructor closes nothing.
LoadedPlugin::LoadedPlugin(LoadedPlugin&& other) noexcept
    : library_(std::exchange(other.library_, nullptr)),
      exports_(std::exchange(other.exports_, PluginExports{})),
      path_(std::move(other.path_)) {}

LoadedPlugin& LoadedPlugin::operator=(LoadedPlugin&& other) noexcept {
    if (this != &other) {
        // The library held so far is closed first, or its handle would be lost.
        Unload();
        library_ = std::exchange(other.library_, nullptr);
        exports_ = std::exchange(other.exports_, PluginExports{});
        path_ = std::move(other.path_);
    }
    return *this;
}

LoadedPlugin::~LoadedPlugin() { Unload(); }

// The old plug-in is dropped before the new one is tried, so a failed Load leaves the object
// empty.
bool LoadedPlugin::Load(const std::string& path, std::string& error) {
    Unload();
    void* library = OpenLibrary(path, error);
    if (library == nullptr) return false;
    PluginExports found;
    // The && chain stops at the first missing export, and `error` names that one.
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

// Does no harm when nothing is loaded, so Load and the destructor call it without a check.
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
