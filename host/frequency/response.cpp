/*
 * Finds a source and a quantity by name, then computes the response from one to the other by two
 * routes. FindInput and FindOutput run first, since the indices they store are used later without
 * further checks. LinearResponse solves a complex matrix equation at each frequency, while
 * SteppedSine simulates a copy of the scenario and passes the recorded rows to FirstHarmonic.
 * SettlingTime derives a waiting time from the modes for such a run. Both routes give output per
 * unit of input as complex numbers, which UnwrappedPhase can turn into a continuous phase.
 */
#include "frequency/response.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Dense>

#include "frequency/modes.h"
#include "frequency/range.h"
#include "io/number_text.h"
#include "session/parameter_list.h"

namespace tevrak_host::frequency {

namespace {

using Complex = std::complex<double>;

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// "'a', 'b' and 'c'".
std::string NameList(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + Quoted(names[i]);
    }
    return text;
}

}  // namespace

// Resets the input, then searches in three passes and stops at the first match. Each pass also
// collects the names it sees, so a failed search has the full list for its suggestions. After a
// refusal the input may be partly filled.
bool FindInput(const Scenario& scenario, Simulation& simulation, const std::string& name, InputSource& input,
               std::string& error) {
    input = InputSource{};
    input.name = name;
    const Network& network = simulation.network();
    auto node_of = [&network](const std::string& node) {
        for (std::size_t i = 0; i < network.nodes().size(); ++i) {
            if (network.nodes()[i].name == node) return i;
        }
        return std::size_t{0};
    };
    std::vector<std::string> known;
    // A source by its own name first, then a signal, then a source by its node.
    for (int pass = 0; pass < 3; ++pass) {
        // The pass number switches the loops: this one runs in passes 0 and 2, the signal loop in
        // pass 1. A force named 'motor' therefore wins over a velocity source on node 'motor',
        // even if that one is listed first.
        for (std::size_t i = 0; pass != 1 && i < scenario.elements.size(); ++i) {
            const ElementDef& def = scenario.elements[i];
            if (def.kind != ElementKind::Force && def.kind != ElementKind::Velocity) continue;
            const std::string& key = pass == 0 ? def.name : def.node;
            if (pass == 0 && !def.name.empty()) known.push_back(def.name);
            if (pass == 2) known.push_back(def.node);
            if (key.empty() || key != name) continue;
            const bool force = def.kind == ElementKind::Force;
            input.kind = force ? InputSource::Kind::Force : InputSource::Kind::Velocity;
            input.element = i;
            input.node = node_of(def.node);
            input.unit = force ? "N" : "m/s";
            input.what = std::string(force ? "the force source" : "the velocity source") +
                         (def.name.empty() ? "" : " " + Quoted(def.name)) + " at node " + Quoted(def.node);
            // LinearResponse later writes to this node's degree of freedom without testing that it
            // has one, so a force on an imposed node has to be refused here.
            if (force && network.nodes()[input.node].imposed != nullptr) {
                error = "--input " + Quoted(name) + ": " + input.what +
                        " acts on a node whose velocity is imposed, so it moves nothing";
                return false;
            }
            return true;
        }
        for (std::size_t i = 0; pass == 1 && i < scenario.signals.size(); ++i) {
            known.push_back(scenario.signals[i].name);
            if (scenario.signals[i].name != name) continue;
            input.kind = InputSource::Kind::Signal;
            input.element = i;
            input.unit = "N";
            input.what = "the signal " + Quoted(name);
            // The session is asked for its parameter names only when there is an instance. The
            // const reference keeps the resulting temporary alive to the end of the block.
            const std::vector<std::string>& parameters = network.instances().empty()
                                                             ? std::vector<std::string>{}
                                                             : simulation.network().session().parameter_names();
            for (std::size_t k = 0; k < network.instances().size(); ++k) {
                const ElementInstance& e = *network.instances()[k].element;
                const std::vector<std::string> items = SplitParameterList(e.list());
                // Items and parameters match by position, and the shorter list ends the search. If
                // FEXT is the third parameter, the signal must be the third item to count as an
                // external force.
                for (std::size_t p = 0; p < items.size() && p < parameters.size(); ++p) {
                    if (items[p] != name) continue;
                    if (parameters[p] == "FEXT") {
                        input.fext_instances.push_back(k);
                    } else if (input.other_use.empty()) {
                        input.other_use = parameters[p] + " of " + Quoted(e.name());
                    }
                }
            }
            if (input.fext_instances.empty() && input.other_use.empty()) {
                error = "--input " + Quoted(name) + ": no instance of the element takes the signal, so it moves nothing";
                return false;
            }
            return true;
        }
    }
    // Sorting comes first because unique drops only adjacent duplicates, such as two sources on
    // the same node.
    std::sort(known.begin(), known.end());
    known.erase(std::unique(known.begin(), known.end()), known.end());
    error = "--input " + Quoted(name) + ": the scenario has no source of that name" +
            DidYouMean(NearestNames(name, known)) +
            (known.empty() ? std::string("; it has no force or velocity source and no signal")
                           : "; its sources are " + NameList(known) +
                                 " (a force or velocity source by its name or by its node's, or a signal)");
    return false;
}

