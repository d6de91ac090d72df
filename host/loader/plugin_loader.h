// Loads the tevrak plug-in library and looks up its five exports by name.
#ifndef TEVRAK_HOST_LOADER_PLUGIN_LOADER_H
#define TEVRAK_HOST_LOADER_PLUGIN_LOADER_H

#include <string>

#include "tevrak/tevrak_functions.h"

namespace tevrak_host {

struct PluginExports {
    UDMInitFunction udm_init = nullptr;
    UDMMainFunction udm_main = nullptr;
    ListNodeInfo2Function list_node_info = nullptr;
    UDCmodelOptFunction model_opt = nullptr;
    GetVersionNumberFunction version_number = nullptr;
};

// A loaded plug-in library. Unloads the library when destroyed.
class LoadedPlugin {
public:
    LoadedPlugin() = default;
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;
    LoadedPlugin(LoadedPlugin&& other) noexcept;
    LoadedPlugin& operator=(LoadedPlugin&& other) noexcept;
    ~LoadedPlugin();

    // Loads the library at `path` (through the host's os layer) and resolves all five exports.
    // On failure returns false and `error` says what failed: the path that did not
    // load, with the system's reason, or the export that is missing.
    bool Load(const std::string& path, std::string& error);
    void Unload();

    bool loaded() const { return library_ != nullptr; }
    const PluginExports& exports() const { return exports_; }
    const std::string& path() const { return path_; }

private:
    void* library_ = nullptr;
    PluginExports exports_;
    std::string path_;
};

// The plug-in library's file name on this platform: libtevrak.so or tevrak.dll.
const char* DefaultPluginFileName();

}  // namespace tevrak_host

#endif
