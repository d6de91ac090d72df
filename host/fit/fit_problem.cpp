#include "fit/fit_problem.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <random>

#include <Eigen/Dense>
#include <unsupported/Eigen/LevenbergMarquardt>

#include "fit/start_guess.h"
#include "fit/student_t.h"
#include "io/number_text.h"
#include "session/catalogue_doc.h"
#include "session/element_instance.h"
#include "session/parameter_list.h"

namespace tevrak_host::fit {

namespace {

// A bound this far out is the element's saturation, not a limit a fit can meet: such a
// side is left open by the transformation (the final value is still held within it).
constexpr double kOpenBound = 1e15;

// The element reads a number's text only down to a magnitude of 1e-309; a value below
// this one is written, and tried, as 0 (the nearest value a bound of 0 allows).
constexpr double kSmallestListed = 1e-308;

// The element holds every force within +-1e16 N; a fitted force there is its saturation.
constexpr double kForceSaturation = 1e16;

// A free parameter p and the coordinate u the optimiser moves, with scale s:
//   no bound:     p = s u
//   lower bound:  p = lo + s exp(u)     (the coefficients, exponents and limits of the laws
//   upper bound:  p = hi - s exp(u)      scale the force by factors: on a logarithmic scale
//                                        the valley of a multiplier and its exponent is straight)
//   both:         p = lo + (hi - lo) (1 + sin u) / 2
// A bound itself is reached by putting the parameter on it when the fit ends there.
struct Transform {
    enum class Kind { Open, Lower, Upper, Both };
    Kind kind = Kind::Open;
    double lo = 0.0;
    double hi = 0.0;
    double s = 1.0;

