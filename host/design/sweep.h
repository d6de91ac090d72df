// The element's quasi-static characteristic: one instance driven alone through evaluate
// and accept step in small steps, so that its range tracking follows, with the position
// difference swept at DV = 0 (rigidity) and the velocity difference swept at one DS
// (friction, by default a point in contact). A refused step is retried with the
// requested half step, as in a simulation, so every range limit is met within the
// smallest step.
//
// A branch takes exactly its number of increments, each to a position computed from
// the increment's index, so a sweep ends however small its increments are against the
// resolution of the numbers; the evaluations the element may ask for on the way are
// bounded too. Signals that parameters name are taken at one time, which the result
// states.
#ifndef TEVRAK_HOST_DESIGN_SWEEP_H
#define TEVRAK_HOST_DESIGN_SWEEP_H

#include <string>
#include <vector>

#include "scenario/scenario.h"
#include "session/plugin_session.h"

namespace tevrak_host {

struct SweepSettings {
    bool ds_given = false;
    double ds_min = 0.0;  // [m]; default: twice the widest range limit around DS0, or 10 mm
    double ds_max = 0.0;
    bool dv_given = false;
    double dv_min = -1.0;  // [m/s]
    double dv_max = 1.0;
    int points = 400;      // increments per branch
    bool at_ds_given = false;
    double at_ds = 0.0;    // [m] the DS of the friction curve; default: a point in contact
    double at_time = 0.0;  // [s] the time at which referenced signals are taken
};

// One recorded table: the swept quantity first, then outputs, then the derived slope,
// the "falling differs" flag (1 on a falling row whose value differs from the rising
// branch there by more than a thousandth of the largest value) and last the branch (+1
// rising, -1 falling).
struct SweepTable {
    std::vector<std::string> columns;  // names with units
    std::vector<std::vector<double>> rows;
    // The 0-based column of an output or derived quantity by its name, or -1.
    int Column(const std::string& name) const;
};

// A jump of the rigidity force between two neighbouring points closer than the smallest
// step's share of a nominal increment.
struct SweepJump {
    double ds = 0.0;
    double before = 0.0;
    double after = 0.0;
};

// A parameter that names a signal, with the signal's value at the sweep's time.
struct SweepSignal {
    std::string parameter;
    std::string signal;
    double value = 0.0;
};

struct SweepResult {
    SweepTable rigidity;
    SweepTable friction;
    double ds_min = 0.0, ds_max = 0.0, dv_min = 0.0, dv_max = 0.0;
    long step_requests = 0;
    std::vector<SweepJump> jumps;
    double at_ds = 0.0;         // [m] where the friction curve was taken
    std::string at_ds_where;    // "in contact beyond DSBKLU", "at DS0", "as asked"
    double at_time = 0.0;       // [s]
    std::vector<SweepSignal> signals;
    // The range limits in force [m] (outputs DSBKLU, DSBKLL, DSSTPU, DSSTPL).
    double dsbklu = 0.0, dsbkll = 0.0, dsstpu = 0.0, dsstpl = 0.0;
    std::vector<std::string> notes;  // what the user should know about the sweep itself
};

// The default span of DS: twice the widest range limit on either side of DS0, or 10 mm
// without ranges.
void DefaultDsSpan(double ds0, double dsbklu, double dsbkll, double dsstpu, double dsstpl, double& ds_min,
                   double& ds_max);

// Sweeps the element with `list`; the session's tables answer references. `name` is the
// instance name handed to the element.
bool RunSweep(PluginSession& session, const std::string& name, const std::string& list, const SweepSettings& settings,
              SweepResult& result, std::string& error);

// The list of the rigidity element `instance` of a scenario ("" = the first), with the
// scenario's signals and characteristics put into the session's tables.
bool SweepListFromScenario(const Scenario& scenario, const std::string& instance, PluginSession& session,
                           std::string& name, std::string& list, std::string& error);

std::string SweepCsv(const SweepTable& table);

// The names of the derived columns.
inline constexpr const char* kStiffnessColumn = "dFSTF/dDS";
inline constexpr const char* kFrictionSlopeColumn = "dFFRC/dDV";
inline constexpr const char* kDiffersColumn = "falling differs";
inline constexpr const char* kBranchColumn = "branch";

}  // namespace tevrak_host

#endif
