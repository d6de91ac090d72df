/*
 * Builds force curves by driving an element instance in pseudo-time: each sweep creates an
 * instance, moves to the low end unrecorded, then records a rising and a falling branch. Position,
 * time and force carry over from one move to the next, so the order of the moves matters. After
 * the rigidity sweep its rising branch is searched for jumps; the friction sweep then runs on an
 * instance of its own. The remaining functions take a parameter list from a scenario and turn a
 * finished table into CSV text.
 */
#include "sweep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "element_instance.h"
#include "network.h"

namespace tevrak_host {

namespace {

constexpr double kStep = 1e-3;            // pseudo-time per nominal increment [s]
constexpr double kSmallestStep = 1e-9;    // hmin: a limit is met within 1e-6 of an increment
// Twenty halvings bring 1e-3 below the 1e-9 floor (1e-3 / 2^20 is about 9.5e-10), so 100 attempts
// leave room for repeats at the floor before the move is given up.
constexpr int kAttemptsPerPoint = 100;

// FSTF has to stay first: the jump search in RunSweep reads row[1], the first output after the
// position, as the force.
const char* const kRigidityOutputs[] = {"FSTF", "FSTFPOL", "FSTFPGR", "FSTFDGR", "FSTFBKL", "FSTFSTP", "FSTFCH_VAL"};
const char* const kFrictionOutputs[] = {"FFRC", "FVSC", "KVSCRES", "FFRCPOL", "FFRCPGR", "FFRCDGR", "FFRCCH_VAL"};

// One instance driven along a path of DS (or DV).
class Driver {
public:
    Driver(PluginSession& session, const std::string& name, const std::string& list, bool velocity,
           const char* const* outputs, std::size_t output_count)
        : session_(session), element_(session, name, list), velocity_(velocity) {
        for (std::size_t i = 0; i < output_count; ++i) names_.push_back(outputs[i]);
    }

    bool Start(SweepTable& table, std::string& error) {
        // The session's list may already hold entries from earlier work, so only growth past this
        // count is blamed on this element; the old count is also the index of the first new entry.
        const std::size_t unresolved = session_.unresolved().size();
        session_.set_time(0.0);
        if (!element_.Create(error) || !element_.Initialise(error)) return false;
        if (session_.unresolved().size() > unresolved) {
            const UnresolvedReference& bad = session_.unresolved()[unresolved];
            error = "parameter " + bad.parameter + " refers to '" + bad.text + "', which " + bad.reason;
            return false;
        }
        ds0_ = element_.initial_values()[4];
        // A velocity sweep starts from rest, a position sweep from the element's own initial DS,
        // so the first move begins where initialisation left the element.
        position_ = velocity_ ? 0.0 : ds0_;
        for (const std::string& n : names_) {
            const int index = element_.OutputIndex(n);
            if (index <= 0) {
                error = "the element has no output " + n;
                return false;
            }
            indices_.push_back(index);
        }
        table.columns = {velocity_ ? "DV [m/s]" : "DS [m]"};
        for (const CatalogueRow& row : session_.catalogue()) {
            for (const std::string& n : names_) {
                if (row.kind == ENTRY_OUTPUT && row.name == n) {
                    const std::string unit = UnitOfDescription(row.description);
                    table.columns.push_back(unit.empty() ? n : n + " [" + unit + "]");
                }
            }
        }
        table.columns.push_back("branch");
        return true;
    }

    double ds0() const { return ds0_; }
    double Limit(const char* output) {
        double value = 0.0;
        element_.OutputValue(element_.OutputIndex(output), value);
        return value;
    }

