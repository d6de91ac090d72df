// A transient simulation of a scenario: the network, the integrator and what the host
// keeps along the way: the chosen quantities at the recorded points (handed to a sink as
// the run goes), the energy balance of the network, the backlash and second-step regions
// of each instance over time, the pull of its contacts, the step requests by cause, the
// steps over time for the plot, and a watch on runs that crawl. What is kept does not grow
// with the length of the run: counts, the first region changes, and bins of the steps.
#ifndef TEVRAK_HOST_SOLVER_SIMULATION_H
#define TEVRAK_HOST_SOLVER_SIMULATION_H

#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "scenario/scenario.h"
#include "solver/energy.h"
#include "solver/integrator.h"
#include "solver/network.h"

namespace tevrak_host {

// The quantities of the whole network's energy balance (owner "network").
enum class NetworkQuantity { SourceWork, Kinetic, Springs, Dampers, ElementSpring, ElementDissipated, Residual, Mechanical };

// One recorded column.
struct Column {
    enum class Source {
        Velocity,
        Position,
        Acceleration,
        KineticEnergy,
        Output,
        SpringWork,      // an instance's integral of FSTF dDS
        StoredEnergy,    // what an instance's spring holds, counted from DS = 0
        DissipatedWork,  // an instance's integral of FFRC DV dt
        ExternalWork,    // what an instance's external force delivers
        Network,         // a term of the network's energy balance
        SourceValue,     // a named source's value: a force source's F, a velocity source's v
        SourcePower,     // the power a named source delivers to its node
    };
    std::string name;         // "motor.v", "gear.DF", ...
    std::string unit;
    std::string description;  // "velocity", "difference force", ...
    Source source = Source::Velocity;
    std::size_t owner = 0;  // node or instance index
    int output = 0;         // output index of the element
    NetworkQuantity quantity = NetworkQuantity::SourceWork;
    const TimeFunction* function = nullptr;  // a source's time function (owner: its node)
    bool force_source = true;                // ... of a force source, else of a velocity source
};

// A plot panel by column indices: the y columns over time, or over column x.
struct PanelColumns {
    bool over_time = true;
    std::size_t x = 0;
    std::vector<std::size_t> y;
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

// Why the element refused a step, as far as the host can tell.
enum class RefusalCause { BacklashCrossing, SecondStepCrossing, ChangeCheck };
inline constexpr std::size_t kRefusalCauses = 3;
const char* RefusalCauseName(RefusalCause cause);  // "backlash crossing", ...

struct RequestEntry {
    double time = 0.0;   // the end of the refused attempt
    double step = 0.0;
    double requested_step = 0.0;
    std::string instance;
    RefusalCause cause = RefusalCause::ChangeCheck;
};

struct InstanceReport {
    std::string name;
    bool backlash = false;     // the element tracks a backlash range
    bool second_step = false;  // ... and a second-step range
    int backlash_region = 0;   // at the last accepted step
    int step_region = 0;
    static constexpr std::size_t kKeptChanges = 1000;
    std::vector<RegionChange> changes;  // the first kKeptChanges
    long change_count = 0;              // all of them
    long crossing_requests = 0;
    long change_requests = 0;
    double largest_pull = 0.0;      // largest force towards closing while in contact [N]
    double largest_pull_time = 0.0;
    // At the last accepted step: what the host reads, and the limits in force.
    double ds = 0.0, dv = 0.0, fstf = 0.0, ffrc = 0.0;
    double bklu = 0.0, bkll = 0.0, stpu = 0.0, stpl = 0.0;
    bool limits_moved = false;  // a limit changed during the run (given by a signal)
    double ds_min = std::numeric_limits<double>::infinity();  // over the accepted steps
    double ds_max = -std::numeric_limits<double>::infinity();
    double df_max_abs = 0.0;  // the largest |DF| over the accepted steps [N]
    // What the spring held at the start, counted from DS = 0 [J]; 0 when the instance could
    // not be walked alone to find it, with the reason.
    double stored_at_start = 0.0;
    std::string stored_at_start_unknown;
};

// The accepted steps and the element's refusals over time, in bins of equal width that
// start narrow and merge pairwise whenever the run passes their end: between kBins / 2
// and kBins bins cover the time reached, whatever the run's length.
class StepHistory {
public:
    static constexpr std::size_t kBins = 512;
    struct Bin {
        long accepted = 0;
        double covered = 0.0;  // the sum of the accepted steps [s]
        double smallest = std::numeric_limits<double>::infinity();
        double largest = 0.0;
        std::array<long, kRefusalCauses> refused{};
        std::array<double, kRefusalCauses> refused_smallest{};  // the smallest refused step of each cause
    };
    void Reset(double first_width);
    // A step accepted from `time` on; a step refused that was tried from `time`.
    void Accepted(double time, double step);
    void Refused(double time, double step, RefusalCause cause);
    double width() const { return width_; }
    const std::vector<Bin>& bins() const { return bins_; }

private:
    void Cover(double time);
    Bin& At(double time);
    double width_ = 1.0;
    std::vector<Bin> bins_;
};

// A run that crawls: its recent steps so small that at this pace the end time is far
// more steps away than a run at max_step would take.
struct CrawlReport {
    bool found = false;
    double from = 0.0;  // [s]: the window of the crawl when it was reported
    double to = 0.0;
    long steps = 0;     // accepted in the window
    double mean_step = 0.0;  // [s]
    std::string instance;  // "" when the element refused nothing in the window
    std::string cause;     // "change checks", "backlash crossings", "second-step crossings",
                           // "the error test", "Newton iterations that did not converge"
    double suggested_min_step = 0.0;  // [s]
    double projected_steps = 0.0;     // to the end time at the window's pace
    long step_limit = 0;
    double min_step = 0.0;            // [s], as set
    std::string Text() const;         // the warning, one line
};

struct SimulationResult {
    std::vector<Column> columns;
    std::vector<std::vector<double>> rows;  // time, then one value per column; only without a row sink
    long recorded_rows = 0;
    std::vector<double> largest;  // per column, the largest finite |value| of the rows recorded
    std::vector<InstanceReport> instances;
    IntegratorStats stats;
    EnergyTerms energy;
    std::vector<ElementEnergy> element_energy;  // per instance
    StepHistory steps;
    CrawlReport crawl;
    bool completed = false;
    bool stopped = false;  // ended by the step limit
    bool interrupted = false;  // ended by should_stop
    long step_limit = 0;
    std::string failure;   // why it failed or stopped
    double reached_time = 0.0;
    double wall_seconds = 0.0;
};

class Simulation {
public:
    // Builds the network and resolves the recorded quantities and the plot panels; a
    // problem is reported with the scenario line it comes from.
    bool Prepare(const Scenario& scenario, PluginSession& session, ScenarioError& error);
    // Runs to the end time. On failure, or at the step limit, the result holds what was
    // reached and the last accepted point is among the rows.
    bool Run();

