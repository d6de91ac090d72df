// What a simulation leaves behind: the CSV of the recorded quantities, the plot, the
// summary on the terminal and the optional log.
#ifndef TEVRAK_HOST_REPORT_H
#define TEVRAK_HOST_REPORT_H

#include <string>

#include "plot.h"
#include "plugin_session.h"
#include "simulation.h"

namespace tevrak_host {

// Time first, then the recorded columns; a header of names with units.
std::string CsvText(const SimulationResult& result);

// The plot of the simulation's panels from `csv`.
PlotLayout SimulationPlot(const Simulation& simulation, const std::string& title, const std::string& csv,
                        const std::string& stem);

// Steps accepted and rejected, step requests by the element with their causes, the
// smallest step, messages, and per instance its regions, energy and contact pull.
std::string SummaryText(const SimulationResult& result, const PluginSession& session);

// Every step request with its cause, every region change and every message.
std::string LogText(const SimulationResult& result, const PluginSession& session);

// "%.6g" of a number.
std::string FormatShort(double value);

}  // namespace tevrak_host

#endif
