/*
 * Draws a layout's panels by generating a gnuplot script and running gnuplot on it in a child
 * process. The script is built twice from the same layout: one copy is kept and names the final
 * pictures, the other is run here and names temporary ones. The pictures move to their final names
 * only after gnuplot exits with 0, so a failed run leaves earlier ones in place. A missing gnuplot
 * counts as skipped, not failed.
 */
#include "plot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "atomic_file.h"

// POSIX leaves it to the program to declare this; the child gets the host's environment through
// it.
extern char** environ;

namespace tevrak_host {

namespace {

// A gnuplot string in single quotes: a quote inside is written twice.
std::string GnuplotString(const std::string& text) {
    // Line breaks become spaces because they would otherwise split the command the string stands
    // in.
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "''";
        else if (c == '\n' || c == '\r') out += ' ';
        else out += c;
    }
    return out + "'";
}

std::string PanelCommands(const PlotLayout& layout) {
    std::string out;
    for (std::size_t p = 0; p < layout.panels.size(); ++p) {
        const PlotPanel& panel = layout.panels[p];
        // A panel with its own CSV gets a variable numbered by its position, such as data2 for the
        // third; the others share the layout's data.
        const std::string data = panel.csv.empty() ? "data" : "data" + std::to_string(p);
        const std::size_t x = panel.x_column > 0 ? panel.x_column : layout.x_column;
        if (!panel.csv.empty()) out += data + " = " + GnuplotString(panel.csv) + "\n";
        out += "set xlabel " + GnuplotString(panel.xlabel.empty() ? layout.xlabel : panel.xlabel) + "\n";
        out += "set ylabel " + GnuplotString(panel.ylabel) + "\n";
        out += "plot ";
        for (std::size_t i = 0; i < panel.series.size(); ++i) {
            const PlotSeries& s = panel.series[i];
            if (i > 0) out += ", \\\n     ";
            // 1/0 is undefined to gnuplot, which leaves such points out. With only_if "$5 == 1"
            // and column 3 this gives "($5 == 1 ? $3 : 1/0)".
            const std::string y = s.only_if.empty() ? std::to_string(s.column)
                                                    : "(" + s.only_if + " ? $" + std::to_string(s.column) + " : 1/0)";
            // skip 1 passes over the CSV's header line.
            out += data + " skip 1 using " + std::to_string(x) + ":" + y +
                   (s.points ? " with points pt 7 ps 0.4" : " with lines lw 1.5") + " title " + GnuplotString(s.title);
        }
        out += "\n";
    }
    return out;
}

}  // namespace

std::string PlotScript(const PlotLayout& layout, const std::string& png, const std::string& svg) {
    // Panels are stacked in one column, so three panels of 200 give a height of 660.
    const int height = layout.panel_height * static_cast<int>(layout.panels.size()) + 60;
    const std::string size = std::to_string(layout.width) + "," + std::to_string(height);
    const std::string grid = std::to_string(layout.panels.size()) + ",1";
    std::string body;
    body += "set datafile separator ','\n";
    body += "data = " + GnuplotString(layout.csv) + "\n";
    // Kept apart because each terminal needs the whole drawing repeated after its own output is
    // set.
    std::string plots;
    plots += "set multiplot layout " + grid + " title " + GnuplotString(layout.title) + "\n";
    plots += "set grid\nset key outside right top\n";
    plots += "set lmargin 12\nset rmargin 24\n";
    plots += PanelCommands(layout);
    plots += "unset multiplot\n";
    std::string script = "# Written by tevrak-host; redraw with: gnuplot " + layout.script + "\n" + body;
    script += "set terminal pngcairo noenhanced size " + size + " font ',10'\n";
    script += "set output " + GnuplotString(png) + "\n" + plots;
    script += "set terminal svg noenhanced size " + size + " dynamic font 'sans,10'\n";
    script += "set output " + GnuplotString(svg) + "\n" + plots;
    // Closes the SVG, so that it is complete on disk.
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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The actions run in the order added, so standard error joins the log only because standard
    // output was redirected first.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::string program = "gnuplot";
    std::string argument = run_script;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    // Returns the error number itself instead of setting errno, hence the later tests on spawned.
    const int spawned = posix_spawnp(&pid, "gnuplot", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned == 0) {
        // A signal can interrupt the wait, which is then simply repeated.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    std::string output;
    std::string ignored;
    ReadWholeFile(log, output, ignored);
    std::remove(log.c_str());
    std::remove(run_script.c_str());
    // The status means something only if a child was started; one killed by a signal has not
    // exited and counts as failed below.
    const bool exited = spawned == 0 && WIFEXITED(status);
    // A shell-less spawn of a missing program reports ENOENT, or exits with 127 from the child.
    if (spawned == ENOENT || (exited && WEXITSTATUS(status) == 127)) {
        std::remove(png.c_str());
        std::remove(svg.c_str());
        message = "gnuplot is not installed: plot skipped (scripts/install-host-deps.sh installs it)";
        return PlotOutcome::Skipped;
    }
    if (spawned != 0 || !exited || WEXITSTATUS(status) != 0) {
        std::remove(png.c_str());
        std::remove(svg.c_str());
        message = "gnuplot failed on " + layout.script;
        if (spawned != 0) message += ": " + std::string(std::strerror(spawned));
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