    double ToP(double u) const {
        double p = s * u;
        switch (kind) {
            case Kind::Open: break;
            case Kind::Lower: p = lo + s * std::exp(std::fmin(u, 700.0)); break;
            case Kind::Upper: p = hi - s * std::exp(std::fmin(u, 700.0)); break;
            case Kind::Both: p = lo + (hi - lo) * 0.5 * (1.0 + std::sin(u)); break;
        }
        if (std::fabs(p) < kSmallestListed) p = 0.0;
        return std::clamp(p, lo, hi);
    }
    double ToU(double p) const {
        switch (kind) {
            case Kind::Open: return p / s;
            case Kind::Lower: return std::log(std::fmax(p - lo, 1e-300) / s);
            case Kind::Upper: return std::log(std::fmax(hi - p, 1e-300) / s);
            case Kind::Both: return std::asin(std::clamp(2.0 * (p - lo) / (hi - lo) - 1.0, -1.0, 1.0));
        }
        return p / s;
    }
};

// Chooses the kind from which bounds lie inside kOpenBound. lo and hi are copied for every kind,
// because ToP clamps to them even on a side that is left open. The scale must be positive, since
// ToU divides by it and takes a logarithm.
Transform TransformOf(const FreeParameter& p) {
    Transform t;
    t.lo = p.lower;
    t.hi = p.upper;
    t.s = p.scale;
    const bool lower = p.lower > -kOpenBound;
    const bool upper = p.upper < kOpenBound;
    t.kind = lower && upper ? Transform::Kind::Both
             : lower        ? Transform::Kind::Lower
             : upper        ? Transform::Kind::Upper
                            : Transform::Kind::Open;
    return t;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Very large residuals make the sum infinite rather than fail; Run relies on this to detect data
// whose squares overflow.
double SumOfSquares(const std::vector<double>& r) {
    double sum = 0.0;
    for (double v : r) sum += v * v;
    return sum;
}

}  // namespace

// --- parameters and lists ---

bool ReadParameterInfo(PluginSession& session, std::vector<ParameterInfo>& parameters, std::string& error) {
    std::vector<double> lower;
    std::vector<double> upper;
    if (!ProbeParameterBounds(session, lower, upper, error)) return false;
    parameters.clear();
    // Counts parameter rows only, because the bounds are indexed by parameter and the catalogue
    // also holds other kinds of entries. A parameter past the end of the bounds gets NaN, which
    // Prepare refuses to fit.
    std::size_t position = 0;
    for (const CatalogueRow& row : session.catalogue()) {
        if (row.kind != ENTRY_PARAMETER) continue;
        ParameterInfo p;
        p.name = row.name;
        p.unit = UnitOfDescription(row.description);
        p.lower = position < lower.size() ? lower[position] : std::nan("");
        p.upper = position < upper.size() ? upper[position] : std::nan("");
        parameters.push_back(p);
        ++position;
    }
    return true;
}

// Empty items inside the list keep their comma so that later items stay in position; only trailing
// empty ones are dropped. {"1", "", "3", ""} becomes "1,,3".
std::string JoinList(const std::vector<std::string>& items) {
    std::size_t count = items.size();
    while (count > 0 && items[count - 1].empty()) --count;
    std::string list;
    for (std::size_t i = 0; i < count; ++i) list += (i > 0 ? "," : "") + items[i];
    return list;
}

std::string NumberText(double value, int digits) {
    if (std::fabs(value) < kSmallestListed) return "0";
    char text[40];
    std::snprintf(text, sizeof text, "%.*g", std::clamp(digits, 1, 17), value);
    // 1.5e-05 is written 1.5e-5, 1e+16 as 1e16.
    std::string out = text;
    const std::size_t e = out.find('e');
    if (e != std::string::npos) {
        std::string exponent = out.substr(e + 1);
        const bool negative = !exponent.empty() && exponent[0] == '-';
        if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) exponent.erase(0, 1);
        while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
        out = out.substr(0, e + 1) + (negative ? "-" : "") + exponent;
    }
    return out;
}

// --- the fitter ---

Fitter::Fitter(PluginSession& session, const FitData& data)
    : session_(session), data_(data), model_(session, data.quantity, !data.has_ds) {
    // The points keep the order of the rows, so force i of an evaluation belongs to row i of the
    // data.
    for (const DataRow& row : data.rows) points_.push_back({row.ds, row.dv});
}

std::string Fitter::held_list() const { return JoinList(items_); }

// Puts the free values into a copy of the held items, so items_ itself stays unchanged. A digit
// count of 0 keeps the held text, and a missing one means 17. With values {1.23456, 7} and digits
// {3, 0} the first parameter becomes "1.23" and the second keeps its item. `texts`, if given,
// follows the order of free_.
std::string Fitter::ListWith(const std::vector<double>& values, const std::vector<int>& digits,
                             std::vector<std::string>* texts) const {
    std::vector<std::string> items = items_;
    if (texts != nullptr) texts->clear();
    for (std::size_t j = 0; j < free_.size() && j < values.size(); ++j) {
        const int d = j < digits.size() ? digits[j] : 17;
        if (d > 0) items[free_[j].position] = NumberText(values[j], d);
        if (texts != nullptr) texts->push_back(items[free_[j].position]);
    }
    return JoinList(items);
}

bool Fitter::Evaluate(const std::string& list, const std::vector<ModelPoint>& points, std::vector<double>& forces,
                      std::string& error) {
    return model_.Evaluate(list, points, forces, error);
}

// Asks the element itself what it makes of a list: a temporary instance is created and
// initialised, and its outputs are read back by parameter name. A parameter without a readable
// output stays NaN.
bool Fitter::ValuesInForce(const std::string& list, std::vector<double>& values, std::string& error) {
    values.assign(info_.size(), std::nan(""));
    // The session's record of unresolved references may already hold entries, so only growth
    // beyond this count is blamed on the probe, and the entry at this index is the first new one.
    const std::size_t unresolved = session_.unresolved().size();
    ElementInstance probe(session_, "fit", list);
    if (!probe.Create(error) || !probe.Initialise(error)) return false;
    if (session_.unresolved().size() > unresolved) {
        const UnresolvedReference& bad = session_.unresolved()[unresolved];
        error = bad.parameter + "=" + bad.text + ": the element does not read " + Quoted(bad.text) +
                " as a number (a fit has no signals or characteristics to refer to)";
        return false;
    }
    for (std::size_t i = 0; i < info_.size(); ++i) {
        const int index = probe.OutputIndex(info_[i].name);
        double value = 0.0;
        if (index > 0 && probe.OutputValue(index, value)) values[i] = value;
    }
    return true;
}

bool Fitter::EvaluateRows(const std::string& list, std::vector<double>& forces, std::string& error) {
    return model_.Evaluate(list, points_, forces, error);
}

bool Fitter::Prepare(const FitRequest& request, std::string& error) {
    if (!ReadParameterInfo(session_, info_, error)) return false;
    noise_ = request.noise;
    max_starts_ = std::max(request.max_starts, 1);
    items_.assign(info_.size(), std::string());
    auto position_of = [this](const std::string& name) -> long {
        for (std::size_t i = 0; i < info_.size(); ++i) {
            if (info_[i].name == name) return static_cast<long>(i);
        }
        return -1;
    };
    auto unknown = [this](const std::string& option, const std::string& name) {
        return option + ": " + UnknownParameterText(name, session_);
    };
    std::vector<bool> set(info_.size(), false);
    for (const auto& [name, text] : request.settings) {
        const long position = position_of(name);
        if (position < 0) {
            error = unknown("--set " + name + "=" + text, name);
            return false;
        }
        if (text.empty()) {
            error = "--set " + name + "= needs a value";
            return false;
        }
        if (text.find(',') != std::string::npos) {
            error = "--set " + name + "=" + text + ": a comma would end the list item; write the number with a point";
            return false;
        }
        if (set[static_cast<std::size_t>(position)]) {
            error = "--set: " + name + " is given twice";
            return false;
        }
        set[static_cast<std::size_t>(position)] = true;
        items_[static_cast<std::size_t>(position)] = text;
    }

    // What the element holds with this list: every --set must be a number it reads.
    if (!ValuesInForce(held_list(), held_values_, error)) {
        error = "--set " + error;
        return false;
    }

    free_.clear();
    for (const std::string& name : request.free) {
        const long position = position_of(name);
        if (position < 0) {
            error = unknown("--fit", name);
            return false;
        }
        const ParameterInfo& p = info_[static_cast<std::size_t>(position)];
        if (std::any_of(free_.begin(), free_.end(), [&](const FreeParameter& f) { return f.name == name; })) {
            error = "--fit: " + name + " is named twice";
            return false;
        }
        if (name == "DS0") {
            error = "--fit: DS0 cannot be fitted: it only places the element's initial regions, the force at a given "
                    "DS does not depend on it";
            return false;
        }
        if (std::isnan(p.lower) || std::isnan(p.upper)) {
            error = "--fit: " + name +
                    " cannot be fitted: the element reports no value for it (it names a characteristic or a function "
                    "of time); its weight can be fitted instead";
            return false;
        }
        FreeParameter f;
        f.position = static_cast<std::size_t>(position);
        f.name = name;
        f.unit = p.unit;
        f.lower = p.lower;
        f.upper = p.upper;
        if (set[f.position]) {
            f.user_start = true;
            f.starts = {held_values_[f.position]};
        }
        free_.push_back(f);
    }
    if (free_.empty()) {
        error = "--fit names no parameter";
        return false;
    }
    if (data_.rows.size() < free_.size()) {
        error = data_.file + ":" + std::to_string(data_.rows.back().line) + ": " + std::to_string(data_.rows.size()) +
                (data_.rows.size() == 1 ? " data row" : " data rows") + " for " + std::to_string(free_.size()) +
                " free parameters; a fit needs at least as many rows as free parameters";
        return false;
    }
    GuessStarts(data_, info_, held_values_, free_);
    return true;
}

namespace {

// The least-squares problem in the transformed coordinates of the active parameters;
// the others stay at `u`.
class Problem {
public:
    // The transforms and the measured forces are held by reference, so they must outlive the
    // problem and not change while it is in use.
    Problem(Fitter& fitter, const std::vector<Transform>& transforms, std::size_t rows, const std::vector<double>& measured,
            double penalty)
        : fitter_(fitter), transforms_(transforms), rows_(rows), measured_(measured), penalty_(penalty) {}

