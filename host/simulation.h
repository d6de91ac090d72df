// A transient simulation of a scenario: the network, the integrator and what the host
// records along the way: the chosen quantities at every accepted step, the energy
// bookkeeping of each instance, its backlash and second-step regions over time, the
// pull of its contacts, and every step request with its cause.
#ifndef TEVRAK_HOST_SIMULATION_H
#define TEVRAK_HOST_SIMULATION_H

#include <functional>
#include <string>
#include <vector>

#include "integrator.h"
#include "network.h"
#include "scenario.h"

namespace tevrak_host {

// One recorded column.
struct Column {
    enum class Source { Velocity, Position, Acceleration, KineticEnergy, Output, StoredEnergy, DissipatedWork };
    std::string name;  // "motor.v", "gear.DF", ...
    std::string unit;
    Source source = Source::Velocity;
    std::size_t owner = 0;  // node or instance index
    int output = 0;         // output index of the element
};

// Region of a position difference against a range [L, U]: -1 below (DS <= L), 0 inside,
// +1 above (DS >= U).
int RangeRegion(double ds, double lower, double upper);
const char* RegionName(int region);

struct RegionChange {
    double time = 0.0;
    bool second_step = false;  // false: the backlash range
    int from = 0;
    int to = 0;
};

struct RequestEntry {
    double time = 0.0;   // the end of the refused attempt
    double step = 0.0;
    double requested_step = 0.0;
    std::string instance;
    std::string cause;   // "backlash crossing", "second-step crossing" or "change check"
};

struct InstanceReport {
    std::string name;
    bool backlash = false;     // the element tracks a backlash range
    bool second_step = false;  // ... and a second-step range
    int backlash_region = 0;   // at the last accepted step
    int step_region = 0;
    std::vector<RegionChange> changes;
    long crossing_requests = 0;
    long change_requests = 0;
    double stored_energy = 0.0;     // ESTF: integral of FSTF dDS [J]
    double dissipated_work = 0.0;   // WFRC: integral of FFRC DV dt [J]
    double largest_pull = 0.0;      // largest force towards closing while in contact [N]
    double largest_pull_time = 0.0;
    // Outputs the host reads at every accepted step.
    double ds = 0.0, dv = 0.0, fstf = 0.0, ffrc = 0.0;
};

struct SimulationResult {
    std::vector<Column> columns;
    std::vector<std::vector<double>> rows;  // time, then one value per column
    std::vector<InstanceReport> instances;
    std::vector<RequestEntry> requests;
    IntegratorStats stats;
    bool completed = false;
    std::string failure;
    double reached_time = 0.0;
    double wall_seconds = 0.0;
};

class Simulation {
public:
    // Builds the network and resolves the recorded quantities and the plot panels; a
    // problem is reported with the scenario line it comes from.
    bool Prepare(const Scenario& scenario, PluginSession& session, ScenarioError& error);
    // Runs to the end time. On failure the result holds what was reached.
    bool Run();

    const SimulationResult& result() const { return result_; }
    const std::vector<std::vector<std::size_t>>& panels() const { return panels_; }  // column indices
    Network& network() { return network_; }
    Integrator& integrator() { return *integrator_; }
    const Scenario& scenario() const { return *scenario_; }

    std::function<void(double time)> on_progress;

private:
    bool ResolveColumn(const QuantityRef& ref, const PluginSession& session, Column& column, ScenarioError& error);
    std::size_t AddColumn(const Column& column);
    void ReadInstanceState(std::size_t i);
    void OnAccepted(const SolutionPoint& point, const StepRecord& step);
    void OnRequest(const RequestRecord& request);

    struct Probe {  // output indices read at every accepted step
        int ds = 0, dv = 0, fstf = 0, ffrc = 0, bklu = 0, bkll = 0, stpu = 0, stpl = 0;
    };

    const Scenario* scenario_ = nullptr;
    Network network_;
    std::unique_ptr<Integrator> integrator_;
    std::vector<Probe> probes_;
    std::vector<std::vector<std::size_t>> panels_;
    SimulationResult result_;
    bool first_point_ = true;
};

}  // namespace tevrak_host

#endif
