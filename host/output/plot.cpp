#include "output/plot.h"

#include <cstdio>

#include "io/atomic_file.h"
#include "io/number_text.h"
#include "os/os.h"

namespace tevrak_host {

namespace {

// Whether `text` holds a control character (U+0000 to U+001F, U+007F to U+009F).
bool HasControlCharacter(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) return true;
        if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            return true;
        }
    }
    return false;
}

// A gnuplot string in single quotes, which gnuplot reads as data: nothing in it is
// substituted (no backquotes, no macros, no escapes); a quote inside is written twice. A
// control character, which would end the line and the string, is written as '?'.
std::string GnuplotString(const std::string& text) {
    std::string out = "'";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\'') {
            out += "''";
        } else if (c < 0x20 || c == 0x7f) {
            out += '?';
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            out += '?';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out + "'";
}

// A file name as a gnuplot string. gnuplot gives a name's first character a meaning of
// its own ('<' runs a command for the data, '|' pipes the output to one, '-', '+' and ''
// are special files): a relative name that starts with anything but a letter, a digit, '.',
// '_' or a non-ASCII character is written as ./NAME.
std::string PlainPath(const std::string& path) {
    if (path.empty()) return path;  // no file
    const unsigned char first = path.empty() ? 0 : static_cast<unsigned char>(path[0]);
    const bool plain = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') ||
                       (first >= '0' && first <= '9') || first == '.' || first == '_' || first == '/' ||
                       first == '\\' || first >= 0x80;
    return plain ? path : "./" + path;
}

std::string GnuplotPath(const std::string& path) { return GnuplotString(PlainPath(path)); }

std::string Number(double value) { return NumberText(value); }

// Marks and bands of a panel, set before its plot command (and unset after it).
std::string Decorations(const PlotPanel& panel) {
    std::string out;
    int tag = 1;
    for (const PlotBand& band : panel.bands) {
        out += "set object " + std::to_string(tag++) + " rect from " + Number(band.from) + ", graph 0 to " +
               Number(band.to) + ", graph 1 behind fillcolor rgb " + GnuplotString(band.color) +
               " fillstyle solid 1.0 noborder\n";
        if (!band.label.empty()) {
            out += "set label " + GnuplotString(band.label) + " at " + Number(0.5 * (band.from + band.to)) +
                   ", graph 0.95 center front\n";
        }
    }
    for (const PlotMark& mark : panel.marks) {
        const std::string colour = " nohead front dashtype 2 linecolor rgb " + GnuplotString(mark.color);
        if (mark.vertical) {
            out += "set arrow from " + Number(mark.value) + ", graph 0 to " + Number(mark.value) + ", graph 1" +
                   colour + "\n";
            if (!mark.label.empty()) {
                out += "set label " + GnuplotString(mark.label) + " at " + Number(mark.value) +
                       ", graph 0.03 rotate by 90 offset -1.2,0 front textcolor rgb " + GnuplotString(mark.color) +
                       "\n";
            }
        } else {
            out += "set arrow from graph 0, first " + Number(mark.value) + " to graph 1, first " +
                   Number(mark.value) + colour + "\n";
            if (!mark.label.empty()) {
                out += "set label " + GnuplotString(mark.label) + " at graph 1.01, first " + Number(mark.value) +
                       " left front textcolor rgb " + GnuplotString(mark.color) + "\n";
            }
        }
    }
    if (panel.log_y) out += "set logscale y\nset format y '%.0e'\n";
    if (panel.log_x) out += "set logscale x\n";
    if (!panel.xtics.empty()) {
        std::string tics;
        for (const auto& [label, x] : panel.xtics) tics += (tics.empty() ? "" : ", ") + GnuplotString(label) + " " + Number(x);
        out += "set xtics (" + tics + ")\n";
    }
    if (!panel.ytics.empty()) {
        std::string tics;
        for (const auto& [label, y] : panel.ytics) tics += (tics.empty() ? "" : ", ") + GnuplotString(label) + " " + Number(y);
        out += "set ytics (" + tics + ")\n";
    }
    if (!panel.title.empty()) out += "set title " + GnuplotString(panel.title) + "\n";
    if (panel.y_from < panel.y_to) out += "set yrange [" + Number(panel.y_from) + ":" + Number(panel.y_to) + "]\n";
    if (panel.x_from < panel.x_to) out += "set xrange [" + Number(panel.x_from) + ":" + Number(panel.x_to) + "]\n";
    return out;
}