    // Expects a full coordinate vector, one entry per free parameter, even when only some of them
    // are being moved.
    std::vector<double> Values(const std::vector<double>& u) const {
        std::vector<double> p(u.size());
        for (std::size_t j = 0; j < u.size(); ++j) p[j] = transforms_[j].ToP(u[j]);
        return p;
    }

    // The residuals at parameter values `p`; a row whose force is not a number counts
    // with a large residual so that the optimiser turns away from it.
    bool Residuals(const std::vector<double>& p, std::vector<double>& r) {
        // Values that are not finite never reach the element; all rows get the penalty instead.
        // This still counts as success, because false is reserved for an evaluation that failed
        // and must end the fit.
        if (!std::all_of(p.begin(), p.end(), [](double v) { return std::isfinite(v); })) {
            r.assign(rows_, penalty_);
            return true;
        }
        std::vector<double> forces;
        std::string error;
        // Full precision is needed here: the derivative steps are about 1e-7 of a coordinate, and
        // a shorter text would hide or distort them.
        const std::string list = fitter_.ListWith(p, std::vector<int>(p.size(), 17));
        if (!fitter_.EvaluateRows(list, forces, error)) {
            error_ = error;
            return false;
        }
        r.resize(rows_);
        for (std::size_t i = 0; i < rows_; ++i) {
            const double d = forces[i] - measured_[i];
            r[i] = std::isfinite(d) ? d : penalty_;
        }
        return true;
    }

    std::size_t rows() const { return rows_; }
    const std::string& error() const { return error_; }

private:
    Fitter& fitter_;
    const std::vector<Transform>& transforms_;
    std::size_t rows_;
    const std::vector<double>& measured_;
    double penalty_;
    // Keeps the message of a failed evaluation while Eigen returns, since the functor can only
    // pass back a negative number.
    std::string error_;
};

// Connects a Problem to Eigen's optimiser. x holds the active coordinates only, in the order of
// `active`; the others are taken from u, which is not changed while the optimiser runs.
struct LmFunctor : Eigen::DenseFunctor<double> {
    LmFunctor(Problem& problem, std::vector<double>& u, const std::vector<std::size_t>& active)
        : Eigen::DenseFunctor<double>(static_cast<int>(active.size()), static_cast<int>(problem.rows())),
          problem_(problem),
          u_(u),
          active_(active) {}

    int operator()(const Eigen::VectorXd& x, Eigen::VectorXd& fvec) {
        std::vector<double> u = u_;
        for (std::size_t k = 0; k < active_.size(); ++k) u[active_[k]] = x[static_cast<Eigen::Index>(k)];
        std::vector<double> r;
        // A negative return makes Eigen stop with the status UserAsked, which Minimise turns into
        // an error.
        if (!problem_.Residuals(problem_.Values(u), r)) return -1;
        for (std::size_t i = 0; i < r.size(); ++i) fvec[static_cast<Eigen::Index>(i)] = r[i];
        return 0;
    }

    // Forward differences in the coordinates; returns the evaluations it made.
    int df(const Eigen::VectorXd& x, Eigen::MatrixXd& fjac) {
        std::vector<double> u = u_;
        for (std::size_t k = 0; k < active_.size(); ++k) u[active_[k]] = x[static_cast<Eigen::Index>(k)];
        std::vector<double> r0;
        if (!problem_.Residuals(problem_.Values(u), r0)) return -1;
        for (std::size_t k = 0; k < active_.size(); ++k) {
            const std::size_t j = active_[k];
            std::vector<double> shifted = u;
            // The step is relative for large coordinates and absolute for small ones, so that it
            // never becomes zero: u = 3 gives 3e-7, u = 0 gives 1e-7.
            const double h = 1e-7 * std::fmax(1.0, std::fabs(u[j]));
            shifted[j] = u[j] + h;
            // Adding h rounds, so the step actually taken is recomputed and used as the divisor;
            // dividing by h would add an error to the derivative.
            const double step = shifted[j] - u[j];
            std::vector<double> r1;
            if (!problem_.Residuals(problem_.Values(shifted), r1)) return -1;
            for (std::size_t i = 0; i < r0.size(); ++i) {
                fjac(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(k)) = (r1[i] - r0[i]) / step;
            }
        }
        // One evaluation at x and one for each active coordinate. Eigen adds a positive count to
        // its own, so Jacobians use up the limit given to Minimise.
        return static_cast<int>(active_.size()) + 1;
    }

