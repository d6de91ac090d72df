// The plot goes through gnuplot, run without a shell on a script the host writes; PNG
// and SVG appear whole or not at all, and without gnuplot the CSV is still written and
// the summary says the plot was skipped.
#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "os/os.h"

#include "host_test_support.h"
#include "io/atomic_file.h"
#include "output/plot.h"
#include "output/report.h"
#include "scenario/default_scenario.h"

namespace {

using tevrak_host_test::CommandLineTest;
using tevrak_host_test::RunHost;

const char* const kSmall =
    "title = \"A mass on a spring, it's small\"\n"
    "[solver]\nend_time = 0.05\nmax_step = 1e-3\n"
    "[[node]]\nname = \"ground\"\n[[node]]\nname = \"m\"\n"
    "[[element]]\nkind = \"fixed\"\nnode = \"ground\"\n"
    "[[element]]\nkind = \"mass\"\nnode = \"m\"\nmass = 1.0\n"
    "[[element]]\nkind = \"rigidity\"\nname = \"spring\"\ntr1 = \"m\"\ntr2 = \"ground\"\n"
    "set = { C = 1e4, KVSC = 5, DS0 = 1e-3 }\n";

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST_F(CommandLineTest, PlotIsRenderedAsPngAndSvgWithItsScriptKept) {
    std::string error;
    ASSERT_TRUE(tevrak_host::WriteFileAtomically(Path("small.toml"), kSmall, error)) << error;
    const tevrak_host_test::Exit e = RunHost({"simulate", Path("small.toml"), "--out", Path("out")}, directory_.string());
    ASSERT_EQ(e.status, 0) << e.output;
    if (e.output.find("plot skipped") != std::string::npos) GTEST_SKIP() << "gnuplot is not installed here";
    std::string png;
    std::string svg;
    std::string script;
    ASSERT_TRUE(tevrak_host::ReadWholeFile(Path("out/small.png"), png, error)) << error;
    ASSERT_TRUE(tevrak_host::ReadWholeFile(Path("out/small.svg"), svg, error)) << error;
    ASSERT_TRUE(tevrak_host::ReadWholeFile(Path("out/small.gp"), script, error)) << error;
    EXPECT_TRUE(StartsWith(png, "\x89PNG\r\n"));
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    // The kept script redraws the final files; the quote of the title is doubled for gnuplot.
    EXPECT_NE(script.find("set output '" + Path("out/small.png") + "'"), std::string::npos) << script;
    EXPECT_NE(script.find("it''s small"), std::string::npos);
    // No temporary file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(directory_ / "out")) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
    }
}

TEST_F(CommandLineTest, WithoutGnuplotTheCsvIsWrittenAndThePlotSkipped) {
    std::string error;
    ASSERT_TRUE(tevrak_host::WriteFileAtomically(Path("small.toml"), kSmall, error)) << error;
    const tevrak_host_test::Exit e =
        RunHost({"simulate", Path("small.toml"), "--out", Path("out")}, directory_.string(), {"PATH=/nonexistent"});
    EXPECT_EQ(e.status, 0) << e.output;
    EXPECT_NE(e.output.find("gnuplot was not found on PATH: plot skipped"), std::string::npos) << e.output;
    EXPECT_TRUE(std::filesystem::exists(directory_ / "out" / "small.csv"));
    EXPECT_FALSE(std::filesystem::exists(directory_ / "out" / "small.png"));
    // The command it names can be pasted into a shell as it is.
    const std::string script = (directory_ / "out" / "small.gp").string();
    EXPECT_NE(e.output.find(tevrak_host::os::CommandLineText({"gnuplot", script})), std::string::npos) << e.output;
}

TEST(CommandLineText, QuotesWhatAShellWouldRead) {
    struct Case {
        std::vector<std::string> arguments;
        const char* text;
    };
    const Case cases[] = {
        {{"gnuplot", "out/drivetrain.gp"}, "gnuplot out/drivetrain.gp"},
        {{"gnuplot", "runs/first try/a.gp"}, "gnuplot 'runs/first try/a.gp'"},
        {{"gnuplot", "it's.gp"}, "gnuplot 'it'\\''s.gp'"},
        {{"gnuplot", "$(touch x)`y`;z.gp"}, "gnuplot '$(touch x)`y`;z.gp'"},
        {{"gnuplot", ""}, "gnuplot ''"},
    };
    for (const Case& c : cases) EXPECT_EQ(tevrak_host::os::CommandLineText(c.arguments), c.text);
}