std::string SeriesStyle(const PlotSeries& s) {
    if (!s.style.empty()) return " " + s.style;
    std::string style = s.points ? " with points pt " + std::to_string(s.point_type) + " ps 0.5"
                                 : " with lines lw " + Number(s.width);
    if (!s.color.empty()) style += " linecolor rgb " + GnuplotString(s.color);
    if (s.dashed) style += " dashtype " + std::to_string(s.dash_type);
    return style;
}

// Where the host's own run reads the data file `path`: the file the layout's `read_from`
// names for it (the run's own data, not yet renamed into place), else `path`.
std::string SourceOf(const PlotLayout& layout, const std::string& path, bool run) {
    if (run) {
        for (const auto& [final_path, now] : layout.read_from) {
            if (final_path == path) return now;
        }
    }
    return path;
}

std::string PanelCommands(const PlotLayout& layout, bool run) {
    // Every data file but the plot's is named data1, data2, ... before the first plot.
    std::vector<std::string> files;
    auto add_file = [&](const std::string& csv) {
        if (csv.empty() || csv == layout.csv || csv[0] == '$') return;
        for (const std::string& f : files) {
            if (f == csv) return;
        }
        files.push_back(csv);
    };
    for (const PlotPanel& panel : layout.panels) {
        add_file(panel.csv);
        for (const PlotSeries& s : panel.series) add_file(s.csv);
    }
    auto data_name = [&](const std::string& csv) {
        if (!csv.empty() && csv[0] == '$') return csv;  // a data block of the script
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (files[i] == csv) return "data" + std::to_string(i + 1);
        }
        return std::string("data");
    };
    std::string out;
    for (std::size_t i = 0; i < files.size(); ++i) {
        out += "data" + std::to_string(i + 1) + " = " + GnuplotPath(SourceOf(layout, files[i], run)) + "\n";
    }
    for (const PlotPanel& panel : layout.panels) {
        const std::string data = data_name(panel.csv);
        const std::size_t x = panel.x_column > 0 ? panel.x_column : layout.x_column;
        out += "set xlabel " + GnuplotString(panel.xlabel.empty() ? layout.xlabel : panel.xlabel) + "\n";
        out += "set ylabel " + GnuplotString(panel.ylabel) + "\n";
        out += Decorations(panel);
        out += "plot ";
        for (std::size_t i = 0; i < panel.series.size(); ++i) {
            const PlotSeries& s = panel.series[i];
            if (i > 0) out += ", \\\n     ";
            const std::string value = s.scale == 1.0 ? "$" + std::to_string(s.column)
                                                     : "$" + std::to_string(s.column) + "*" + Number(s.scale);
            const std::string y = s.only_if.empty()
                                      ? (s.scale == 1.0 ? std::to_string(s.column) : "(" + value + ")")
                                      : "(" + s.only_if + " ? " + value + " : 1/0)";
            const std::string series_data = s.csv.empty() ? data : data_name(s.csv);
            const std::size_t series_x = s.x_column > 0 ? s.x_column : x;
            const std::string x_text = s.x_scale == 1.0 ? std::to_string(series_x)
                                                        : "($" + std::to_string(series_x) + "*" + Number(s.x_scale) + ")";
            const std::string every = series_data == "data" && layout.every > 1
                                          ? " every " + std::to_string(layout.every)
                                          : std::string();
            out += series_data + " skip 1" + every + " using " + (s.using_columns.empty() ? x_text + ":" + y : s.using_columns) + SeriesStyle(s) + " title " +
                   GnuplotString(s.title);
        }
        out += "\n";
        if (!panel.bands.empty() || !panel.marks.empty()) out += "unset object\nunset arrow\nunset label\n";
        if (panel.log_y) out += "unset logscale y\nset format y '% h'\n";
        if (panel.log_x) out += "unset logscale x\n";
        if (!panel.xtics.empty()) out += "set xtics autofreq\n";
        if (!panel.ytics.empty()) out += "set ytics autofreq\n";
        if (!panel.title.empty()) out += "unset title\n";
        if (panel.y_from < panel.y_to) out += "set autoscale y\n";
        if (panel.x_from < panel.x_to) out += "set autoscale x\n";
    }
    return out;
}

