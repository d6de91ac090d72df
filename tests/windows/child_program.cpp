// tevrak_child: the program that the Windows tests start through os::RunProgram.
//
//   tevrak_child echo ARGUMENT...   writes each argument as it arrived, in hex of its
//                                   UTF-8 bytes, one a line
//   tevrak_child exit CODE          ends with that exit code
//   tevrak_child SCRIPT             stands in for gnuplot (the tests copy it to a
//                                   gnuplot.exe on PATH): for every "set output 'FILE'"
//                                   line of the script writes a small FILE, a PNG or an SVG
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hex_text.h"
#include "os/os.h"

namespace {

// The quoted name of a gnuplot string: 'a''b' is a'b.
bool OutputName(const std::string& line, std::string& name) {
    const std::string prefix = "set output '";
    if (line.compare(0, prefix.size(), prefix) != 0) return false;
    name.clear();
    for (std::size_t i = prefix.size(); i < line.size(); ++i) {
        if (line[i] != '\'') {
            name += line[i];
        } else if (i + 1 < line.size() && line[i + 1] == '\'') {
            name += '\'';
            ++i;
        } else {
            return true;
        }
    }
    return false;
}

int Plot(const std::string& script_path) {
    std::FILE* script = tevrak_host::os::OpenFile(script_path, "rb");
    if (script == nullptr) {
        std::printf("tevrak_child: cannot read the script '%s'\n", script_path.c_str());
        return 1;
    }
    std::string text;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, script)) > 0) text.append(buffer, n);
    std::fclose(script);
    int written = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string name;
        if (OutputName(text.substr(start, end - start), name)) {
            const bool png = name.find(".png") != std::string::npos;
            // Complete as the host judges a picture: a PNG ends with its IEND chunk.
            const std::string content =
                png ? std::string("\x89PNG\r\n\x1a\n", 8) + "a stand-in" + std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12)
                    : "<svg>a stand-in</svg>\n";
            std::FILE* file = tevrak_host::os::OpenFile(name, "wb");
            if (file == nullptr) {
                std::printf("tevrak_child: cannot write '%s'\n", name.c_str());
                return 1;
            }
            std::fwrite(content.data(), 1, content.size(), file);
            std::fclose(file);
            ++written;
        }
        start = end + 1;
    }
    std::printf("tevrak_child: %d pictures from %s\n", written, script_path.c_str());
    return written > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = tevrak_host::os::CommandLineArguments(argc, argv);
    if (arguments.size() >= 2 && arguments[1] == "echo") {
        for (std::size_t i = 2; i < arguments.size(); ++i) std::printf("%s\n", Hex(arguments[i]).c_str());
        return 0;
    }
    if (arguments.size() == 3 && arguments[1] == "exit") return std::atoi(arguments[2].c_str());
    if (arguments.size() == 2) return Plot(arguments[1]);
    std::printf("usage: tevrak_child echo ARGUMENT... | exit CODE | SCRIPT\n");
    return 64;
}
