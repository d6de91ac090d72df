/*
 * Walks one rigidity element alone through a cycle of DS and then, with a second instance, through
 * a cycle of DV, and tabulates its outputs. RunSweep has a Driver approach the lower end
 * unrecorded, then record a rising branch (1) and a falling one (-1). The DS pass also supplies
 * the limits that decide where the friction pass stands. Slopes and the "differs" flag are added
 * once both walks are done. SweepListFromScenario fills the session's tables, from which RunSweep
 * takes the signal values, so it has to run first when the list comes from a scenario; SweepCsv
 * prints a finished table.
 */
#include "design/sweep.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "io/number_text.h"
#include "session/alone_walk.h"
#include "session/element_instance.h"
#include "session/parameter_list.h"

namespace tevrak_host {

namespace {

// Evaluations per increment on average before a sweep gives up: a limit crossing takes
// about 20, most increments one.
constexpr long kEvaluationsPerIncrement = 100;

// The first name of each array becomes column 1 of its table, the one that the slopes, the jump
// search and the rising/falling comparison read. Keep the main force in front.
const char* const kRigidityOutputs[] = {"FSTF",    "FSTFPOL", "FSTFPGR",    "FSTFDGR",
                                        "FSTFBKL", "FSTFSTP", "FSTFCH_VAL", "KVSCRES"};
const char* const kFrictionOutputs[] = {"FFRC", "FVSC", "KVSCRES", "FFRCPOL", "FFRCPGR", "FFRCDGR", "FFRCCH_VAL"};

using Axis = WalkAxis;

// One instance walked along paths of DS (at DV = 0) or DV (at the DS reached), its
// accepted points recorded into a table.
class Driver {
public:
    Driver(PluginSession& session, const std::string& name, const std::string& list, double at_time, long budget)
        : session_(session), walk_(session, name, list, at_time, budget) {}

    bool Start(std::string& error) { return walk_.Start(error); }

    // The table's columns: the swept quantity, `outputs` with their units.
    bool Attach(SweepTable& table, Axis axis, const char* const* outputs, std::size_t count, std::string& error) {
        // The table is held by pointer and must outlive the recorded sweeps. Call Attach once per
        // Driver and before those sweeps: indices_ is appended to, not reset, and without a table
        // Sweep moves but records nothing.
        table_ = &table;
        table_axis_ = axis;
        table.columns = {axis == Axis::DV ? "DV [m/s]" : "DS [m]"};
        for (std::size_t i = 0; i < count; ++i) {
            const int index = walk_.element().OutputIndex(outputs[i]);
            if (index <= 0) {
                error = std::string("the element has no output ") + outputs[i];
                return false;
            }
            // indices_ and table.columns grow in step, so Record can fill the columns by walking
            // indices_. The names of the derived columns and of the branch column come later, from
            // AddDerivedColumns.
            indices_.push_back(index);
            std::string unit;
            for (const CatalogueRow& row : session_.catalogue()) {
                if (row.kind == ENTRY_OUTPUT && row.name == outputs[i]) unit = UnitOfDescription(row.description);
            }
            table.columns.push_back(unit.empty() ? outputs[i] : std::string(outputs[i]) + " [" + unit + "]");
        }
        return true;
    }

    double ds0() const { return walk_.ds0(); }
    double Output(const char* output) { return walk_.Output(output); }
    const std::vector<std::string> Resolved() const {
        return session_.ResolvedParameters(walk_.element().instance_handle());
    }

    // Moves along `axis` to `target` in `count` increments, each to a position computed
    // from its index; records every accepted point when `branch` != 0 (the first row
    // is the point the branch starts from).
    bool Sweep(Axis axis, double target, int count, int branch, long& requests, std::string& error) {
        // A move along the other axis is not recorded even with a branch number, since column 0
        // holds positions on table_axis_.
        const bool record = branch != 0 && table_ != nullptr && axis == table_axis_;
        if (record) Record(branch);
        const double start = walk_.Position(axis);
        const std::function<void()> recorder = [&] { Record(branch); };
        for (int k = 1; k <= count; ++k) {
            // Computing from the index keeps rounding from building up, and the last increment
            // takes `target` itself, so the branch ends exactly there. From -1 to 1 in 4
            // increments the stops are -0.5, 0, 0.5 and 1.
            const double to = k == count ? target : start + (target - start) * (static_cast<double>(k) / count);
            // MoveTo gets an empty function when nothing is to be recorded, so approach moves
            // leave no rows.
            if (!walk_.MoveTo(axis, to, requests, error, record ? recorder : std::function<void()>{})) return false;
        }
        return true;
    }

private:
    // The outputs of the last accepted evaluation, at the current position.
    void Record(int branch) {
        // Row layout: position, outputs in the order of indices_, branch. Later code finds the
        // branch through back(), so it has to stay last.
        std::vector<double> row = {walk_.Position(table_axis_)};
        for (int index : indices_) {
            double value = 0.0;
            walk_.element().OutputValue(index, value);
            row.push_back(value);
        }
        row.push_back(static_cast<double>(branch));
        table_->rows.push_back(std::move(row));
    }

