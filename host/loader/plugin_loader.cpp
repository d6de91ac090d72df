/*
 * Loads the plug-in library and keeps its handle, export table and path together as one state: all
 * set by a successful load, all empty otherwise. A load opens the library, resolves each export
 * into a local table and commits the three members only when every lookup has succeeded. Moving
 * hands the handle over, so exactly one object closes it.
 */
#include "loader/plugin_loader.h"

#include <string>
#include <utility>

#include "os/os.h"

namespace tevrak_host {

namespace {

// Looks one export up; returns it as the requested function-pointer type.
template <class Function>
bool Resolve(void* library, const char* name, Function& out, const std::string& path,
             std::string& error) {
    // A null address counts as a missing export, so after success the pointer can be called
    // without a further test.
    out = reinterpret_cast<Function>(os::LibrarySymbol(library, name));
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
        // The library held so far is closed first; overwriting its handle would leave it open for
        // good.
        Unload();
        library_ = std::exchange(other.library_, nullptr);
        exports_ = std::exchange(other.exports_, PluginExports{});
        path_ = std::move(other.path_);
    }
    return *this;
}

LoadedPlugin::~LoadedPlugin() { Unload(); }

bool LoadedPlugin::Load(const std::string& path, std::string& error) {
    // The old plug-in goes before the new one is tried, so a failed load leaves the object empty
    // rather than on the previous library.
    Unload();
    std::string reason;
    void* library = os::OpenLibrary(path, reason);
    if (library == nullptr) {
        error = "cannot load plug-in '" + path + "': " + reason;
        return false;
    }
    PluginExports found;
    // The && chain stops at the first missing export, so `error` names that one.
    const bool all = Resolve(library, "UDMInit", found.udm_init, path, error) &&
                     Resolve(library, "UDMMain", found.udm_main, path, error) &&
                     Resolve(library, "ListNodeInfo2", found.list_node_info, path, error) &&
                     Resolve(library, "UDCmodelOpt", found.model_opt, path, error) &&
                     Resolve(library, "GetVersionNumber", found.version_number, path, error);
    if (!all) {
        os::CloseLibrary(library);
        return false;
    }
    library_ = library;
    exports_ = found;
    path_ = path;
    return true;
}

void LoadedPlugin::Unload() {
    if (library_ != nullptr) os::CloseLibrary(library_);
    library_ = nullptr;
    exports_ = PluginExports{};
    path_.clear();
}

const char* DefaultPluginFileName() {
    // Static, so the returned pointer stays valid after the call.
    static const std::string name = os::SharedLibraryFileName("tevrak");
    return name.c_str();
}

}  // namespace tevrak_host
