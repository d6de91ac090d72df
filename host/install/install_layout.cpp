/*
 * Turns the path of the host's own file into the places of the files installed with it.
 * PluginCandidates builds the ordered list, DefaultPluginPath picks its first regular file, and
 * ExamplesFolder applies the same join to the data folder. Nothing is stored, so each call looks
 * at the disk again.
 */
#include "install/install_layout.h"

#include "os/os.h"

namespace tevrak_host::install {

namespace fs = std::filesystem;

namespace {

// The folder of the host's file; the executable's path is absolute and has its links
// resolved, so ".." steps are taken lexically.
fs::path HostFolder(const fs::path& executable) {
    return executable.has_parent_path() ? executable.parent_path() : fs::path(".");
}

}  // namespace

std::vector<fs::path> PluginCandidates(const fs::path& executable, const std::string& file_name) {
    const fs::path folder = HostFolder(executable);
    const fs::path name = os::PathFromUtf8(file_name);
    std::vector<fs::path> candidates;
    for (const fs::path& place : {folder / name, folder / TEVRAK_PLUGIN_FROM_HOST / name}) {
        // Normalised before comparing, so two spellings of one place match: with "." as the
        // relative part, "bin/./x" becomes "bin/x" and is dropped as a duplicate.
        const fs::path normal = place.lexically_normal();
        bool seen = false;
        for (const fs::path& earlier : candidates) seen = seen || earlier == normal;
        if (!seen) candidates.push_back(normal);
    }
    return candidates;
}

std::string DefaultPluginPath(const std::string& executable, const std::string& file_name) {
    const fs::path host = os::PathFromUtf8(executable);
    for (const fs::path& candidate : PluginCandidates(host, file_name)) {
        // With an error_code a place that cannot be examined counts as no file, rather than
        // throwing.
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) return os::PathToUtf8(candidate);
    }
    return os::PathToUtf8((HostFolder(host) / TEVRAK_PLUGIN_FROM_HOST / os::PathFromUtf8(file_name)).lexically_normal());
}

std::string ExamplesFolder(const std::string& executable) {
    const fs::path folder =
        (HostFolder(os::PathFromUtf8(executable)) / TEVRAK_DATA_FROM_HOST / "examples").lexically_normal();
    std::error_code error;
    return fs::is_directory(folder, error) ? os::PathToUtf8(folder) : std::string();
}

}  // namespace tevrak_host::install