// Looks for the owner among the nodes, then the instances, then the word "network", so a node
// hides an instance of the same name. Once an owner matches, an unknown quantity is refused at
// once and no later owner is tried.
bool FindOutput(Simulation& simulation, const std::string& name, bool linear, OutputQuantity& output,
                std::string& error) {
    output = OutputQuantity{};
    output.name = name;
    Network& network = simulation.network();
    // Splits at the first dot: "load.v" gives owner "load" and quantity "v", while "a.b.x" gives
    // "a" and "b.x".
    const std::size_t dot = name.find('.');
    const std::string owner = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string what = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    const std::string fail = "--output " + Quoted(name) + ": ";
    const std::string linear_ones =
        "the linear response has a node's x, v and a and an instance's DS, DV and DF; --amplitude simulates any "
        "quantity";
    std::vector<std::string> owners;
    for (std::size_t i = 0; i < network.nodes().size(); ++i) {
        owners.push_back(network.nodes()[i].name);
        if (network.nodes()[i].name != owner) continue;
        output.owner = i;
        static const std::vector<std::string> kNode = {"x", "v", "a", "EKIN"};
        if (std::find(kNode.begin(), kNode.end(), what) == kNode.end()) {
            error = fail + "a node has x, v, a and EKIN" + DidYouMean(NearestNames(what, kNode));
            return false;
        }
        output.kind = what == "x"   ? OutputQuantity::Kind::Position
                      : what == "v" ? OutputQuantity::Kind::Velocity
                      : what == "a" ? OutputQuantity::Kind::Acceleration
                                    : OutputQuantity::Kind::Other;
        output.unit = what == "x" ? "m" : what == "v" ? "m/s" : what == "a" ? "m/s^2" : "J";
        if (linear && output.kind == OutputQuantity::Kind::Other) {
            error = fail + linear_ones;
            return false;
        }
        return true;
    }
    for (std::size_t i = 0; i < network.instances().size(); ++i) {
        ElementInstance& e = *network.instances()[i].element;
        owners.push_back(e.name());
        if (e.name() != owner) continue;
        output.owner = i;
        // These names are accepted whatever the catalogue holds; the others, DS, DV and DF
        // included, must be output rows of the catalogue, which also supply the unit.
        std::vector<std::string> known = {"WSTF", "ESTF", "ESTO", "WFRC", "WEXT"};
        for (const CatalogueRow& row : network.session().catalogue()) {
            if (row.kind != ENTRY_OUTPUT) continue;
            known.push_back(row.name);
            if (row.name == what) output.unit = UnitOfDescription(row.description);
        }
        if (std::find(known.begin(), known.end(), what) == known.end()) {
            error = fail + "the element has no output " + Quoted(what) + DidYouMean(NearestNames(what, known)) +
                    " (tevrak-host catalogue lists them; the host adds WSTF, ESTO, WFRC and WEXT)";
            return false;
        }
        if (what.size() == 4 && what[0] == 'W') output.unit = "J";
        if (what == "ESTF" || what == "ESTO") output.unit = "J";
        output.kind = what == "DS"   ? OutputQuantity::Kind::DS
                      : what == "DV" ? OutputQuantity::Kind::DV
                      : what == "DF" ? OutputQuantity::Kind::DF
                                     : OutputQuantity::Kind::Other;
        if (linear && output.kind == OutputQuantity::Kind::Other) {
            error = fail + linear_ones;
            return false;
        }
        return true;
    }
    // The kind stays Other and the owner 0 for these totals. That is enough for SteppedSine, which
    // records by name; a linear request never gets in here.
    if (owner == "network" && !linear) {
        static const std::vector<std::string> kTerms = {"WSRC", "EKIN", "ESPR", "WDMP", "WSTF", "WFRC", "EBAL", "EMEC"};
        if (std::find(kTerms.begin(), kTerms.end(), what) != kTerms.end()) {
            output.unit = "J";
            return true;
        }
        error = fail + "the network has WSRC, EKIN, ESPR, WDMP, WSTF, WFRC, EBAL and EMEC" +
                DidYouMean(NearestNames(what, kTerms));
        return false;
    }
    if (dot == std::string::npos || what.empty()) {
        error = fail + "write it as node.x, node.v, node.a or instance.OUTPUT (as [output] record names them)";
        return false;
    }
    error = fail + "the scenario has no node or rigidity element " + Quoted(owner) + DidYouMean(NearestNames(owner, owners));
    return false;
}

