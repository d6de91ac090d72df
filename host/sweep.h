// The element's quasi-static characteristic: one instance driven alone through evaluate
// and accept step in small steps, so that its range tracking follows, with the position
// difference swept at DV = 0 (rigidity) and the velocity difference swept at DS = DS0
// (friction). A refused step is retried with the requested half step, as in a
// simulation, so every range limit is met within the smallest step.
#ifndef TEVRAK_HOST_SWEEP_H
#define TEVRAK_HOST_SWEEP_H

#include <string>
#include <vector>

#include "plugin_session.h"
#include "scenario.h"

namespace tevrak_host {

struct SweepSettings {
    bool ds_given = false;
    double ds_min = 0.0;  // [m]; default: twice the widest range limit, or 10 mm
    double ds_max = 0.0;
    bool dv_given = false;
    double dv_min = -1.0;  // [m/s]
    double dv_max = 1.0;
    int points = 400;      // nominal points per branch
};

// One recorded table: the swept quantity first, then outputs, then the branch
// (+1 rising, -1 falling).
struct SweepTable {
    std::vector<std::string> columns;  // names with units
    std::vector<std::vector<double>> rows;
};

// A jump of the rigidity force between two neighbouring points closer than the smallest
// step's share of a nominal increment.
struct SweepJump {
    double ds = 0.0;
    double before = 0.0;
    double after = 0.0;
};

struct SweepResult {
    SweepTable rigidity;
    SweepTable friction;
    double ds_min = 0.0, ds_max = 0.0, dv_min = 0.0, dv_max = 0.0;
    long step_requests = 0;
    std::vector<SweepJump> jumps;
};

// Sweeps the element with `list`; the session's tables answer references. `name` is the
// instance name handed to the element.
bool RunSweep(PluginSession& session, const std::string& name, const std::string& list, const SweepSettings& settings,
              SweepResult& result, std::string& error);

// The list of the rigidity element `instance` of a scenario ("" = the first), with the
// scenario's signals and characteristics put into the session's tables.
bool SweepListFromScenario(const Scenario& scenario, const std::string& instance, PluginSession& session,
                           std::string& name, std::string& list, std::string& error);

std::string SweepCsv(const SweepTable& table);

}  // namespace tevrak_host

#endif
