// Plots rendered by gnuplot: the host writes a script beside the data and runs gnuplot on
// it without a shell (an argument vector, no command line is interpreted). Every text and
// file name in the script is a single-quoted gnuplot string, which gnuplot reads as data.
// The PNG and the SVG are rendered into temporary files and renamed into place only when
// gnuplot succeeded and both are complete.
#ifndef TEVRAK_HOST_OUTPUT_PLOT_H
#define TEVRAK_HOST_OUTPUT_PLOT_H

#include <string>
#include <utility>
#include <vector>

namespace tevrak_host {

struct PlotSeries {
    std::size_t column = 0;  // 1-based column of the CSV file
    std::string title;
    bool points = false;     // points instead of lines
    int point_type = 7;      // gnuplot's point type (7 a filled circle)
    std::string only_if;     // a gnuplot condition on the row ("$8 > 0"); rows failing it are left out
    std::string csv;         // this series' data, when it is not the panel's: a file, or "$name" of a PlotData
    std::size_t x_column = 0;  // and its x column (0: the panel's)
    std::string color;       // "#rrggbb", or "" for the next colour of the cycle
    bool dashed = false;
    int dash_type = 2;       // gnuplot's dashtype of a dashed line (2 dashes, 3 short dashes, 4 dash-dot, 5 dash-dot-dot)
    double width = 1.5;      // line width
    double scale = 1.0;      // the column's values are drawn times this (metres as mm: 1e3)
    double x_scale = 1.0;    // and the x column's
    std::string using_columns;  // gnuplot's using columns in place of x:y ("1:2:3:4:5:6:7"), or ""
    std::string style;          // gnuplot's "with ..." in place of lines or points ("with boxes"), or ""
};

// A line series of `column` titled `title`, of the rows where `only_if` holds (all for "").
inline PlotSeries LineSeries(std::size_t column, std::string title, std::string only_if = {}) {
    PlotSeries s;
    s.column = column;
    s.title = std::move(title);
    s.only_if = std::move(only_if);
    return s;
}

// The unit a reader would choose for SI values up to `largest` in size: lengths below a
// metre in mm (below 0.1 mm in µm), forces from 10 kN in kN; other units as they are. The
// data stays in SI; a plot draws the values times `factor` (a series' scale) and names
// `unit` in its labels.
struct ShownUnit {
    std::string unit;
    double factor = 1.0;
};
ShownUnit ReaderUnit(const std::string& si_unit, double largest);

// A reference line across a panel: vertical at x = value, or horizontal at y = value.
// The label of a horizontal line stands in the right margin beside it.
struct PlotMark {
    bool vertical = true;
    double value = 0.0;
    std::string label;       // written beside the line ("" = none)
    std::string color = "#808080";
};

// A shaded interval of x (a region of a range, say), drawn behind the curves.
struct PlotBand {
    double from = 0.0;
    double to = 0.0;
    std::string label;       // written at the top of the band ("" = none)
    std::string color = "#eeeeee";
};

struct PlotPanel {
    std::string ylabel;
    std::vector<PlotSeries> series;
    std::string csv;          // this panel's data, when it is not the plot's
    std::size_t x_column = 0; // and its x column (0: the plot's)
    std::string xlabel;       // and its x label ("": the plot's)
    bool log_y = false;       // logarithmic y axis (ticks written as 1e-05)
    bool log_x = false;       // logarithmic x axis
    std::vector<std::pair<std::string, double>> xtics;  // labelled x ticks (label, x); none: automatic
    std::vector<std::pair<std::string, double>> ytics;  // the same of y
    std::string title;        // above the panel ("" = none)
    double y_from = 0.0;      // the y range; automatic when y_from >= y_to
    double y_to = 0.0;
    double x_from = 0.0;      // the x range; automatic when x_from >= x_to
    double x_to = 0.0;
    std::vector<PlotMark> marks;
    std::vector<PlotBand> bands;
};

// Data written into the script itself (a gnuplot data block), for what is not in a CSV
// file: series name it as "$name". Comma-separated, one header line.
struct PlotData {
    std::string name;
    std::string text;
};

struct PlotLayout {
    std::string title;
    std::string csv;      // the data, with one header line
    std::vector<PlotData> data;
    std::size_t x_column = 1;
    std::size_t every = 1;  // draw every n-th row of `csv` only (thins a very long run)
    std::string xlabel;
    std::vector<PlotPanel> panels;
    std::string script;   // where the script is written (kept, so the plot can be redrawn)
    std::string png;
    std::string svg;
    int width = 1000;     // pixels
    int columns = 1;      // panels side by side, filled row by row
    int panel_height = 280;
    int right_margin = 24;  // characters, for the legends (or the labels of horizontal marks)
    bool legend_above = false;  // the legends in rows above each panel, not beside it
    // Data files the kept script names by their final path that the host's own run reads
    // from where they are now (final path, now): the run's own data, not yet renamed into
    // place, so that another run into the same names cannot mix its data into this plot.
    std::vector<std::pair<std::string, std::string>> read_from;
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