// Builds and factors K + iωC − ω²M afresh for each frequency. With k = 400, c = 2, m = 1 and ω =
// 10 the single entry is 300 + 20i. A velocity input needs frequencies above 0, because its
// position is found by dividing by iω.
std::vector<Complex> LinearResponse(const LinearModel& model, Simulation& simulation, const InputSource& input,
                                    const OutputQuantity& output, const std::vector<double>& frequencies) {
    const Network& network = simulation.network();
    const long n = static_cast<long>(model.nodes.size());
    std::vector<Complex> response;
    for (const double f : frequencies) {
        const double omega = 2.0 * kPi * f;
        const Complex iw(0.0, omega);
        Eigen::MatrixXcd a = model.stiffness.cast<Complex>() + iw * model.damping.cast<Complex>() -
                             (omega * omega) * model.mass.cast<Complex>();
        Eigen::VectorXcd b = Eigen::VectorXcd::Zero(n);
        Complex imposed_position(0.0, 0.0);  // of the velocity source's node, per unit input
        switch (input.kind) {
            case InputSource::Kind::Force: b(model.Dof(input.node)) = 1.0; break;
            case InputSource::Kind::Velocity: {
                const long j = model.Imposed(input.node);
                imposed_position = 1.0 / iw;
                // The driven node is known, so its coupling terms move to the right-hand side with
                // a minus sign. Through a spring of 100 and a damper of 5 the couplings are −100
                // and −5, and at ω = 10 the entry is 5 − 10i.
                b = -(model.stiffness_coupling.col(j).cast<Complex>() * imposed_position +
                      model.damping_coupling.col(j).cast<Complex>());
                break;
            }
            case InputSource::Kind::Signal:
                // A unit FEXT raises the instance's force DF by 1, which pushes tr1 by −1 and tr2
                // by +1. An end without a degree of freedom takes no entry, and instances sharing
                // a node add up.
                for (const std::size_t k : input.fext_instances) {
                    const NetworkInstance& instance = network.instances()[k];
                    if (model.Dof(instance.tr1) >= 0) b(model.Dof(instance.tr1)) -= 1.0;
                    if (model.Dof(instance.tr2) >= 0) b(model.Dof(instance.tr2)) += 1.0;
                }
                break;
        }
        const Eigen::VectorXcd x = a.fullPivLu().solve(b);
        auto position = [&](std::size_t node) {
            const long dof = model.Dof(node);
            if (dof >= 0) return x(dof);
            // Only the driven node moves among those that are not free. Other held or imposed
            // nodes count as zero, since the response describes the change caused by this input
            // alone.
            return input.kind == InputSource::Kind::Velocity && node == input.node ? imposed_position : Complex(0.0);
        };
        Complex y(0.0);
        switch (output.kind) {
            case OutputQuantity::Kind::Position: y = position(output.owner); break;
            case OutputQuantity::Kind::Velocity: y = iw * position(output.owner); break;
            case OutputQuantity::Kind::Acceleration: y = iw * iw * position(output.owner); break;
            case OutputQuantity::Kind::DS:
            case OutputQuantity::Kind::DV:
            case OutputQuantity::Kind::DF: {
                const NetworkInstance& instance = network.instances()[output.owner];
                const Complex ds = position(instance.tr1) - position(instance.tr2);
                const InstanceLinearisation& lin = model.instances[output.owner];
                if (output.kind == OutputQuantity::Kind::DS) y = ds;
                if (output.kind == OutputQuantity::Kind::DV) y = iw * ds;
                if (output.kind == OutputQuantity::Kind::DF) {
                    y = (lin.stiffness + iw * lin.damping) * ds;
                    const auto& takes = input.fext_instances;
                    // The external force is part of DF, so an instance that takes the signal adds
                    // it directly. With both ends held, ds is 0 and the response is exactly 1.
                    if (std::find(takes.begin(), takes.end(), output.owner) != takes.end()) y += 1.0;
                }
                break;
            }
            // FindOutput with `linear` set refuses these quantities, so NaN appears only when the
            // output was looked up without it.
            case OutputQuantity::Kind::Other: y = Complex(std::nan(""), 0.0); break;
        }
        response.push_back(y);
    }
    return response;
}