    Problem& problem_;
    std::vector<double>& u_;
    const std::vector<std::size_t>& active_;
};

// Minimises over the active coordinates, starting from and updating `u`.
bool Minimise(Problem& problem, std::vector<double>& u, const std::vector<std::size_t>& active, int max_evaluations,
              std::string& error) {
    // Happens when all free parameters were put on bounds: there is nothing to move, and u is
    // already the answer.
    if (active.empty()) return true;
    LmFunctor functor(problem, u, active);
    Eigen::LevenbergMarquardt<LmFunctor> lm(functor);
    // The run ends on a tiny relative change in the coordinates or in the sum of squares. With a
    // gradient tolerance of 0 that test can stop it only when the gradient measure is exactly
    // zero.
    lm.setXtol(1e-10);
    lm.setFtol(1e-12);
    lm.setGtol(0.0);
    lm.setMaxfev(max_evaluations);
    Eigen::VectorXd x(static_cast<Eigen::Index>(active.size()));
    for (std::size_t k = 0; k < active.size(); ++k) x[static_cast<Eigen::Index>(k)] = u[active[k]];
    const Eigen::LevenbergMarquardtSpace::Status status = lm.minimize(x);
    // Only a failed evaluation is an error. Running out of evaluations is not: the point reached
    // is kept and the caller judges it by its sum of squares.
    if (status == Eigen::LevenbergMarquardtSpace::UserAsked) {
        error = problem.error();
        return false;
    }
    for (std::size_t k = 0; k < active.size(); ++k) u[active[k]] = x[static_cast<Eigen::Index>(k)];
    return true;
}

// Combinations of the start candidates, the first candidates first; at most `limit`,
// the rest a seeded sample of all combinations.
std::vector<std::vector<double>> StartVectors(const std::vector<FreeParameter>& free, int limit) {
    std::vector<std::size_t> counts;
    // The number of combinations is kept as a double because a product of many candidate counts
    // could overflow an integer.
    double total = 1.0;
    for (const FreeParameter& p : free) {
        counts.push_back(p.starts.size());
        total *= static_cast<double>(p.starts.size());
    }
    // Reads the index as a number with mixed digits, the first parameter changing fastest. With 2
    // and 3 candidates, index 3 gives 3 % 2 = 1 and then 1 % 3 = 1, the second candidate of both.
    // Index 0 is the first candidate of each.
    auto vector_of = [&](unsigned long long index) {
        std::vector<double> v;
        for (std::size_t j = 0; j < free.size(); ++j) {
            v.push_back(free[j].starts[static_cast<std::size_t>(index % counts[j])]);
            index /= counts[j];
        }
        return v;
    };
    std::vector<std::vector<double>> out;
    if (total <= static_cast<double>(limit)) {
        for (unsigned long long i = 0; i < static_cast<unsigned long long>(total); ++i) out.push_back(vector_of(i));
        return out;
    }
    out.push_back(vector_of(0));
    // A fixed seed makes repeated fits of the same data use the same starts.
    std::mt19937_64 random(20240611u);
    // Converting a double beyond the integer's range is undefined, so the count is capped at 1e18.
    const unsigned long long combinations =
        total < 1e18 ? static_cast<unsigned long long>(total) : 1000000000000000000ull;
    std::vector<unsigned long long> taken = {0};
    // Repeated draws are skipped, and the limit on tries ends the loop even if they are frequent,
    // so fewer than `limit` vectors may come back. A limit of 20 allows at most 2000 draws.
    for (int tries = 0; static_cast<int>(out.size()) < limit && tries < 100 * limit; ++tries) {
        const unsigned long long index = random() % combinations;
        if (std::find(taken.begin(), taken.end(), index) != taken.end()) continue;
        taken.push_back(index);
        out.push_back(vector_of(index));
    }
    return out;
}

// Central differences of the residuals in the parameters themselves (one-sided where a
// bound is nearer than the step), for the statistics.
bool JacobianInValues(Problem& problem, const std::vector<FreeParameter>& free, const std::vector<double>& p,
                      Eigen::MatrixXd& jac, std::string& error) {
    jac.resize(static_cast<Eigen::Index>(problem.rows()), static_cast<Eigen::Index>(free.size()));
    std::vector<double> r0;
    if (!problem.Residuals(p, r0)) {
        error = problem.error();
        return false;
    }
    for (std::size_t j = 0; j < free.size(); ++j) {
        // The scale gives a parameter at zero a usable step.
        const double h = 1e-6 * std::fmax(std::fabs(p[j]), free[j].scale);
        std::vector<double> up = p;
        std::vector<double> down = p;
        // Both points are cut to the bounds so that the element is never given a value outside
        // them. For a parameter on its upper bound `up` equals p, so r0 takes its place and the
        // difference is one-sided over a span of h.
        up[j] = std::fmin(p[j] + h, free[j].upper);
        down[j] = std::fmax(p[j] - h, free[j].lower);
        std::vector<double> rup;
        std::vector<double> rdown;
        const bool use_up = up[j] > p[j];
        const bool use_down = down[j] < p[j];
        if (use_up && !problem.Residuals(up, rup)) {
            error = problem.error();
            return false;
        }
        if (use_down && !problem.Residuals(down, rdown)) {
            error = problem.error();
            return false;
        }
        const std::vector<double>& a = use_up ? rup : r0;
        const std::vector<double>& b = use_down ? rdown : r0;
        const double span = (use_up ? up[j] : p[j]) - (use_down ? down[j] : p[j]);
        for (std::size_t i = 0; i < r0.size(); ++i) {
            // The span is zero only if neither side can move. The column is then zero, and Run
            // treats the parameter as having no effect.
            jac(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = span > 0.0 ? (a[i] - b[i]) / span : 0.0;
        }
    }
    return true;
}

// --- the steps of a run ---

// The measured forces and their largest magnitude, the scale of every tolerance below.
struct Measured {
    std::vector<double> force;
    double largest = 0.0;
};

Measured MeasuredForces(const FitData& data) {
    Measured measured;
    measured.force.resize(data.rows.size());
    for (std::size_t i = 0; i < data.rows.size(); ++i) {
        measured.force[i] = data.rows[i].force;
        measured.largest = std::fmax(measured.largest, std::fabs(measured.force[i]));
    }
    return measured;
}

// The penalty residual of a row whose force is not a number: far above any measured one.
double PenaltyOf(const Measured& measured) { return 10.0 * (measured.largest + 1.0); }

// The best point found so far, and the sum of squares of every start.
struct Search {
    std::vector<double> p;
    std::vector<double> start;
    double ssr = std::numeric_limits<double>::infinity();
    std::vector<double> ssr_of_start;
};

bool ResidualSsr(Problem& problem, const std::vector<double>& p, double& ssr, std::string& error) {
    std::vector<double> r;
    if (!problem.Residuals(p, r)) {
        error = problem.error();
        return false;
    }
    ssr = SumOfSquares(r);
    return true;
}

// Every start: the parameters that scale the force first with the shapes held, then all
// together. The lowest sum of squares is kept.
bool SearchStarts(Problem& problem, const std::vector<FreeParameter>& free, const std::vector<Transform>& transforms,
                  int max_starts, const std::function<void(int, int)>& on_start, Search& search, std::string& error) {
    const std::size_t n = free.size();
    std::vector<std::size_t> all(n);
    std::iota(all.begin(), all.end(), std::size_t{0});
    std::vector<std::size_t> linear;
    for (std::size_t j = 0; j < n; ++j) {
        if (!free[j].shape) linear.push_back(j);
    }
    const bool two_phases = !linear.empty() && linear.size() < n;
    const std::vector<std::vector<double>> starts = StartVectors(free, max_starts);
    for (const std::vector<double>& start : starts) {
        if (on_start) on_start(static_cast<int>(search.ssr_of_start.size()) + 1, static_cast<int>(starts.size()));
        std::vector<double> u(n);
        for (std::size_t j = 0; j < n; ++j) u[j] = transforms[j].ToU(start[j]);
        if (two_phases) {
            if (!Minimise(problem, u, linear, 40 * static_cast<int>(linear.size() + 1), error)) return false;
            // A parameter the first phase drove onto a bound (the shapes still far off)
            // starts the second from its start again: on the bound it could not come back.
            for (std::size_t j : linear) {
                const double p = transforms[j].ToP(u[j]);
                if (std::fabs(p - free[j].lower) < 1e-3 * free[j].scale || std::fabs(free[j].upper - p) < 1e-3 * free[j].scale) {
                    u[j] = transforms[j].ToU(start[j]);
                }
            }
        }
        if (!Minimise(problem, u, all, 100 * static_cast<int>(n + 1), error)) return false;
        std::vector<double> p = problem.Values(u);
        for (std::size_t j = 0; j < n; ++j) p[j] = std::clamp(p[j], free[j].lower, free[j].upper);
        double ssr = 0.0;
        if (!ResidualSsr(problem, p, ssr, error)) return false;
        search.ssr_of_start.push_back(ssr);
        if (ssr < search.ssr) {
            search.ssr = ssr;
            search.p = p;
            search.start = start;
        }
    }
    if (!std::isfinite(search.ssr)) {
        error = "the sum of squares of the residuals overflows: give the data in SI units (m, m/s, N)";
        return false;
    }
    return true;
}

// The starts that reached the best minimum, to the fit's tolerance (or to rounding, for
// an exact fit).
int StartsAtBest(const Search& search, const Measured& measured) {
    const double m = static_cast<double>(measured.force.size());
    const double f_max = measured.largest;
    int count = 0;
    for (double ssr : search.ssr_of_start) {
        count += ssr <= search.ssr * (1.0 + 1e-4) + m * (1e-10 * f_max) * (1e-10 * f_max) ? 1 : 0;
    }
    return count;
}

// The best run once more from where it ended: a run can stop early in a curved valley.
bool Polish(Problem& problem, const std::vector<Transform>& transforms, Search& search, std::string& error) {
    const std::size_t n = transforms.size();
    std::vector<std::size_t> all(n);
    std::iota(all.begin(), all.end(), std::size_t{0});
    std::vector<double> u(n);
    for (std::size_t j = 0; j < n; ++j) u[j] = transforms[j].ToU(search.p[j]);
    if (!Minimise(problem, u, all, 100 * static_cast<int>(n + 1), error)) return false;
    const std::vector<double> p = problem.Values(u);
    double ssr = 0.0;
    if (!ResidualSsr(problem, p, ssr, error)) return false;
    if (ssr < search.ssr) {
        search.ssr = ssr;
        search.p = p;
    }
    return true;
}

// Parameters that went towards a bound are put on it when that costs nothing (marked in
// `at_bound`), and the others fitted again without them.
bool SnapToBounds(Fitter& fitter, Problem& problem, const std::vector<Transform>& transforms, const Measured& measured,
                  std::vector<FreeParameter>& free, std::vector<double>& p, double& best_ssr, std::string& error) {
    const std::size_t n = free.size();
    bool snapped = false;
    for (std::size_t j = 0; j < n; ++j) {
        for (int side : {-1, 1}) {
            const double bound = side < 0 ? free[j].lower : free[j].upper;
            if (std::fabs(bound) >= kOpenBound || std::fabs(p[j] - bound) > 0.1 * free[j].scale) continue;
            std::vector<double> trial = p;
            trial[j] = bound;
            double ssr = 0.0;
            if (!ResidualSsr(problem, trial, ssr, error)) return false;
            if (ssr <= best_ssr * (1.0 + 1e-9) + 1e-300) {
                p = trial;
                free[j].at_bound = side;
                best_ssr = std::fmin(best_ssr, ssr);
                snapped = true;
            }
        }
    }
    if (!snapped) return true;
    std::vector<std::size_t> rest;
    for (std::size_t j = 0; j < n; ++j) {
        if (free[j].at_bound == 0) rest.push_back(j);
    }
    std::vector<Transform> held = transforms;
    for (std::size_t j = 0; j < n; ++j) {
        if (free[j].at_bound != 0) {
            held[j].kind = Transform::Kind::Open;
            held[j].s = 1.0;
        }
    }
    Problem again(fitter, held, measured.force.size(), measured.force, PenaltyOf(measured));
    std::vector<double> u(n);
    for (std::size_t j = 0; j < n; ++j) u[j] = held[j].ToU(p[j]);
    if (!Minimise(again, u, rest, 100 * static_cast<int>(rest.size() + 1), error)) return false;
    const std::vector<double> q = again.Values(u);
    double ssr = 0.0;
    if (!ResidualSsr(again, q, ssr, error)) return false;
    if (ssr <= best_ssr) {
        best_ssr = ssr;
        p = q;
    }
    return true;
}

// The covariance of the active parameters from the Jacobian's singular values, sigma
// squared times the inverse of its normal matrix; directions the data does not see are
// left out and their parameters grouped in `indistinguishable`.
Eigen::MatrixXd Covariance(const Eigen::MatrixXd& jac, const std::vector<std::size_t>& active, std::size_t n,
                           double sigma, std::vector<std::vector<std::size_t>>& indistinguishable) {
    Eigen::MatrixXd covariance = Eigen::MatrixXd::Constant(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n),
                                                           std::nan(""));
    if (active.empty()) return covariance;
    const Eigen::Index a = static_cast<Eigen::Index>(active.size());
    Eigen::MatrixXd ja(jac.rows(), a);
    Eigen::VectorXd norms(a);
    for (Eigen::Index k = 0; k < a; ++k) {
        ja.col(k) = jac.col(static_cast<Eigen::Index>(active[static_cast<std::size_t>(k)]));
        norms[k] = ja.col(k).norm();
        ja.col(k) /= norms[k];
    }
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(ja, Eigen::ComputeThinV);
    const Eigen::VectorXd& sv = svd.singularValues();
    const Eigen::MatrixXd& v = svd.matrixV();
    Eigen::MatrixXd inverse = Eigen::MatrixXd::Zero(a, a);
    std::vector<bool> undetermined(active.size(), false);
    for (Eigen::Index k = 0; k < a; ++k) {
        if (sv[k] > 1e-6 * sv[0]) {
            inverse += v.col(k) * v.col(k).transpose() / (sv[k] * sv[k]);
            continue;
        }
        // A direction the data does not see: the parameters that move along it.
        std::vector<std::size_t> group;
        for (Eigen::Index i = 0; i < a; ++i) {
            if (std::fabs(v(i, k)) > 0.2) {
                group.push_back(active[static_cast<std::size_t>(i)]);
                undetermined[static_cast<std::size_t>(i)] = true;
            }
        }
        if (!group.empty()) indistinguishable.push_back(group);
    }
    for (Eigen::Index i = 0; i < a; ++i) {
        for (Eigen::Index k = 0; k < a; ++k) {
            const std::size_t ji = active[static_cast<std::size_t>(i)];
            const std::size_t jk = active[static_cast<std::size_t>(k)];
            if (undetermined[static_cast<std::size_t>(i)] || undetermined[static_cast<std::size_t>(k)]) continue;
            covariance(static_cast<Eigen::Index>(ji), static_cast<Eigen::Index>(jk)) =
                sigma * sigma * inverse(i, k) / (norms[i] * norms[k]);
        }
    }
    return covariance;
}

// The statistics at the best point `p`: which parameters have no effect, the degrees of
// freedom, the noise level, the standard errors and the coupled pairs. `ssr` is the sum
// of squares there.
bool Statistics(Problem& problem, const Measured& measured, double noise, const std::vector<double>& p,
                std::vector<FreeParameter>& free, FitResult& result, double& ssr, std::string& error) {
    const std::size_t n = free.size();
    Eigen::MatrixXd jac;
    if (!JacobianInValues(problem, free, p, jac, error)) return false;
    if (!ResidualSsr(problem, p, ssr, error)) return false;
    double norm_f = 0.0;
    for (double v : measured.force) norm_f += v * v;
    norm_f = std::sqrt(norm_f);
    // The active parameters: inside their bounds and with an effect on the force.
    std::vector<std::size_t> active;
    for (std::size_t j = 0; j < n; ++j) {
        const double effect = jac.col(static_cast<Eigen::Index>(j)).norm() * std::fmax(std::fabs(p[j]), free[j].scale);
        free[j].no_effect = !(effect > 1e-9 * norm_f);
        if (free[j].at_bound == 0 && !free[j].no_effect) active.push_back(j);
    }
    result.degrees_of_freedom = static_cast<long>(measured.force.size()) - static_cast<long>(active.size());
    result.sigma_estimated = !(noise > 0.0);
    result.sigma = noise > 0.0 ? noise
                   : result.degrees_of_freedom > 0 ? std::sqrt(ssr / static_cast<double>(result.degrees_of_freedom))
                                                   : std::nan("");
    result.interval_factor = !result.sigma_estimated ? kNormalQuantile975
                             : result.degrees_of_freedom > 0
                                 ? StudentTQuantile(0.975, static_cast<double>(result.degrees_of_freedom))
                                 : std::nan("");
    for (FreeParameter& f : free) f.standard_error = std::nan("");
    const Eigen::MatrixXd covariance = Covariance(jac, active, n, result.sigma, result.indistinguishable);
    for (std::size_t j : active) {
        const double var = covariance(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(j));
        free[j].standard_error = var >= 0.0 ? std::sqrt(var) : std::nan("");
    }
    for (std::size_t x = 0; x < active.size(); ++x) {
        for (std::size_t y = x + 1; y < active.size(); ++y) {
            const std::size_t jx = active[x];
            const std::size_t jy = active[y];
            const double c = covariance(static_cast<Eigen::Index>(jx), static_cast<Eigen::Index>(jy));
            const double sx = free[jx].standard_error;
            const double sy = free[jy].standard_error;
            if (!(sx > 0.0) || !(sy > 0.0) || std::isnan(c)) continue;
            const double corr = std::clamp(c / (sx * sy), -1.0, 1.0);
            if (std::fabs(corr) >= kCoupledCorrelation) result.coupled.push_back({jx, jy, corr});
        }
    }
    return true;
}

// The list as printed: each value with the fewest significant digits that cost the fit
// nothing worth a fraction of its noise (or of rounding, for an exact fit). A parameter
// without effect keeps its item as held (its value in `p` set to the held one). Gives the
// digits, with the model and residuals of the rounded list.
bool RoundDigits(Fitter& fitter, const Measured& measured, const std::vector<FreeParameter>& free,
                 const std::vector<double>& held_values, double ssr, std::vector<double>& p, std::vector<int>& digits,
                 std::vector<double>& model, std::vector<double>& residual, std::string& error) {
    const std::size_t n = free.size();
    const std::size_t m = measured.force.size();
    const double f_max = measured.largest;
    const double allowed = ssr * 1e-5 + static_cast<double>(m) * (1e-12 * f_max) * (1e-12 * f_max);
    auto rounded_ssr = [&](const std::vector<int>& trial, double& value) {
        if (!fitter.EvaluateRows(fitter.ListWith(p, trial), model, error)) return false;
        residual.assign(m, 0.0);
        for (std::size_t i = 0; i < m; ++i) residual[i] = model[i] - measured.force[i];
        value = SumOfSquares(residual);
        return true;
    };
    digits.assign(n, 17);
    for (std::size_t j = 0; j < n; ++j) {
        if (free[j].no_effect) {
            digits[j] = 0;
            p[j] = held_values[free[j].position];
        }
    }
    for (std::size_t j = 0; j < n; ++j) {
        if (digits[j] == 0) continue;
        for (int d = 1; d < 17; ++d) {
            std::vector<int> trial = digits;
            for (std::size_t k = 0; k < n; ++k) trial[k] = trial[k] == 0 ? 0 : 17;
            trial[j] = d;
            double value = 0.0;
            if (!rounded_ssr(trial, value)) return false;
            if (value <= ssr + allowed / static_cast<double>(n)) {
                digits[j] = d;
                break;
            }
        }
    }
    for (;;) {
        double value = 0.0;
        if (!rounded_ssr(digits, value)) return false;
        if (value <= ssr + allowed ||
            std::all_of(digits.begin(), digits.end(), [](int d) { return d == 0 || d >= 17; })) {
            return true;
        }
        for (int& d : digits) d = d == 0 ? 0 : std::min(d + 1, 17);
    }
}

// The residual's size: its RMS and its largest value with the row.
void ResidualSize(FitResult& result) {
    const std::size_t m = result.residual.size();
    result.rms = std::sqrt(SumOfSquares(result.residual) / static_cast<double>(m));
    for (std::size_t i = 0; i < m; ++i) {
        if (std::fabs(result.residual[i]) > result.largest) {
            result.largest = std::fabs(result.residual[i]);
            result.largest_row = i;
        }
    }
}

// Is there more than noise in the residuals? Their signs in the order of DS (of DV
// without DS) run in long stretches when the laws miss the curve's shape; with a known
// noise level their sum of squares tells too.
void JudgeResiduals(const FitData& data, const Measured& measured, double noise, FitResult& result) {
    const std::vector<double>& residual = result.residual;
    const std::size_t m = residual.size();
    result.exact = result.rms <= 1e-9 * measured.largest;
    std::vector<std::size_t> order(m);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const DataRow& x = data.rows[a];
        const DataRow& y = data.rows[b];
        if (data.ds_varies && x.ds != y.ds) return x.ds < y.ds;
        return x.dv < y.dv;
    });
    double positive = 0.0;
    double negative = 0.0;
    int last = 0;
    for (std::size_t i : order) {
        const int sign = residual[i] > 0.0 ? 1 : residual[i] < 0.0 ? -1 : 0;
        if (sign == 0) continue;
        (sign > 0 ? positive : negative) += 1.0;
        if (sign != last) ++result.runs;
        last = sign;
    }
    const double count = positive + negative;
    if (count >= 2.0) {
        result.runs_expected = 1.0 + 2.0 * positive * negative / count;
        const double variance = (result.runs_expected - 1.0) * (result.runs_expected - 2.0) / (count - 1.0);
        result.runs_z = variance > 0.0 ? (static_cast<double>(result.runs) - result.runs_expected) / std::sqrt(variance)
                                       : 0.0;
    }
    if (noise > 0.0 && result.degrees_of_freedom > 0) {
        const double dof = static_cast<double>(result.degrees_of_freedom);
        result.chi_square_z = (SumOfSquares(residual) / (noise * noise) - dof) / std::sqrt(2.0 * dof);
    }
    const bool runs_misfit = !result.exact && count >= 20.0 && result.runs_z < -4.0;
    const bool noise_misfit = noise > 0.0 && result.chi_square_z > 4.0;
    result.misfit = runs_misfit || noise_misfit;
}

