#include "output/plot.h"

#include <cstdio>

#include "io/atomic_file.h"
#include "io/number_text.h"
#include "os/os.h"

namespace tevrak_host {

namespace {

// A gnuplot string in single quotes: a quote inside is written twice.
std::string GnuplotString(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "''";
        else if (c == '\n' || c == '\r') out += ' ';
        else out += c;
    }
    return out + "'";
}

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
    if (!panel.xtics.empty()) out += "set xtics (" + panel.xtics + ")\n";
    if (panel.y_from < panel.y_to) out += "set yrange [" + Number(panel.y_from) + ":" + Number(panel.y_to) + "]\n";
    if (panel.x_from < panel.x_to) out += "set xrange [" + Number(panel.x_from) + ":" + Number(panel.x_to) + "]\n";
    return out;
}

std::string SeriesStyle(const PlotSeries& s) {
    std::string style = s.points ? " with points pt " + std::to_string(s.point_type) + " ps 0.5"
                                 : " with lines lw " + Number(s.width);
    if (!s.color.empty()) style += " linecolor rgb " + GnuplotString(s.color);
    if (s.dashed) style += " dashtype 2";
    return style;
}

std::string PanelCommands(const PlotLayout& layout) {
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
        out += "data" + std::to_string(i + 1) + " = " + GnuplotString(files[i]) + "\n";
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
            const std::string y = s.only_if.empty() ? std::to_string(s.column)
                                                    : "(" + s.only_if + " ? $" + std::to_string(s.column) + " : 1/0)";
            const std::string series_data = s.csv.empty() ? data : data_name(s.csv);
            const std::size_t series_x = s.x_column > 0 ? s.x_column : x;
            const std::string every = series_data == "data" && layout.every > 1
                                          ? " every " + std::to_string(layout.every)
                                          : std::string();
            out += series_data + " skip 1" + every + " using " + std::to_string(series_x) + ":" + y + SeriesStyle(s) + " title " +
                   GnuplotString(s.title);
        }
        out += "\n";
        if (!panel.bands.empty() || !panel.marks.empty()) out += "unset object\nunset arrow\nunset label\n";
        if (panel.log_y) out += "unset logscale y\nset format y '% h'\n";
        if (panel.log_x) out += "unset logscale x\n";
        if (!panel.xtics.empty()) out += "set xtics autofreq\n";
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

}  // namespace

std::string PlotScript(const PlotLayout& layout, const std::string& png, const std::string& svg) {
    const int height = layout.panel_height * static_cast<int>(layout.panels.size()) + 60;
    const std::string size = std::to_string(layout.width) + "," + std::to_string(height);
    const std::string grid = std::to_string(layout.panels.size()) + ",1";
    std::string body;
    // File names are UTF-8 (gnuplot for Windows opens them so only with this encoding).
    body += "set encoding utf8\n";
    body += "set datafile separator ','\n";
    body += "data = " + GnuplotString(layout.csv) + "\n";
    body += DataBlocks(layout);
    std::string plots;
    // Legends above the panels need a line more between the title and the first panel.
    plots += "set multiplot layout " + grid + " title " + GnuplotString(layout.title) +
             (layout.legend_above ? ".\"\\n\"" : "") + "\n";
    plots += layout.legend_above ? "set grid\nset key outside top left horizontal\n"
                                 : "set grid\nset key outside right top\n";
    plots += "set lmargin 12\nset rmargin " + std::to_string(layout.right_margin) + "\n";
    plots += PanelCommands(layout);
    plots += "unset multiplot\n";
    std::string script = "# Written by tevrak-host; redraw with: gnuplot " + layout.script + "\n" + body;
    script += "set terminal pngcairo noenhanced size " + size + " font ',10'\n";
    script += "set output " + GnuplotString(png) + "\n" + plots;
    script += "set terminal svg noenhanced size " + size + " dynamic font 'sans,10'\n";
    script += "set output " + GnuplotString(svg) + "\n" + plots;
    script += "unset output\n";
    return script;
}

PlotOutcome RenderPlot(const PlotLayout& layout, std::string& message) {
    std::string error;
    // The kept script writes the final names; the run here renders into temporary files.
    if (!WriteFileAtomically(layout.script, PlotScript(layout, layout.png, layout.svg), error)) {
        message = error;
        return PlotOutcome::Failed;
    }
    const std::string png = TemporaryPathFor(layout.png);
    const std::string svg = TemporaryPathFor(layout.svg);
    const std::string run_script = TemporaryPathFor(layout.script);
    if (!WriteFileAtomically(run_script, PlotScript(layout, png, svg), error)) {
        message = error;
        return PlotOutcome::Failed;
    }
    const std::string log = TemporaryPathFor(layout.script + ".log");
    const os::ProgramRun run = os::RunProgram("gnuplot", {run_script}, log);
    std::string output;
    std::string ignored;
    ReadWholeFile(log, output, ignored);
    os::RemoveFile(log);
    os::RemoveFile(run_script);
    if (run.status != os::ProgramRun::Status::Exited || run.exit_code != 0) {
        os::RemoveFile(png);
        os::RemoveFile(svg);
        if (run.status == os::ProgramRun::Status::NotFound) {
            message = "gnuplot is not installed: plot skipped; `gnuplot " + layout.script +
                      "` in this folder draws it once gnuplot is on PATH";
            return PlotOutcome::Skipped;
        }
        message = "gnuplot failed on " + layout.script;
        if (!run.reason.empty()) message += ": " + run.reason;
        if (!output.empty()) message += ":\n" + output;
        return PlotOutcome::Failed;
    }
    if (!CommitTemporary(png, layout.png, error) || !CommitTemporary(svg, layout.svg, error)) {
        message = error;
        return PlotOutcome::Failed;
    }
    return PlotOutcome::Written;
}

}  // namespace tevrak_host