    PluginSession& session_;
    AloneWalk walk_;
    SweepTable* table_ = nullptr;
    Axis table_axis_ = Axis::DS;
    std::vector<int> indices_;
};

// The slope of column 1 over column 0 at every row of a branch: the mean of the
// one-sided slopes over neighbours at least a quarter increment away where they
// agree, the smaller one where they do not (at a kink or a jump). Then the "falling
// differs" flag. Both go before the branch column.
void AddDerivedColumns(SweepTable& table, const std::string& slope_name, double increment) {
    const std::size_t n = table.rows.size();
    std::vector<double> slope(n, std::nan(""));
    // Points closer than this are passed over, because dividing by a tiny step, as beside a limit
    // crossing, would blow up small differences. For an increment of 0.0012 the reach is 0.0003.
    const double reach = 0.25 * std::fabs(increment);
    for (std::size_t i = 0; i < n; ++i) {
        const double branch = table.rows[i].back();
        auto one_sided = [&](int direction) {
            // The index is signed so that walking backwards can pass below 0 and end the loop.
            for (long j = static_cast<long>(i) + direction; j >= 0 && j < static_cast<long>(n); j += direction) {
                const std::vector<double>& r = table.rows[static_cast<std::size_t>(j)];
                // A branch's rows lie together in the table, so the first row of another branch
                // ends the search. Without this, a slope at the turning point would mix rising and
                // falling values.
                if (r.back() != branch) break;
                const double dx = r[0] - table.rows[i][0];
                if (std::fabs(dx) >= reach && dx != 0.0) return (r[1] - table.rows[i][1]) / dx;
            }
            return std::nan("");
        };
        const double back = one_sided(-1);
        const double ahead = one_sided(+1);
        // At the ends of a branch one side is missing and the other is used alone. With neither
        // side the slope stays NaN.
        if (std::isnan(back)) {
            slope[i] = ahead;
        } else if (std::isnan(ahead)) {
            slope[i] = back;
        } else {
            const double small = std::fmin(std::fabs(back), std::fabs(ahead));
            const double large = std::fmax(std::fabs(back), std::fabs(ahead));
            // Agreement means no opposite signs and a ratio of at most 1.5. Slopes 2 and 2.5 agree
            // (2.5 <= 3) and give 2.25; slopes 0 and 100 do not (100 > 0) and give 0, so a kink
            // shows the flatter side instead of a mean that neither side has.
            const bool agree = back * ahead >= 0.0 && large <= 1.5 * small;
            slope[i] = agree ? 0.5 * (back + ahead) : (std::fabs(back) < std::fabs(ahead) ? back : ahead);
        }
    }
    // Falling rows against the rising branch: the interpolated value and both neighbours.
    std::vector<std::pair<double, double>> rising;
    double scale = 0.0;
    for (const std::vector<double>& r : table.rows) {
        if (r.back() > 0.0) rising.push_back({r[0], r[1]});
        scale = std::fmax(scale, std::fabs(r[1]));
    }
    // lower_bound below needs the order by position. Stability keeps points at equal positions in
    // the order they were recorded, so the two sides of a jump are not swapped.
    std::stable_sort(rising.begin(), rising.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Visibly: by more than a thousandth of the largest value (linear interpolation
    // between rising points is far closer than that on a smooth curve).
    const double tolerance = 1e-3 * scale + 1e-12;
    // Rising rows keep 0, and so does the whole column when there is no rising branch to compare
    // with.
    std::vector<double> differs(n, 0.0);
    for (std::size_t i = 0; i < n && !rising.empty(); ++i) {
        const std::vector<double>& r = table.rows[i];
        if (r.back() > 0.0) continue;
        const auto upper = std::lower_bound(rising.begin(), rising.end(), r[0],
                                            [](const auto& p, double x) { return p.first < x; });
        double nearest = INFINITY;
        // Matching either neighbour is enough, so a falling point on one side of a jump is not
        // flagged merely because the line across the jump passes elsewhere.
        if (upper != rising.end()) nearest = std::fmin(nearest, std::fabs(r[1] - upper->second));
        if (upper != rising.begin()) {
            const auto lower = upper - 1;
            nearest = std::fmin(nearest, std::fabs(r[1] - lower->second));
            // Two neighbours at the same position would divide by zero, so interpolation is left
            // out there. Between (0, 100) and (1, 200), a falling point at 0.25 is compared with
            // 125.
            if (upper != rising.end() && upper->first != lower->first) {
                const double t = (r[0] - lower->first) / (upper->first - lower->first);
                nearest = std::fmin(nearest, std::fabs(r[1] - (lower->second + t * (upper->second - lower->second))));
            }
        }
        differs[i] = nearest > tolerance ? 1.0 : 0.0;
    }
    // Each insert goes just before the last element, so [x, f, branch] becomes [x, f, slope,
    // differs, branch]. The column names below are appended in that same order, and a second call
    // on the table would add the columns again.
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<double>& r = table.rows[i];
        r.insert(r.end() - 1, slope[i]);
        r.insert(r.end() - 1, differs[i]);
    }
    table.columns.push_back(slope_name);
    table.columns.push_back(kDiffersColumn);
    table.columns.push_back(kBranchColumn);
}

bool CheckSpan(const char* what, double low, double high, std::string& error) {
    // The width is tested on its own because two finite ends can overflow it: -1e308 to 1e308 has
    // an infinite width, which would spoil the increments. NaN fails isfinite.
    if (std::isfinite(low) && std::isfinite(high) && std::isfinite(high - low) && low < high) return true;
    error = std::string("the span of ") + what + " from " + ShortNumberText(low) + " to " + ShortNumberText(high) +
            " is not a finite interval: give MIN < MAX with a finite width";
    return false;
}

// Distinct positions a branch reached, against the increments asked for.
std::size_t DistinctRising(const SweepTable& table) {
    std::size_t count = 0;
    // NAN differs from any position, so the first rising row is counted. After that a row counts
    // when it differs from the rising row before it, which suffices on a branch that moves one
    // way.
    double last = NAN;
    for (const std::vector<double>& r : table.rows) {
        if (r.back() > 0.0 && r[0] != last) ++count;
        if (r.back() > 0.0) last = r[0];
    }
    return count;
}

}  // namespace

void DefaultDsSpan(double ds0, double dsbklu, double dsbkll, double dsstpu, double dsstpl, double& ds_min,
                   double& ds_max) {
    // The span reaches twice the largest limit to either side of ds0. Limits of 0.01, -0.01, 0.03
    // and -0.02 give a half width of 0.06, so ds0 = 0 spans -0.06 to 0.06. With all limits zero
    // the half width is 1e-2. fmax passes over a NaN limit.
    double widest = 0.0;
    for (double limit : {dsbklu, dsbkll, dsstpu, dsstpl}) widest = std::fmax(widest, std::fabs(limit));
    const double half = widest > 0.0 ? 2.0 * widest : 1e-2;
    ds_min = ds0 - half;
    ds_max = ds0 + half;
}

int SweepTable::Column(const std::string& name) const {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::string& c = columns[i];
        // Accepts the bare name or the name followed by its unit: "DS" finds "DS [m]" but not a
        // column "DSBKLU [m]", because the \" [\" must follow directly.
        if (c == name || c.rfind(name + " [", 0) == 0) return static_cast<int>(i);
    }
    return -1;
}

bool RunSweep(PluginSession& session, const std::string& name, const std::string& list, const SweepSettings& settings,
              SweepResult& result, std::string& error) {
    result = SweepResult{};
    // At least 4 increments per branch, whatever was asked; the divisions by `points` below rely
    // on it being above zero.
    const int points = std::max(settings.points, 4);
    result.at_time = settings.at_time;
    if (settings.ds_given && !CheckSpan("DS", settings.ds_min, settings.ds_max, error)) return false;
    if (settings.dv_given && !CheckSpan("DV", settings.dv_min, settings.dv_max, error)) return false;
    if (!std::isfinite(settings.at_time) || (settings.at_ds_given && !std::isfinite(settings.at_ds))) {
        error = "the time and the DS of the friction curve must be finite numbers";
        return false;
    }
    // Approach, rising and falling branch, each of `points` increments.
    const long budget = kEvaluationsPerIncrement * (3L * points + 3);
    // Declared outside the block because the slopes are added after the friction pass, when the
    // first Driver is gone.
    double ds_increment = 0.0;
    {
        Driver rigidity(session, name, list, settings.at_time, budget);
        if (!rigidity.Start(error)) return false;
        if (!rigidity.Attach(result.rigidity, Axis::DS, kRigidityOutputs, std::size(kRigidityOutputs), error)) {
            return false;
        }
        // Read after Start and before any move: the default span and the choice of the friction
        // point both depend on these limits.
        result.dsbklu = rigidity.Output("DSBKLU");
        result.dsbkll = rigidity.Output("DSBKLL");
        result.dsstpu = rigidity.Output("DSSTPU");
        result.dsstpl = rigidity.Output("DSSTPL");
        for (const std::string& parameter : rigidity.Resolved()) {
            const std::vector<std::string>& names = session.parameter_names();
            const std::vector<std::string> items = SplitParameterList(list);
            const auto at = std::find(names.begin(), names.end(), parameter);
            const std::size_t position = static_cast<std::size_t>(at - names.begin());
            // A parameter whose position lies past the end of the written list has no item there
            // to look up.
            if (position >= items.size()) continue;
            for (const auto& s : session.tables().signals) {
                // The item's text is matched against the signal names; an item that names no
                // signal adds nothing to the result. The value is the one at the sweep's time.
                if (s.name == items[position]) {
                    result.signals.push_back({parameter, s.name, s.function.Evaluate(settings.at_time)});
                }
            }
        }
        if (settings.ds_given) {
            result.ds_min = settings.ds_min;
            result.ds_max = settings.ds_max;
        } else {
            DefaultDsSpan(rigidity.ds0(), result.dsbklu, result.dsbkll, result.dsstpu, result.dsstpl, result.ds_min,
                          result.ds_max);
        }
        // The span is positive here, so the increment is too, and the jump test below can use it
        // without fabs. A span of 0.12 m at 100 points gives 0.0012 m.
        ds_increment = (result.ds_max - result.ds_min) / points;
        // The order matters: the approach puts the element at ds_min so that the rising branch
        // starts there, and the falling branch starts where the rising one ended. Branch 0 leaves
        // the approach out of the table.
        if (!rigidity.Sweep(Axis::DS, result.ds_min, points, 0, result.step_requests, error) ||
            !rigidity.Sweep(Axis::DS, result.ds_max, points, 1, result.step_requests, error) ||
            !rigidity.Sweep(Axis::DS, result.ds_min, points, -1, result.step_requests, error)) {
            return false;
        }
        // Jumps: neighbours far closer than an increment whose forces differ markedly.
        double scale = 0.0;
        for (const std::vector<double>& row : result.rigidity.rows) scale = std::fmax(scale, std::fabs(row[1]));
        for (std::size_t i = 1; i < result.rigidity.rows.size(); ++i) {
            const std::vector<double>& a = result.rigidity.rows[i - 1];
            const std::vector<double>& b = result.rigidity.rows[i];
            // Just the rising branch is searched, which also skips the pair of rows where the
            // branches meet.
            if (a.back() != 1.0 || b.back() != 1.0) continue;
            // With an increment of 0.001 m and a largest force of 5000 N, two rows less than 1e-6
            // m apart whose forces differ by more than 5 N make a jump. It is stored with the
            // later position and the force before and after.
            if (std::fabs(b[0] - a[0]) < 1e-3 * ds_increment && std::fabs(b[1] - a[1]) > 1e-3 * scale) {
                result.jumps.push_back(SweepJump{b[0], a[1], b[1]});
            }
        }
        const std::size_t distinct = DistinctRising(result.rigidity);
        // When the increment is smaller than the spacing of doubles at this DS, successive targets
        // round to the same position. For 100 increments the note appears below 50 distinct
        // points; nextafter gives the spacing it quotes.
        if (distinct < static_cast<std::size_t>(points) / 2) {
            const double far = std::fmax(std::fabs(result.ds_min), std::fabs(result.ds_max));
            result.notes.push_back("DS near " + ShortNumberText(far) + " m is resolved in steps of " +
                                   ShortNumberText(std::nextafter(far, INFINITY) - far) + " m: the rising branch has " +
                                   std::to_string(distinct) + " distinct points for " + std::to_string(points) +
                                   " increments");
        }
    }
    // The friction at a point in contact: beyond the upper backlash limit (halfway to the
    // second step), else beyond the lower one, else at DS0.
    if (settings.at_ds_given) {
        result.at_ds = settings.at_ds;
        result.at_ds_where = "as asked";
    } else if (result.dsbklu > 0.0) {
        // With DSBKLU = 0.01 and DSSTPU = 0.03 the point is 0.02. If DSSTPU is not beyond DSBKLU
        // there is no second step to stay short of, and the point is 1.5 times the backlash limit,
        // here 0.015. The lower side mirrors this with negative limits.
        result.at_ds = result.dsstpu > result.dsbklu ? 0.5 * (result.dsbklu + result.dsstpu) : 1.5 * result.dsbklu;
        result.at_ds_where = "in contact beyond DSBKLU";
    } else if (result.dsbkll < 0.0) {
        result.at_ds = result.dsstpl < result.dsbkll ? 0.5 * (result.dsbkll + result.dsstpl) : 1.5 * result.dsbkll;
        result.at_ds_where = "in contact beyond DSBKLL";
    } else {
        // NaN marks "use DS0", which is not known until the second Driver has started; it is
        // replaced right after Attach.
        result.at_ds = std::nan("");
        result.at_ds_where = "at DS0";
    }
    // A separate Driver starts from its own initial state instead of where the DS cycle ended. Its
    // budget covers one more run of `points` increments, the move to at_ds: for 100 points 40300
    // evaluations against 30300.
    Driver friction(session, name, list, settings.at_time, budget + kEvaluationsPerIncrement * points);
    if (!friction.Start(error)) return false;
    if (!friction.Attach(result.friction, Axis::DV, kFrictionOutputs, std::size(kFrictionOutputs), error)) return false;
    if (std::isnan(result.at_ds)) result.at_ds = friction.ds0();
    result.dv_min = settings.dv_given ? settings.dv_min : -1.0;
    result.dv_max = settings.dv_given ? settings.dv_max : 1.0;
    const double dv_increment = (result.dv_max - result.dv_min) / points;
    // DS is moved first, so the whole DV cycle is run at at_ds; the move is skipped when the walk
    // already stands there. The && chain stops at the first failure, whose message is in `error`.
    const bool ok = (result.at_ds == friction.ds0() ||
                     friction.Sweep(Axis::DS, result.at_ds, points, 0, result.step_requests, error)) &&
                    friction.Sweep(Axis::DV, result.dv_min, points, 0, result.step_requests, error) &&
                    friction.Sweep(Axis::DV, result.dv_max, points, 1, result.step_requests, error) &&
                    friction.Sweep(Axis::DV, result.dv_min, points, -1, result.step_requests, error);
    if (!ok) return false;
    // Comes after the last recorded move, because rows added by Record would lack the derived
    // columns.
    AddDerivedColumns(result.rigidity, std::string(kStiffnessColumn) + " [N/m]", ds_increment);
    AddDerivedColumns(result.friction, std::string(kFrictionSlopeColumn) + " [Ns/m]", dv_increment);
    return true;
}

bool SweepListFromScenario(const Scenario& scenario, const std::string& instance, PluginSession& session,
                           std::string& name, std::string& list, std::string& error) {
    // The session's tables are replaced, not extended, and this happens before ParameterListOf and
    // whether or not an element is found.
    session.tables().signals.clear();
    session.tables().characteristics.clear();
    for (const SignalDef& s : scenario.signals) session.tables().signals.push_back({s.name, s.function});
    for (const CharacteristicDef& c : scenario.characteristics) session.tables().characteristics.push_back({c.name, c.table});
    for (const ElementDef& def : scenario.elements) {
        // Takes the first rigidity element in scenario order, or the first with the given name
        // when `instance` is not empty.
        if (def.kind != ElementKind::Rigidity || (!instance.empty() && def.name != instance)) continue;
        ScenarioError problem;
        if (!ParameterListOf(def, session, list, problem)) {
            error = problem.Text();
            return false;
        }
        name = def.name;
        return true;
    }
    error = NoRigidityElementText(scenario, instance);
    return false;
}

std::string SweepCsv(const SweepTable& table) {
    std::string out;
    for (std::size_t i = 0; i < table.columns.size(); ++i) out += (i > 0 ? "," : "") + table.columns[i];
    out += "\n";
    // The shortest text that reads back as the same double; NaN (a slope not defined
    // there) as "NaN", which gnuplot leaves out.
    char text[40];
    for (const std::vector<double>& row : table.rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) out += ',';
            if (std::isnan(row[i])) {
                out += "NaN";
                continue;
            }
            // to_chars ignores the locale, so the decimal mark is a point and cannot be mistaken
            // for the separator. It writes no terminating NUL, hence the append up to r.ptr; the
            // shortest text of a double fits easily in 40 characters.
            const std::to_chars_result r = std::to_chars(text, text + sizeof text, row[i]);
            out.append(text, r.ptr);
        }
        out += "\n";
    }
    return out;
}

}  // namespace tevrak_host