// A fit that is no result: the element's force saturated at a row, or a residual far
// above every measured force. "" when the fit is one.
std::string NoResult(const FitData& data, const Measured& measured, const FitResult& result) {
    const auto row_text = [&](std::size_t i) {
        const DataRow& row = data.rows[i];
        std::string where = data.file + ":" + std::to_string(row.line) + " (";
        if (data.has_ds) where += "DS = " + ShortNumberText(row.ds) + " m, ";
        if (data.has_dv) where += "DV = " + ShortNumberText(row.dv) + " m/s, ";
        return where + "measured " + ShortNumberText(row.force) + " N, fitted " + ShortNumberText(result.model[i]) +
               " N)";
    };
    std::size_t saturated = 0;
    std::size_t first = 0;
    for (std::size_t i = 0; i < result.model.size(); ++i) {
        if (std::fabs(result.model[i]) >= kForceSaturation * (1.0 - 1e-9)) {
            if (saturated == 0) first = i;
            ++saturated;
        }
    }
    const std::string advice = ": the list \"" + result.list +
                               "\" is no result; start elsewhere (--set a free parameter near its value), hold "
                               "other values, or free other laws";
    if (saturated > 0) {
        return "the element's force saturates at +-1e16 N at " + std::to_string(saturated) + " of " +
               std::to_string(result.model.size()) + " rows, the first " + row_text(first) + advice;
    }
    if (result.rms > measured.largest) {
        return "the residual RMS " + ShortNumberText(result.rms) + " N is above every measured force (at most " +
               ShortNumberText(measured.largest) + " N), the largest at " + row_text(result.largest_row) + advice;
    }
    return std::string();
}

}  // namespace

