// Where tevrak-host finds the files it ships with, from its own file (os::ExecutablePath):
// the plug-in it loads when no --plugin is given, and the example scenarios. Only the
// host's own folder and folders at fixed places relative to it are looked at: never the
// current folder, never a search path from the environment (LD_LIBRARY_PATH, PATH).
#ifndef TEVRAK_HOST_INSTALL_INSTALL_LAYOUT_H
#define TEVRAK_HOST_INSTALL_INSTALL_LAYOUT_H

#include <filesystem>
#include <string>
#include <vector>

namespace tevrak_host::install {

// The places of the default plug-in `file_name` (libtevrak.so, tevrak.dll), in the order
// they are tried, for the host at `executable`:
//   1. beside the host: the build tree (where the build links build/src/libtevrak.so, or
//      copies tevrak.dll, into build/host/) and the Windows ZIP;
//   2. the installed layout: PREFIX/lib/tevrak/ for the host in PREFIX/bin/ (on Windows
//      the same folder as 1, so only one place).
std::vector<std::filesystem::path> PluginCandidates(const std::filesystem::path& executable,
                                                    const std::string& file_name);

// The first of PluginCandidates that is a file, as UTF-8 text. When none is, the installed
// place (2), so that the failed load names where the plug-in belongs.
std::string DefaultPluginPath(const std::string& executable, const std::string& file_name);

// The folder of the example scenarios shipped with the host: PREFIX/share/tevrak/examples/
// (on Windows examples\ beside the host). Empty when it is not there, as in the build tree,
// whose examples are the clone's examples/.
std::string ExamplesFolder(const std::string& executable);

}  // namespace tevrak_host::install

#endif