    // Moves to `target` in increments of at most `increment`; records when `branch` != 0.
    bool MoveTo(double target, double increment, int branch, SweepTable* table, long& requests, std::string& error) {
        // The starting point belongs to the branch as well. The turning point therefore appears
        // twice, once closing the rising branch and once opening the falling one.
        if (table != nullptr && branch != 0) Record(*table, branch);
        while (position_ != target) {
            const double remaining = target - position_;
            // The last increment is cut to the remainder so that the move ends on the target: with
            // an increment of 1e-4 and 3e-5 left, it moves 3e-5.
            const double full = std::fabs(remaining) <= increment ? remaining : std::copysign(increment, remaining);
            // Each new point tries the full step again, even if the previous one had to be
            // shortened.
            double step = kStep;
            bool accepted = false;
            for (int attempt = 0; attempt < kAttemptsPerPoint && !accepted; ++attempt) {
                // A shorter step covers proportionally less distance, which keeps the sweep rate
                // constant: at 5e-4 s an increment of 1e-4 becomes 5e-5. Points after a refusal
                // thus leave the nominal grid, and a branch can hold more rows than planned.
                const double next = step == kStep ? position_ + full : position_ + full * (step / kStep);
                std::array<double, kElementVariables> values{};
                std::array<double, kElementVariables> rates{};
                if (velocity_) {
                    // DS stays at DS0 with a zero rate although DV is not zero, which isolates
                    // friction from rigidity. The other case moves DS while the DV entries stay 0.
                    values = {next, 0.0, next, force_, ds0_, ds0_};
                    rates[0] = (next - position_) / step;
                } else {
                    values = {0.0, 0.0, 0.0, force_, next, next};
                    rates[4] = (next - position_) / step;
                    rates[5] = rates[4];
                }
                // This is trial time only; time_ and position_ advance after acceptance, so a
                // retry starts again from the last accepted point.
                session_.set_time(time_ + step);
                element_.SetVariables(values, rates);
                const EvaluateResult r = element_.Evaluate(time_ + step, step, 1.0, 0.0, kSmallestStep);
                if (r.result != UDM_OK) {
                    error = "evaluate returned " + std::to_string(r.result);
                    return false;
                }
                if (r.step_request) {
                    ++requests;
                    // A request is followed only if it really shortens the step, otherwise the
                    // step is halved: from 1e-3, a request of 2e-3 gives 5e-4. At the 1e-9 floor
                    // the same step is repeated until the attempts run out.
                    step = std::fmax(r.requested_step < step ? r.requested_step : 0.5 * step, kSmallestStep);
                    continue;
                }
                if (element_.AcceptStep() != UDM_OK) {
                    error = "accept step failed";
                    return false;
                }
                // The position must be updated before Record, which writes it as the row's first
                // value; the force read here is fed into the next evaluation.
                time_ += step;
                position_ = next;
                accepted = true;
                element_.OutputValue(element_.OutputIndex("DF"), force_);
                if (table != nullptr && branch != 0) Record(*table, branch);
            }
            if (!accepted) {
                error = "the element kept refusing the step at " + std::to_string(position_);
                return false;
            }
        }
        return true;
    }

private:
    // The outputs of the last accepted evaluation, at the current position.
    void Record(SweepTable& table, int branch) {
        std::vector<double> row = {position_};
        for (int index : indices_) {
            double value = 0.0;
            element_.OutputValue(index, value);
            row.push_back(value);
        }
        row.push_back(static_cast<double>(branch));
        table.rows.push_back(std::move(row));
    }

