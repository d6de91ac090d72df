// A run's summary for programs (simulate --summary FILE.json): how it ended, its counts
// and energy residual, and per rigidity instance the quantities a study tabulates. The
// numbers are the shortest texts that read back to the same doubles; a number JSON
// cannot carry (NaN, infinity: a run that never accepted a step) is null.
//
//   {"status": "completed", "message": "", "end_time": 0.6, "steps": 4711, "refused": 52,
//    "energy_residual": -1.2e-06,
//    "instances": {"gear": {"DS_max": 0.0021, "DS_min": -0.0019, "DF_max_abs": 187.2, ...}}}
#ifndef TEVRAK_HOST_STUDY_SUMMARY_H
#define TEVRAK_HOST_STUDY_SUMMARY_H

#include <string>
#include <utility>
#include <vector>

#include "solver/simulation.h"

namespace tevrak_host::study {

// The run's own quantities, in the order of the summary and the study's table.
inline const std::vector<std::string> kNetworkKpis = {"end_time", "steps", "refused", "energy_residual"};
// Each instance's: DS_max, DS_min [m], DF_max_abs, pull_max [N], region_changes, and the
// spring and dissipated work at the end, WSTF, WFRC [J].
inline const std::vector<std::string> kInstanceKpis = {"DS_max",   "DS_min",         "DF_max_abs", "pull_max",
                                                       "region_changes", "WSTF", "WFRC"};

// The SI unit of a quantity of the table by its column name ("gear.DS_max": "m"), "" for
// a count.
inline std::string KpiUnit(const std::string& column) {
    const std::size_t dot = column.rfind('.');
    const std::string kpi = dot == std::string::npos ? column : column.substr(dot + 1);
    if (kpi == "DS_max" || kpi == "DS_min") return "m";
    if (kpi == "DF_max_abs" || kpi == "pull_max") return "N";
    if (kpi == "WSTF" || kpi == "WFRC" || kpi == "energy_residual") return "J";
    if (kpi == "end_time") return "s";
    return "";
}

// What a summary holds, flat: "status", "message", then each quantity by its table name
// (network ones by their own name, instance ones as "gear.DS_max").
struct Summary {
    std::string status;  // "completed", "failed", "stopped"
    std::string message;
    std::vector<std::pair<std::string, double>> values;
};

// The summary of a run that was prepared.
Summary SummaryOf(const SimulationResult& result);
// That of a run that could not start: its message only.
Summary FailedSummary(const std::string& message);

std::string SummaryJson(const Summary& summary);
// Reads a text SummaryJson wrote; false with `error` when it is no such text.
bool ParseSummaryJson(const std::string& text, Summary& summary, std::string& error);

// A text as a JSON string, quotes included.
std::string JsonString(const std::string& text);

}  // namespace tevrak_host::study

#endif