TEST(PlotScript, PlotsEachPanelsColumnsAgainstTime) {
    tevrak_host::PlotLayout layout;
    layout.title = "t";
    layout.csv = "data.csv";
    layout.xlabel = "time [s]";
    tevrak_host::PlotPanel velocities;
    velocities.ylabel = "[m/s]";
    velocities.series = {tevrak_host::LineSeries(2, "a.v"), tevrak_host::LineSeries(3, "b.v")};
    tevrak_host::PlotPanel forces;
    forces.ylabel = "[N]";
    forces.series = {tevrak_host::LineSeries(5, "e.DF")};
    layout.panels = {velocities, forces};
    layout.script = "p.gp";
    const std::string script = tevrak_host::PlotScript(layout, "p.png", "p.svg");
    EXPECT_NE(script.find("set multiplot layout 2,1"), std::string::npos);
    EXPECT_NE(script.find("using 1:2 with lines lw 1.5 title 'a.v'"), std::string::npos) << script;
    EXPECT_NE(script.find("using 1:3 with lines lw 1.5 title 'b.v'"), std::string::npos);
    EXPECT_NE(script.find("using 1:5 with lines lw 1.5 title 'e.DF'"), std::string::npos);
    EXPECT_NE(script.find("set output 'p.svg'"), std::string::npos);
}

// The default run's plot: legends with names, descriptions and units, the limits in force
// on the DS panel and across the force over DS, the quasi-static curve under it, and the
// steps with the refusals by cause on a log scale between min_step and max_step.
TEST(SimulationPlot, ShowsLimitsCurveAndStepsOfTheDefaultRun) {
    auto run = tevrak_host_test::RunScenario(tevrak_host::kDefaultScenarioText);
    const std::vector<tevrak_host::StaticCurve> curves = {{{-2e-3, -500.0}, {0.0, 0.0}, {2e-3, 500.0}}};
    const tevrak_host::PlotLayout layout = tevrak_host::SimulationPlot(run->simulation, "t", "d.csv", "d", curves);
    ASSERT_EQ(layout.panels.size(), 6u);
    ASSERT_EQ(layout.panels[0].series.size(), 1u);
    EXPECT_EQ(layout.panels[0].series[0].title, "drive.F  source force [N]") << "the drive first";
    const tevrak_host::PlotPanel& forces = layout.panels[2];
    ASSERT_EQ(forces.series.size(), 3u);
    EXPECT_EQ(forces.series[0].title, "gear.DF  difference force [N]");
    // DF lies on FSTF wherever the friction is 0: each curve narrower than the one before,
    // drawn on top of it, the third dashed.
    EXPECT_GT(forces.series[0].width, forces.series[1].width);
    EXPECT_FALSE(forces.series[1].dashed);
    EXPECT_TRUE(forces.series[2].dashed);
    const tevrak_host::PlotPanel& ds = layout.panels[3];
    ASSERT_EQ(ds.marks.size(), 4u);
    EXPECT_FALSE(ds.marks[0].vertical);
    // Lengths below a metre in mm: the axis, the legend, the limits and the range; the CSV stays SI.
    EXPECT_EQ(ds.ylabel, "[mm]");
    EXPECT_EQ(ds.series[0].title, "gear.DS  position difference [mm]");
    EXPECT_EQ(ds.series[0].scale, 1e3);
    EXPECT_EQ(ds.marks[0].label, "DSBKLU = 1 mm");
    EXPECT_DOUBLE_EQ(ds.marks[1].value, -1.0);
    EXPECT_EQ(ds.marks[2].label, "DSSTPU = 1.5 mm");
    EXPECT_LT(ds.y_from, -1.5) << "the limits lie inside the y range";
    EXPECT_GT(ds.y_to, 1.5);
    EXPECT_EQ(forces.ylabel, "[N]") << "forces below 10 kN stay in N";
    EXPECT_EQ(forces.series[0].scale, 1.0);
    const tevrak_host::PlotPanel& over = layout.panels[4];
    EXPECT_EQ(over.xlabel, "gear.DS  position difference [mm]");
    EXPECT_EQ(over.x_from * 1e-3, tevrak_host::PlottedDsSpan(run->result().instances[0])[0] * 1e3 * 1e-3);
    ASSERT_EQ(over.marks.size(), 4u);
    EXPECT_TRUE(over.marks[0].vertical);
    ASSERT_EQ(over.series.size(), 2u);
    EXPECT_EQ(over.series[0].csv, "$curve1") << "the curve first, under the run's trajectory";
    EXPECT_EQ(over.series[1].title, "gear.DF  difference force [N]");
    const tevrak_host::PlotPanel& steps = layout.panels[5];
    EXPECT_TRUE(steps.log_y);
    ASSERT_EQ(steps.marks.size(), 2u);
    EXPECT_DOUBLE_EQ(steps.marks[0].value, 1e-8);
    EXPECT_DOUBLE_EQ(steps.marks[1].value, 2e-4);
    std::vector<std::string> titles;
    for (const tevrak_host::PlotSeries& s : steps.series) titles.push_back(s.title);
    EXPECT_NE(std::find(titles.begin(), titles.end(), "refused: backlash crossing"), titles.end());
    EXPECT_NE(std::find(titles.begin(), titles.end(), "refused: change check"), titles.end());
    // The data blocks travel in the script, so it redraws the plot alone.
    const std::string script = tevrak_host::PlotScript(layout, "d.png", "d.svg");
    EXPECT_NE(script.find("$steps << EOD\ntime,mean,smallest\n"), std::string::npos);
    EXPECT_NE(script.find("$curve1 << EOD\nDS,FSTF\n-0.002,-500\n0,0\n0.002,500\nEOD\n"), std::string::npos);
    EXPECT_NE(script.find("plot $curve1 skip 1 using ($1*1000):2"), std::string::npos) << script;
    EXPECT_NE(script.find("using 1:($8*1000) with lines"), std::string::npos) << "DS drawn in mm";
    EXPECT_NE(script.find("set logscale y"), std::string::npos);
}

