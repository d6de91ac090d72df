// tevrak-host: loads the plug-in built next to it and shows its catalogue as a host's
// parameter dialog would: the pins, the parameters with defaults, the outputs.
#include <cstdio>
#include <cstring>
#include <string>

#include "movable_memory.h"
#include "plugin_loader.h"

namespace {

std::string DirectoryOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? std::string(".") : std::string(path, slash);
}

int PrintCatalogue(const tevrak_host::PluginExports& plugin) {
    std::printf("%-4s %-10s %-48s %s\n", "kind", "name", "description", "default / nature");
    for (int32_t index = 0;; ++index) {
        const TevrakCatalogueEntry* entry = plugin.list_node_info(index);
        if (entry == nullptr) break;
        const char* kind = entry->kind == ENTRY_PIN ? "pin" : entry->kind == ENTRY_PARAMETER ? "par" : "out";
        const char* extra = entry->kind == ENTRY_PIN ? entry->nature
                            : entry->kind == ENTRY_PARAMETER ? entry->default_text : "";
        std::printf("%-4s %-10.51s %-48.51s %.256s\n", kind, entry->name, entry->description, extra);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string plugin_path = DirectoryOf(argv[0]) + "/../src/" TEVRAK_DEFAULT_PLUGIN_NAME;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--plugin") == 0 && i + 1 < argc) plugin_path = argv[++i];
    }
    tevrak_host::LoadedPlugin plugin;
    std::string error;
    if (!plugin.Load(plugin_path, error)) {
        std::fprintf(stderr, "tevrak-host: %s\n", error.c_str());
        return 2;
    }
    return PrintCatalogue(plugin.exports());
}
