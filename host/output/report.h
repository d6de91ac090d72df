// What a simulation leaves behind: the CSV of the recorded quantities, the plot, the
// summary on the terminal, the line that says a run failed, and the optional log.
#ifndef TEVRAK_HOST_OUTPUT_REPORT_H
#define TEVRAK_HOST_OUTPUT_REPORT_H

#include <array>
#include <string>
#include <vector>

#include "output/plot.h"
#include "session/plugin_session.h"
#include "solver/simulation.h"

namespace tevrak_host {

// The CSV: a header of names with units (time first), then one line per recorded row,
// each number the shortest text that reads back to the same double.
std::string CsvHeader(const std::vector<Column>& columns);
void AppendCsvRow(std::string& out, const std::vector<double>& row);
// The whole CSV of a result that kept its rows.
std::string CsvText(const SimulationResult& result);

// The quasi-static curve of one instance, (DS, FSTF) at DV = 0; empty when not swept.
using StaticCurve = std::vector<std::array<double, 2>>;

// The plot of the simulation's panels from `csv`, with the limits of the ranges in force on
// every panel of a DS, the curves under each panel of a force over DS (one per instance,
// in the network's order), and the steps over time with the element's refusals by cause.
PlotLayout SimulationPlot(const Simulation& simulation, const std::string& title, const std::string& csv,
                          const std::string& stem, const std::vector<StaticCurve>& curves);

// The span of DS the plot shows for an instance: what the run reached and the limits of
// its ranges, with a margin.
std::array<double, 2> PlottedDsSpan(const InstanceReport& report);

// Per instance: whether a plot panel shows its force over its DS (and wants its curve).
std::vector<bool> InstancesWithForceOverDs(const Simulation& simulation);

// Steps accepted and rejected, step requests by the element with their causes, the
// smallest step, messages, the energy balance, and per instance its regions, works and
// contact pull. `log_path` is where the log went ("" when none was asked for).
std::string SummaryText(const SimulationResult& result, const PluginSession& session, const std::string& log_path);

// The one line for standard error when the run did not reach its end (one time in it).
std::string FailureText(const SimulationResult& result);

// The log: a header, then one line per refusal, region change and message as they come.
std::string LogHeader();
std::string LogRefusalLine(const RequestEntry& entry);
std::string LogRegionLine(const std::string& instance, const RegionChange& change);
std::string LogMessageLine(const ElementMessage& message);

}  // namespace tevrak_host

#endif