    // At most this many accepted steps (0: no limit); a run that reaches it stops.
    void set_step_limit(long steps) { step_limit_ = steps; }
    // A row at every multiple of `interval` seconds, interpolated between the accepted
    // points (dense output), and at every event, the first and the last point (0: at
    // every accepted step; an interval below min_step records every accepted step too);
    // the scenario's [output] interval by default.
    void set_interval(double interval) { interval_ = interval; }
    // The crawl watch judges blocks of `block_steps` accepted steps and reports after
    // `blocks` crawling blocks in a row (1000 and 100 by default).
    void set_crawl_watch(long block_steps, long blocks) {
        crawl_block_ = block_steps;
        crawl_blocks_ = blocks;
    }

    const SimulationResult& result() const { return result_; }
    const std::vector<PanelColumns>& panels() const { return panels_; }
    Network& network() { return network_; }
    Integrator& integrator() { return *integrator_; }
    const Scenario& scenario() const { return *scenario_; }

    // Each recorded row as it is taken (time first). Without a sink the rows are kept in
    // the result.
    std::function<void(const std::vector<double>& row)> on_row;
    // After every accepted step.
    std::function<void(double time, long steps)> on_progress;
    // Every refusal and every region change, as they happen.
    std::function<void(const RequestEntry&)> on_refusal;
    std::function<void(const std::string& instance, const RegionChange&)> on_region_change;
    // Once, when the run is seen to crawl.
    std::function<void(const CrawlReport&)> on_crawl;
    // Asked after every accepted step: a reason ("interrupted by SIGINT") ends the run there,
    // as the step limit does; "" lets it go on.
    std::function<std::string()> should_stop;

private:
    bool ResolveColumn(const QuantityRef& ref, const PluginSession& session, Column& column, ScenarioError& error);
    std::size_t AddColumn(const Column& column);
    void ReadInstance(std::size_t i);
    void OnAccepted(const SolutionPoint& point, const StepRecord& step);
    void OnRequest(const RequestRecord& request);
    void BuildRow(const SolutionPoint& point);
    void EmitRow();
    void Record(const std::vector<double>& row);
    void EmitGridRows(double time, double margin);
    void EmitInterpolatedRow(double time);
    void WatchForCrawl(double time);

    struct Probe {  // output indices read at every accepted step
        int ds = 0, dv = 0, df = 0, fstf = 0, ffrc = 0, fext = 0, bklu = 0, bkll = 0, stpu = 0, stpl = 0;
    };
    // The crawl watch counts in blocks of accepted steps.
    struct CrawlWatch {
        long in_block = 0;
        double block_start = 0.0;
        long rejected_error = 0, newton_failures = 0;  // the integrator's counts at the block start
        long blocks = 0;         // consecutive crawling blocks
        double from = 0.0;
        std::vector<std::array<long, kRefusalCauses>> block_refusals;  // per instance, this block
        std::vector<std::array<long, kRefusalCauses>> refusals;        // per instance, the crawling blocks
        long error_tests = 0, failures = 0;                            // the same for the solver
    };

    const Scenario* scenario_ = nullptr;
    Network network_;
    std::unique_ptr<Integrator> integrator_;
    std::vector<Probe> probes_;
    std::vector<PanelColumns> panels_;
    SimulationResult result_;
    EnergyBalance energy_;
    std::vector<ElementReading> readings_;
    std::vector<double> row_;
    bool row_pending_ = false;  // row_ holds the last accepted point, not yet emitted
    bool first_point_ = true;
    double interval_ = 0.0;
    double grid_index_ = 1.0;  // the next row on the grid is at grid_index_ * interval_
    // The rows of the accepted points since the last event (a region change, a change of a
    // source), newest last, at most kLagrangePoints: the values the rows on the grid
    // interpolate where they do not follow from the state.
    std::vector<std::vector<double>> recent_rows_;
    std::vector<double> dense_row_, dense_x_, dense_xdot_;
    std::size_t next_breakpoint_ = 0;
    long step_limit_ = 0;
    long crawl_block_ = 1000;
    long crawl_blocks_ = 100;
    CrawlWatch crawl_;
};

}  // namespace tevrak_host

#endif