// The data blocks, named by the host ("$steps", "$curve1"), each ending with a line EOD.
std::string DataBlocks(const PlotLayout& layout) {
    std::string out;
    for (const PlotData& d : layout.data) {
        out += d.name + " << EOD\n" + d.text;
        if (!d.text.empty() && d.text.back() != '\n') out += "\n";
        out += "EOD\n";
    }
    return out;
}

// A comment line: a control character would end it, a backslash at its end continue it.
std::string Comment(const std::string& text) {
    std::string quoted = GnuplotString(text);
    return "# " + quoted.substr(1, quoted.size() - 2) + (text.empty() || text.back() != '\\' ? "" : " ") + "\n";
}

std::string Script(const PlotLayout& layout, const std::string& png, const std::string& svg, bool run) {
    const int columns = layout.columns > 1 ? layout.columns : 1;
    const int rows = (static_cast<int>(layout.panels.size()) + columns - 1) / columns;
    const int height = layout.panel_height * rows + 60;
    const std::string size = std::to_string(layout.width) + "," + std::to_string(height);
    const std::string grid = std::to_string(rows) + "," + std::to_string(columns);
    std::string body;
    // File names are UTF-8 (gnuplot for Windows opens them so only with this encoding).
    body += "set encoding utf8\n";
    body += "set datafile separator ','\n";
    body += "data = " + GnuplotPath(SourceOf(layout, layout.csv, run)) + "\n";
    body += DataBlocks(layout);
    std::string plots;
    // Legends above the panels need a line more between the title and the first panel.
    plots += "set multiplot layout " + grid + " title " + GnuplotString(layout.title) +
             (layout.legend_above ? ".\"\\n\"" : "") + "\n";
    plots += layout.legend_above ? "set grid\nset key outside top left horizontal\n"
                                 : "set grid\nset key outside right top\n";
    // An automatic y range ends 5 % beyond the data, so that no extremum touches the frame.
    plots += "set offsets 0, 0, graph 0.05, graph 0.05\n";
    plots += "set lmargin 12\nset rmargin " + std::to_string(layout.right_margin) + "\n";
    plots += PanelCommands(layout, run);
    plots += "unset multiplot\n";
    std::string script = Comment("Written by tevrak-host; redraw with: gnuplot " + layout.script) + body;
    script += "set terminal pngcairo noenhanced size " + size + " font ',10'\n";
    script += "set output " + GnuplotPath(png) + "\n" + plots;
    script += "set terminal svg noenhanced size " + size + " dynamic font 'sans,10'\n";
    script += "set output " + GnuplotPath(svg) + "\n" + plots;
    script += "unset output\n";
    return script;
}

}  // namespace

ShownUnit ReaderUnit(const std::string& si_unit, double largest) {
    if (si_unit == "m" && largest > 0.0 && largest < 1e-4) return {"\xC2\xB5m", 1e6};
    if (si_unit == "m" && largest > 0.0 && largest < 1.0) return {"mm", 1e3};
    if (si_unit == "N" && largest >= 1e4) return {"kN", 1e-3};
    return {si_unit, 1.0};
}

std::string PlotScript(const PlotLayout& layout, const std::string& png, const std::string& svg) {
    return Script(layout, png, svg, false);
}

