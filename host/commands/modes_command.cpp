// tevrak-host modes: the natural frequencies, damping ratios and mode shapes of a
// scenario's network linearised at an operating point, with their table, CSV and plot.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "commands/frequency_common.h"
#include "frequency/modes.h"
#include "io/atomic_file.h"
#include "io/number_text.h"
#include "output/plot.h"

namespace tevrak_host::commands {

namespace {

// Filled by the parser through AddModesCommand; RunModesCommand takes a copy, in which it may set
// the output stem.
struct ModesOptions {
    std::string scenario_path;
    OperatingOptions operating;
    OutputOptions output;
};

// Numbers the mode from 1, as the printed table does, while j counts from 0. Rigid is tested
// before unstable, the same precedence as in the table, and both return before the frequency and
// damping ratio are formatted. For j = 0, 12.3456 Hz and a ratio of 0.02 the title is "mode 1:
// 12.35 Hz, damping ratio 0.02".
std::string ModeTitle(std::size_t j, const frequency::Mode& mode) {
    std::string title = "mode " + std::to_string(j + 1) + ": ";
    if (mode.rigid) return title + "0 Hz, rigid body";
    if (mode.unstable) return title + "unstable";
    char text[80];
    std::snprintf(text, sizeof text, "%.4g Hz, damping ratio %.3g", mode.frequency, mode.damping_ratio);
    return title + text;
}

// Builds its own data block with a row per node and a column per mode, and the series read that
// block. Each mode's shape must have at least as many components as the model has names.
PlotLayout ShapesPlot(const frequency::LinearModel& model, const std::vector<frequency::Mode>& modes,
                      const std::string& title, const std::string& csv, const std::string& base) {
    PlotLayout layout;
    layout.title = title;
    layout.csv = csv;
    layout.script = base + ".gp";
    layout.png = base + ".png";
    layout.svg = base + ".svg";
    layout.xlabel = "node";
    layout.legend_above = true;
    PlotData shapes{"$shapes", "node"};
    for (std::size_t j = 0; j < modes.size(); ++j) shapes.text += ",mode " + std::to_string(j + 1);
    shapes.text += "\n";
    for (std::size_t i = 0; i < model.names.size(); ++i) {
        shapes.text += std::to_string(i + 1);
        for (const frequency::Mode& mode : modes) shapes.text += "," + NumberText(mode.shape[i]);
        shapes.text += "\n";
    }
    layout.data.push_back(shapes);
    PlotPanel panel;
    panel.ylabel = "mode shape (largest component 1)";
    // The shapes reach at most 1 in size, as the axis label says, so 1.1 leaves a small margin.
    // Along x the nodes sit at 1, 2, 3 and so on: three nodes give 0.8 to 3.2, and a single node
    // still gets an axis of some width, 0.8 to 1.2.
    panel.y_from = -1.1;
    panel.y_to = 1.1;
    panel.x_from = 0.8;
    panel.x_to = static_cast<double>(model.names.size()) + 0.2;
    // The tick positions must equal the node numbers written in the first column above, or the
    // names would stand under the wrong values.
    for (std::size_t i = 0; i < model.names.size(); ++i) panel.xtics.emplace_back(model.names[i], static_cast<double>(i + 1));
    for (std::size_t j = 0; j < modes.size(); ++j) {
        // Column 1 holds the node number, so the mode at index 0 is in column 2.
        PlotSeries s = LineSeries(j + 2, ModeTitle(j, modes[j]));
        s.csv = "$shapes";
        s.x_column = 1;
        // A network of one node gives each mode a single value, which a line alone would not show.
        s.points = model.names.size() == 1;
        s.width = 2.0;
        panel.series.push_back(s);
    }
    layout.panels.push_back(panel);
    return layout;
}

int RunModesCommand(const GlobalOptions& global, ModesOptions options) {
    auto run = std::make_unique<LinearisedScenario>();
    if (const int code = LineariseScenario(global, options.scenario_path, options.operating, *run); code != 0) {
        return code;
    }
    // A reference into *run, which therefore has to live until the report is printed.
    const frequency::LinearModel& model = run->model;
    std::vector<frequency::Mode> modes;
    std::string error;
    if (!frequency::ComputeModes(model, modes, error)) {
        PrintError(error);
        return kExitFailure;
    }
    OutputOptions& output = options.output;
    if (output.stem.empty()) output.stem = StemOf(options.scenario_path);
    if (!MakeOutputDirectory(output.out_dir)) return kExitFailure;
    const std::string base = OutputBase(output) + "_modes";
    std::vector<std::string> written;
    // Written before the plot, so the table of modes is kept even when drawing fails; that failure
    // only changes the exit code at the end.
    if (!WriteFileAtomically(base + ".csv", frequency::ModesCsv(model, modes), error)) {
        PrintError(error);
        return kExitFailure;
    }
    written.push_back(base + ".csv");
    std::string plot_note;
    bool ok = true;
    if (output.plot) {
        const std::string title = "Modes of " + run->scenario.file + ", linearised at " + PointText(model);
        ok = DrawPlot(ShapesPlot(model, modes, title, base + ".csv", base), written, plot_note);
    }

    std::printf("tevrak-host: modes of %s, linearised at %s\n", run->scenario.file.c_str(), model.at.c_str());
    PrintLinearisation(model);
    // The widths 4, 14, 13 and 10 are repeated in the rows below and have to change together. The
    // text "0 (rigid body)" fills the 14 characters of its column exactly.
    std::printf("  %4s  %14s  %13s", "mode", "frequency [Hz]", "damping ratio");
    for (const std::string& name : model.names) std::printf("  %10s", name.c_str());
    std::printf("\n");
    for (std::size_t j = 0; j < modes.size(); ++j) {
        const frequency::Mode& mode = modes[j];
        const std::string frequency = mode.rigid ? "0 (rigid body)" : mode.unstable ? "unstable" : ShortNumberText(mode.frequency);
        // The dash depends on the value being NaN, not on the rigid or unstable flags.
        const std::string ratio = std::isnan(mode.damping_ratio) ? "-" : ShortNumberText(mode.damping_ratio);
        std::printf("  %4zu  %14s  %13s", j + 1, frequency.c_str(), ratio.c_str());
        for (double v : mode.shape) std::printf("  %10s", ShortNumberText(v).c_str());
        std::printf("\n");
    }
    // A second pass, so that these notes follow the table instead of breaking up its rows.
    for (std::size_t j = 0; j < modes.size(); ++j) {
        if (modes[j].unstable) {
            std::printf("  mode %zu is unstable at this point: the linearised stiffness is negative along it\n", j + 1);
        }
    }
    PrintWrittenFiles(written, plot_note);
    return ok ? 0 : kExitFailure;
}

}  // namespace

// The handler shares ownership of the options, since parsing and running both happen after this
// function returns.
Command AddModesCommand(CLI::App& app, const GlobalOptions& global) {
    auto options = std::make_shared<ModesOptions>();
    CLI::App* command = app.add_subcommand(
        "modes",
        "the natural frequencies, damping ratios and mode shapes of the network linearised at an operating point "
        "(the element from its stamps and probes of its force); writes STEM_modes.csv and a plot of the shapes");
    command->add_option("scenario", options->scenario_path, "the scenario (default: the built-in drivetrain)")
        ->type_name("SCENARIO");
    AddOperatingOptions(*command, options->operating);
    AddOutputOptions(*command, options->output, "the scenario's name");
    AddNumbersNote(*command, false);
    return {command, [&global, options] { return RunModesCommand(global, *options); }};
}

}  // namespace tevrak_host::commands