// The free vibration's energy panel: the kinetic energy, the spring's stored energy, their
// sum and the dissipated work, each in a style of its own (the sum and the dissipated work
// mirror each other, the kinetic and the stored energy meet at every turn).
TEST(SimulationPlot, TheFreeVibrationsEnergyCurvesAreToldApart) {
    std::string text;
    std::string error;
    ASSERT_TRUE(tevrak_host::ReadWholeFile(std::string(TEVRAK_SOURCE_DIR) + "/examples/free_vibration.toml", text, error))
        << error;
    auto run = tevrak_host_test::RunScenario(text);
    const tevrak_host::PlotLayout layout = tevrak_host::SimulationPlot(run->simulation, "t", "d.csv", "d", {});
    ASSERT_EQ(layout.panels.size(), 3u);
    const tevrak_host::PlotPanel& energy = layout.panels[1];
    EXPECT_EQ(energy.ylabel, "[J]");
    std::vector<std::string> titles;
    for (const tevrak_host::PlotSeries& s : energy.series) titles.push_back(s.title);
    EXPECT_EQ(titles, (std::vector<std::string>{
                          "m.EKIN  kinetic energy [J]",
                          "spring.ESTO  stored energy counted from DS = 0, WSTF plus what the spring held at the start [J]",
                          "network.EMEC  mechanical energy, EKIN + ESPR + the elements' ESTO [J]",
                          "spring.WFRC  dissipated work, integral of FFRC DV dt [J]"}));
    for (std::size_t i = 0; i < energy.series.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            const tevrak_host::PlotSeries& a = energy.series[i];
            const tevrak_host::PlotSeries& b = energy.series[j];
            EXPECT_FALSE(a.width == b.width && a.dashed == b.dashed && (!a.dashed || a.dash_type == b.dash_type))
                << titles[i] << " is drawn as " << titles[j];
        }
    }
    const std::string script = tevrak_host::PlotScript(layout, "d.png", "d.svg");
    EXPECT_NE(script.find("lw 1.5 dashtype 3 title 'spring.WFRC"), std::string::npos) << script;
}

}  // namespace
