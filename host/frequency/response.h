// Frequency responses from a source of a scenario to a quantity of its network.
//
// The linear response comes from the linear model: for an input U e^{iωt} the free
// nodes move as (K + iωC − ω²M) X = B(ω) U, and the quantity is read from X (a node's
// x, v or a; an instance's DS, DV or DF). The input is a force source (N), a velocity
// source (m/s; the node's imposed motion drives the others through what links them),
// or a signal that an instance takes as its external force FEXT (N).
//
// The stepped-sine response simulates instead: at each frequency the source becomes
// its value at t = 0 plus A·sin(2πft), the run goes on until the slowest decaying
// motion of the linear model has settled, and the first harmonic of the quantity is
// fitted over whole periods (with its mean and a linear drift, which a rigid-body motion
// leaves): any quantity a scenario can record, and the non-linear element's dependence
// on the amplitude.
#ifndef TEVRAK_HOST_FREQUENCY_RESPONSE_H
#define TEVRAK_HOST_FREQUENCY_RESPONSE_H

#include <complex>
#include <string>
#include <vector>

#include "frequency/linear_model.h"
#include "scenario/scenario.h"
#include "solver/simulation.h"

namespace tevrak_host::frequency {

struct InputSource {
    enum class Kind { Force, Velocity, Signal } kind = Kind::Force;
    std::string name;      // as the user gave it
    std::string what;      // "the force source at node 'motor'", ...
    std::string unit;      // "N" or "m/s"
    std::size_t element = 0;  // the scenario element (force, velocity) or signal index
    std::size_t node = 0;     // network node of a force or velocity source
    std::vector<std::size_t> fext_instances;  // a signal: the instances that take it as FEXT
    std::string other_use;   // a signal: a parameter it sets other than FEXT ("C of 'gear'")
};

// SOURCE: a force or velocity source by its name, or by its node's name when it has
// none; or a signal. Refused with the nearest names.
bool FindInput(const Scenario& scenario, Simulation& simulation, const std::string& name, InputSource& input,
               std::string& error);

struct OutputQuantity {
    std::string name;         // "load.v"
    std::string unit;
    enum class Kind { Position, Velocity, Acceleration, DS, DV, DF, Other } kind = Kind::Other;
    std::size_t owner = 0;    // node or instance index
};

// A quantity that `record` could name; `linear` also requires one the linear model has
// (a node's x, v or a, an instance's DS, DV or DF). Refused with the nearest names.
bool FindOutput(Simulation& simulation, const std::string& name, bool linear, OutputQuantity& output,
                std::string& error);

// The linear response at each frequency [Hz] (output per input).
std::vector<std::complex<double>> LinearResponse(const LinearModel& model, Simulation& simulation,
                                                 const InputSource& input, const OutputQuantity& output,
                                                 const std::vector<double>& frequencies);

struct SteppedSineSettings {
    double amplitude = 1.0;   // in the input's unit
    int periods = 10;         // whole periods fitted
    double settle = -1.0;     // [s] before them; < 0: from the linear model's slowest decay
    int steps_per_period = 40;  // the largest step is at most a period over this
};

struct SteppedSinePoint {
    double frequency = 0.0;
    std::complex<double> response;
    double settle = 0.0;     // [s] run before the fit
    long steps = 0;
};

// The settling time the linear model suggests: eight time constants of its slowest
// decaying mode (a rigid-body motion's by its damping), at least `periods` periods of
// the lowest frequency; infinite when a mode does not decay.
double SettlingTime(const LinearModel& model);

// Runs the stepped sine at each frequency on a copy of the scenario; `on_point` hears
// each point as it is done. False with `error` when a run fails.
bool SteppedSine(const Scenario& scenario, PluginSession& session, const InputSource& input,
                 const OutputQuantity& output, const std::vector<double>& frequencies,
                 const SteppedSineSettings& settings, double settle, std::vector<SteppedSinePoint>& points,
                 std::string& error);

// The phase of each response in degrees, continued across ±180° from the first, which
// lies in (−180, 180].
std::vector<double> UnwrappedPhase(const std::vector<std::complex<double>>& response);

}  // namespace tevrak_host::frequency

#endif