double SettlingTime(const LinearModel& model) {
    std::vector<Mode> modes;
    std::string ignored;
    // Without modes there is no decay rate to rely on, so the answer is infinite; the error text
    // is dropped.
    if (!ComputeModes(model, modes, ignored)) return std::numeric_limits<double>::infinity();
    double slowest = std::numeric_limits<double>::infinity();
    for (const Mode& mode : modes) {
        // A rigid-body motion without damping only drifts, which the fit takes out.
        if (mode.rigid && !(mode.decay > 0.0)) continue;
        slowest = std::fmin(slowest, mode.decay);
    }
    // Still infinite means that no mode counted, as when all are undamped rigid-body motions:
    // nothing has to die out and the wait is 0.
    if (!std::isfinite(slowest)) return 0.0;
    // Eight time constants leave e⁻⁸, about 0.03 %, of the motion. Decays of 4 and 0.5 per second
    // give 8 / 0.5 = 16 s; a decay of zero or below gives infinity.
    return slowest > 0.0 ? 8.0 / slowest : std::numeric_limits<double>::infinity();
}

namespace {

// The first harmonic of y(t) over [from, to] (whole periods of ω): a least-squares fit
// of a + b·t + c·cos ωt + s·sin ωt with trapezoidal weights; returns s + i·c, so that
// for y = |H| sin(ωt + φ) it is |H| e^{iφ}.
Complex FirstHarmonic(const std::vector<std::vector<double>>& rows, double from, double to, double omega) {
    Eigen::Matrix4d normal = Eigen::Matrix4d::Zero();
    Eigen::Vector4d right = Eigen::Vector4d::Zero();
    std::vector<std::pair<double, double>> samples;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const double t = rows[i][0];
        if (t < from) continue;
        // Adds a sample at exactly `from`, interpolated between the rows around it, so that the
        // window is not cut short. Rows (0.9, 2) and (1.1, 4) with from = 1.0 give (1.0, 3).
        if (samples.empty() && i > 0 && t > from) {
            const double t0 = rows[i - 1][0];
            const double share = (from - t0) / (t - t0);
            samples.emplace_back(from, rows[i - 1][1] + share * (rows[i][1] - rows[i - 1][1]));
        }
        if (t <= to) samples.emplace_back(t, rows[i][1]);
    }
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The steps may be uneven, so each sample weighs half the gaps beside it and densely
        // stepped stretches do not dominate. Times 0, 0.1 and 0.4 get weights 0.05, 0.2 and 0.15.
        const double left = i > 0 ? samples[i].first - samples[i - 1].first : 0.0;
        const double right_gap = i + 1 < samples.size() ? samples[i + 1].first - samples[i].first : 0.0;
        const double w = 0.5 * (left + right_gap);
        const double t = samples[i].first;
        // The drift is counted from the window's start to keep its numbers small. The sine and
        // cosine use absolute time, because the source's phase is zero at t = 0; shifting them
        // would turn the phase of the result.
        const Eigen::Vector4d phi(1.0, t - from, std::cos(omega * t), std::sin(omega * t));
        normal += w * phi * phi.transpose();
        right += w * samples[i].second * phi;
    }
    const Eigen::Vector4d c = normal.fullPivLu().solve(right);
    return Complex(c(3), c(2));
}