namespace {

// What gnuplot wrote, judged before it is renamed into place: a PNG that ends with its
// last chunk, an SVG that ends its document. gnuplot exits with 0 after a write that
// failed (a full disk), leaving a cut file.
bool Complete(const std::string& path, bool png, std::string& why) {
    std::string content;
    std::string error;
    if (!ReadWholeFile(path, content, error)) {
        why = "gnuplot wrote no file";
        return false;
    }
    static const std::string kPngStart = "\x89PNG\r\n\x1a\n";
    static const std::string kPngEnd = std::string("IEND\xae\x42\x60\x82", 8);
    const bool whole = png ? content.size() >= kPngStart.size() + kPngEnd.size() &&
                                 content.compare(0, kPngStart.size(), kPngStart) == 0 &&
                                 content.compare(content.size() - kPngEnd.size(), kPngEnd.size(), kPngEnd) == 0
                           : content.find("</svg>", content.size() > 64 ? content.size() - 64 : 0) != std::string::npos;
    if (!whole) why = "gnuplot wrote an incomplete file (" + std::to_string(content.size()) + " bytes)";
    return whole;
}

// A temporary file for gnuplot's output to `path`: beside the file it names, or, for a
// device or a FIFO, beside the plot's script.
std::string RenderTemporaryFor(const std::string& path, const std::string& script) {
    OutputTarget target;
    std::string ignored;
    if (!ResolveOutputTarget(path, target, ignored) || target.straight) return TemporaryPathFor(script + ".out");
    return TemporaryPathFor(target.file);
}

// The names the script holds: a file name with a control character cannot be written
// into it as it is.
bool NamesAreWritable(const PlotLayout& layout, std::string& message) {
    std::vector<std::string> names = {layout.script, layout.png, layout.svg, layout.csv};
    for (const PlotPanel& panel : layout.panels) {
        names.push_back(panel.csv);
        for (const PlotSeries& s : panel.series) names.push_back(s.csv);
    }
    for (const auto& [final_path, now] : layout.read_from) names.push_back(now);
    for (const std::string& name : names) {
        if (HasControlCharacter(name)) {
            message = "no plot: the file name '" + GnuplotString(name).substr(1) +
                      " holds a control character, which a plot script cannot name";
            return false;
        }
    }
    return true;
}

}  // namespace

PlotOutcome RenderPlot(const PlotLayout& layout, std::string& message) {
    if (!NamesAreWritable(layout, message)) return PlotOutcome::Failed;
    std::string error;
    // The kept script writes the final names; the run here renders into temporary files,
    // from the run's own data.
    if (!WriteFileAtomically(layout.script, PlotScript(layout, layout.png, layout.svg), error)) {
        message = error;
        return PlotOutcome::Failed;
    }
    const std::string png = RenderTemporaryFor(layout.png, layout.script);
    const std::string svg = RenderTemporaryFor(layout.svg, layout.script);
    const std::string run_script = TemporaryPathFor(layout.script);
    const std::string log = TemporaryPathFor(layout.script + ".log");
    for (const std::string& t : {png, svg, run_script, log}) RegisterTemporary(t);
    auto remove_all = [&] {
        for (const std::string& t : {png, svg, run_script, log}) RemoveTemporary(t);
    };
    if (!WriteFileAtomically(run_script, Script(layout, png, svg, true), error)) {
        remove_all();
        message = error;
        return PlotOutcome::Failed;
    }
    // gnuplot reads a script name that starts with '<' as a command to run, too.
    const os::ProgramRun run = os::RunProgram("gnuplot", {PlainPath(run_script)}, log);
    std::string output;
    std::string ignored;
    ReadWholeFile(log, output, ignored);
    RemoveTemporary(log);
    RemoveTemporary(run_script);
    if (run.status != os::ProgramRun::Status::Exited || run.exit_code != 0) {
        remove_all();
        if (run.status == os::ProgramRun::Status::NotFound) {
            message = "gnuplot was not found on PATH: plot skipped; " +
                      os::CommandLineText({"gnuplot", layout.script}) +
                      " in this folder draws it once gnuplot is on PATH";
            return PlotOutcome::Skipped;
        }
        message = "gnuplot failed on " + layout.script;
        if (!run.reason.empty()) message += ": " + run.reason;
        if (!output.empty()) message += ":\n" + output;
        return PlotOutcome::Failed;
    }
    std::string why;
    const bool png_whole = Complete(png, true, why);
    const std::string& failed_file = png_whole ? layout.svg : layout.png;
    if (!png_whole || !Complete(svg, false, why) || output.find("rror") != std::string::npos) {
        remove_all();
        message = "the plot failed: " + (why.empty() ? "gnuplot reported an error" : why + " for " + failed_file);
        if (!output.empty()) message += ":\n" + output;
        return PlotOutcome::Failed;
    }
    if (!CommitTemporary(png, layout.png, error) || !CommitTemporary(svg, layout.svg, error)) {
        remove_all();
        message = error;
        return PlotOutcome::Failed;
    }
    return PlotOutcome::Written;
}

}  // namespace tevrak_host