bool Fitter::Run(FitResult& result, std::string& error) {
    const auto started = std::chrono::steady_clock::now();
    const long calls_before = model_.element_calls();
    result = FitResult{};
    for (FreeParameter& f : free_) {
        f.at_bound = 0;
        f.no_effect = false;
    }
    const Measured measured = MeasuredForces(data_);
    std::vector<Transform> transforms;
    for (const FreeParameter& p : free_) transforms.push_back(TransformOf(p));
    Problem problem(*this, transforms, measured.force.size(), measured.force, PenaltyOf(measured));

    Search search;
    if (!SearchStarts(problem, free_, transforms, max_starts_, on_start, search, error)) return false;
    result.starts_run = static_cast<int>(search.ssr_of_start.size());
    result.starts_at_best = StartsAtBest(search, measured);
    if (!Polish(problem, transforms, search, error)) return false;
    std::vector<double> p = search.p;
    if (!SnapToBounds(*this, problem, transforms, measured, free_, p, search.ssr, error)) return false;
    double ssr = 0.0;
    if (!Statistics(problem, measured, noise_, p, free_, result, ssr, error)) return false;
    std::vector<int> digits;
    if (!RoundDigits(*this, measured, free_, held_values_, ssr, p, digits, result.model, result.residual, error)) {
        return false;
    }
    if (!Finish(search.start, p, digits, result, error)) return false;
    ResidualSize(result);
    error = NoResult(data_, measured, result);
    if (!error.empty()) return false;
    JudgeResiduals(data_, measured, noise_, result);
    result.element_calls = model_.element_calls() - calls_before;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return true;
}

// The rounded list written, a row whose fitted force is not a number refused, and each
// free parameter's start, text and value kept in the result.
bool Fitter::Finish(const std::vector<double>& start, const std::vector<double>& p, const std::vector<int>& digits,
                    FitResult& result, std::string& error) {
    std::vector<std::string> texts;
    result.list = ListWith(p, digits, &texts);
    for (std::size_t i = 0; i < result.model.size(); ++i) {
        if (!std::isfinite(result.model[i])) {
            error = data_.file + ":" + std::to_string(data_.rows[i].line) +
                    ": the fitted element gives a force that is not a number here; fit fewer parameters or start "
                    "elsewhere (--set)";
            return false;
        }
    }
    // Each value as the element reads its text back.
    std::vector<double> in_force;
    if (!ValuesInForce(result.list, in_force, error)) return false;
    for (std::size_t j = 0; j < free_.size(); ++j) {
        free_[j].start = start[j];
        free_[j].text = texts[j];
        const double read = in_force[free_[j].position];
        free_[j].value = digits[j] == 0 || !std::isfinite(read) ? p[j] : read;
    }
    result.parameters = free_;
    return true;
}

}  // namespace tevrak_host::fit