    PluginSession& session_;
    ElementInstance element_;
    bool velocity_;
    std::vector<std::string> names_;
    std::vector<int> indices_;
    double ds0_ = 0.0;
    double position_ = 0.0;
    double time_ = 0.0;
    double force_ = 0.0;
};

}  // namespace

bool RunSweep(PluginSession& session, const std::string& name, const std::string& list, const SweepSettings& settings,
              SweepResult& result, std::string& error) {
    // Earlier results are dropped at once. After a failure the result may hold a partly filled
    // table.
    result = SweepResult{};
    const int points = std::max(settings.points, 4);
    {
        // The enclosing block ends this driver's life before the friction driver is built, so the
        // two instances never exist together.
        Driver rigidity(session, name, list, false, kRigidityOutputs, std::size(kRigidityOutputs));
        if (!rigidity.Start(result.rigidity, error)) return false;
        if (settings.ds_given) {
            result.ds_min = settings.ds_min;
            result.ds_max = settings.ds_max;
        } else {
            double widest = 0.0;
            for (const char* limit : {"DSBKLU", "DSBKLL", "DSSTPU", "DSSTPL"}) {
                widest = std::fmax(widest, std::fabs(rigidity.Limit(limit)));
            }
            // The range is centred on DS0: a widest limit of 0.008 gives DS0 - 0.016 to DS0 +
            // 0.016.
            const double half = widest > 0.0 ? 2.0 * widest : 1e-2;
            result.ds_min = rigidity.ds0() - half;
            result.ds_max = rigidity.ds0() + half;
        }
        const double increment = (result.ds_max - result.ds_min) / points;
        if (!rigidity.MoveTo(result.ds_min, increment, 0, nullptr, result.step_requests, error) ||
            !rigidity.MoveTo(result.ds_max, increment, 1, &result.rigidity, result.step_requests, error) ||
            !rigidity.MoveTo(result.ds_min, increment, -1, &result.rigidity, result.step_requests, error)) {
            return false;
        }
        // Jumps: neighbours far closer than an increment whose forces differ markedly.
        double scale = 0.0;
        for (const std::vector<double>& row : result.rigidity.rows) scale = std::fmax(scale, std::fabs(row[1]));
        for (std::size_t i = 1; i < result.rigidity.rows.size(); ++i) {
            const std::vector<double>& a = result.rigidity.rows[i - 1];
            const std::vector<double>& b = result.rigidity.rows[i];
            // Only pairs within the rising branch count, which also leaves out the repeated
            // turning point. The exact comparison holds because the branch is a small integer
            // stored as a double.
            if (a.back() != 1.0 || b.back() != 1.0) continue;
            // With an increment of 5e-5 and a largest force of 1000, two points closer than 5e-8
            // whose forces differ by more than 1 make a jump.
            if (std::fabs(b[0] - a[0]) < 1e-3 * increment && std::fabs(b[1] - a[1]) > 1e-3 * scale) {
                result.jumps.push_back(SweepJump{b[0], a[1], b[1]});
            }
        }
    }
    Driver friction(session, name, list, true, kFrictionOutputs, std::size(kFrictionOutputs));
    if (!friction.Start(result.friction, error)) return false;
    result.dv_min = settings.dv_given ? settings.dv_min : -1.0;
    result.dv_max = settings.dv_given ? settings.dv_max : 1.0;
    const double increment = (result.dv_max - result.dv_min) / points;
    return friction.MoveTo(result.dv_min, increment, 0, nullptr, result.step_requests, error) &&
           friction.MoveTo(result.dv_max, increment, 1, &result.friction, result.step_requests, error) &&
           friction.MoveTo(result.dv_min, increment, -1, &result.friction, result.step_requests, error);
}

bool SweepListFromScenario(const Scenario& scenario, const std::string& instance, PluginSession& session,
                           std::string& name, std::string& list, std::string& error) {
    // The tables are replaced before the element is looked up, so the session's previous signals
    // and characteristics are gone even when this function fails.
    session.tables().signals.clear();
    session.tables().characteristics.clear();
    for (const SignalDef& s : scenario.signals) session.tables().signals.push_back({s.name, s.function});
    for (const CharacteristicDef& c : scenario.characteristics) session.tables().characteristics.push_back({c.name, c.table});
    for (const ElementDef& def : scenario.elements) {
        // An empty instance name accepts the first rigidity element in scenario order. If its
        // parameter list fails, the search ends there and no later element is tried.
        if (def.kind != ElementKind::Rigidity || (!instance.empty() && def.name != instance)) continue;
        ScenarioError problem;
        if (!ParameterListOf(def, session, list, problem)) {
            error = problem.Text();
            return false;
        }
        name = def.name;
        return true;
    }
    error = instance.empty() ? scenario.file + ": the scenario has no rigidity element"
                             : scenario.file + ": the scenario has no rigidity element '" + instance + "'";
    return false;
}

std::string SweepCsv(const SweepTable& table) {
    std::string out;
    for (std::size_t i = 0; i < table.columns.size(); ++i) out += (i > 0 ? "," : "") + table.columns[i];
    out += "\n";
    // The longest finite number, such as ",-1.23456789012e-308", takes 20 characters plus the
    // terminator, so 32 is enough.
    char text[32];
    for (const std::vector<double>& row : table.rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            std::snprintf(text, sizeof text, i == 0 ? "%.12g" : ",%.12g", row[i]);
            out += text;
        }
        out += "\n";
    }
    return out;
}

}  // namespace tevrak_host
