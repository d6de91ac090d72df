// Plots rendered by gnuplot: the host writes a script beside the data and runs gnuplot on
// it without a shell (posix_spawn with an argument vector). The PNG and the SVG are
// rendered into temporary files and renamed into place only when gnuplot succeeded.
#ifndef TEVRAK_HOST_PLOT_H
#define TEVRAK_HOST_PLOT_H

#include <string>
#include <vector>

namespace tevrak_host {

struct PlotSeries {
    std::size_t column = 0;  // 1-based column of the CSV file
    std::string title;
    bool points = false;     // points instead of lines
    std::string only_if;     // a gnuplot condition on the row ("$8 > 0"); rows failing it are left out
};

struct PlotPanel {
    std::string ylabel;
    std::vector<PlotSeries> series;
    std::string csv;          // this panel's data, when it is not the plot's
    std::size_t x_column = 0; // and its x column (0: the plot's)
    std::string xlabel;       // and its x label ("": the plot's)
};

struct PlotLayout {
    std::string title;
    std::string csv;      // the data, with one header line
    std::size_t x_column = 1;
    std::string xlabel;
    std::vector<PlotPanel> panels;
    std::string script;   // where the script is written (kept, so the plot can be redrawn)
    std::string png;
    std::string svg;
    int width = 1000;     // pixels
    int panel_height = 280;
};

enum class PlotOutcome { Written, Skipped, Failed };

// Writes the script and runs gnuplot. Skipped when gnuplot is not installed; `message`
// then says so, or says why the plot failed.
PlotOutcome RenderPlot(const PlotLayout& layout, std::string& message);

// The script text; `png` and `svg` are the files it writes (the kept script writes the
// final names, the host's own run temporary ones).
std::string PlotScript(const PlotLayout& layout, const std::string& png, const std::string& svg);

}  // namespace tevrak_host

#endif