TimeFunction Sine(double offset, double amplitude, double frequency) {
    TimeFunction f;
    f.kind = TimeFunctionKind::Sine;
    f.offset = offset;
    f.amplitude = amplitude;
    f.frequency = frequency;
    return f;
}

}  // namespace

// Every frequency starts again from the given scenario, so no run depends on the one before.
// Frequencies must be above 0 and `settle` finite, since both enter the end time. On failure the
// points already finished stay in the list.
bool SteppedSine(const Scenario& scenario, PluginSession& session, const InputSource& input,
                 const OutputQuantity& output, const std::vector<double>& frequencies,
                 const SteppedSineSettings& settings, double settle, std::vector<SteppedSinePoint>& points,
                 std::string& error) {
    points.clear();
    for (const double f : frequencies) {
        Scenario run = scenario;
        TimeFunction& source = input.kind == InputSource::Kind::Signal ? run.signals[input.element].function
                                                                        : run.elements[input.element].function;
        // The old function is evaluated before it is replaced, which keeps the operating point: a
        // constant 50 with amplitude 1 becomes 50 + sin(2πft).
        source = Sine(source.Evaluate(0.0), settings.amplitude, f);
        const double period = 1.0 / f;
        const double measure = settings.periods * period;
        run.solver.end_time = settle + measure;
        // At 20 Hz with 40 steps per period the step is held to 1.25 ms, or less if the scenario
        // already asks for less. The minimum step is then kept at least a thousand times smaller,
        // so the two limits cannot cross.
        run.solver.max_step = std::fmin(run.solver.max_step, period / settings.steps_per_period);
        run.solver.min_step = std::fmin(run.solver.min_step, 1e-3 * run.solver.max_step);
        if (run.solver.initial_step > run.solver.max_step) run.solver.initial_step = 0.0;
        const QuantityRef quantity{output.name, {}};
        // With a single recorded quantity each row holds the time and then its value, the two
        // columns FirstHarmonic reads.
        run.output.record = {quantity};
        run.output.plot = {PanelDef{{}, {quantity}, {}}};
        run.output.interval = 0.0;
        Simulation simulation;
        ScenarioError problem;
        if (!simulation.Prepare(run, session, problem)) {
            error = problem.Text();
            return false;
        }
        if (!simulation.Run()) {
            error = "the stepped sine at " + ShortNumberText(f) + " Hz failed: " + simulation.result().failure;
            return false;
        }
        SteppedSinePoint point;
        point.frequency = f;
        point.settle = settle;
        point.steps = simulation.result().stats.accepted;
        // The window is laid back from the time actually reached, so it ends where the rows end
        // and still spans the whole periods. Dividing by the amplitude gives output per unit of
        // input, as in LinearResponse.
        const double end = simulation.result().reached_time;
        point.response = FirstHarmonic(simulation.result().rows, end - measure, end, 2.0 * kPi * f) / settings.amplitude;
        points.push_back(point);
    }
    return true;
}

// Adds or subtracts whole turns until each phase lies within 180° of the one before: 170° followed
// by −175° becomes 170° and 185°.
std::vector<double> UnwrappedPhase(const std::vector<Complex>& response) {
    std::vector<double> phase;
    for (const Complex& h : response) {
        double p = std::arg(h) * 180.0 / kPi;
        // A NaN is passed through unchanged, and the point after it starts again from its own
        // principal value, as there is nothing to continue from.
        if (!phase.empty() && std::isfinite(phase.back()) && std::isfinite(p)) {
            while (p - phase.back() > 180.0) p -= 360.0;
            while (p - phase.back() < -180.0) p += 360.0;
        } else if (phase.empty() && p <= -180.0) {
            // A negative real response with a negative zero imaginary part has an angle of −180°;
            // as the first point it is written as 180°.
            p += 360.0;
        }
        phase.push_back(p);
    }
    return phase;
}

}  // namespace tevrak_host::frequency
