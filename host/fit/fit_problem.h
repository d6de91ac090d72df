// The bounded non-linear least-squares fit of free parameters to measured data, through
// the plug-in: each residual is the element's force at a row (RowModel) less the measured
// force. Levenberg-Marquardt (Eigen's module) works on transformed coordinates that keep
// every free parameter inside its slot's bounds, from several starts where the problem
// has local minima; the statistics come from the Jacobian at the best fit.
#ifndef TEVRAK_HOST_FIT_FIT_PROBLEM_H
#define TEVRAK_HOST_FIT_FIT_PROBLEM_H

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fit/fit_data.h"
#include "fit/row_model.h"
#include "session/plugin_session.h"

namespace tevrak_host::fit {

// A parameter as the plug-in describes it.
struct ParameterInfo {
    std::string name;
    std::string unit;         // "" for dimensionless ones
    double lower = 0.0;       // the bounds the element holds it in; NaN when it reports none
    double upper = 0.0;
};

// The parameters in list order with their bounds, found through the plug-in.
bool ReadParameterInfo(PluginSession& session, std::vector<ParameterInfo>& parameters, std::string& error);

struct FitRequest {
    std::vector<std::string> free;                              // the names given to --fit
    std::vector<std::pair<std::string, std::string>> settings;  // --set NAME=VALUE, in order
    double noise = 0.0;   // the measurement's noise level [N] (standard deviation); 0 = unknown
    int max_starts = 16;  // starts at most
};

struct FreeParameter {
    std::size_t position = 0;  // in the list
    std::string name;
    std::string unit;
    double lower = 0.0;
    double upper = 0.0;
    double scale = 1.0;           // typical size, the transformation's scale
    bool shape = false;           // exponents, progressivities, limits, conditioners: started several times
    bool user_start = false;      // the start came from --set
    std::vector<double> starts;   // start candidates (the first is the best guess)

    // The result.
    double start = 0.0;           // the start of the best run
    double value = 0.0;           // fitted, as in the list text
    std::string text;             // as written into the list
    double standard_error = 0.0;  // NaN when the data does not determine it
    int at_bound = 0;             // -1 at its lower bound, +1 at its upper bound
    bool no_effect = false;       // changing it changes no row's force
};

struct CoupledPair {
    std::size_t a = 0;  // indices into FitResult::parameters
    std::size_t b = 0;
    double correlation = 0.0;
};

struct FitResult {
    std::vector<FreeParameter> parameters;
    std::string list;               // the fitted list text, exactly as evaluated for the numbers below
    std::vector<double> model;      // per data row
    std::vector<double> residual;   // model - measured, per data row
    double rms = 0.0;               // [N]
    double largest = 0.0;           // the largest |residual| [N]
    std::size_t largest_row = 0;
    double sigma = 0.0;             // the noise level the standard errors assume: given, or estimated
    bool sigma_estimated = true;
    long degrees_of_freedom = 0;
    // The standard errors either side of a value that make its 95 % interval: the normal
    // quantile with a given noise level, Student's t with the residual degrees of freedom
    // with an estimated one; NaN without degrees of freedom.
    double interval_factor = 0.0;
    std::vector<CoupledPair> coupled;         // |correlation| >= kCoupledCorrelation
    std::vector<std::vector<std::size_t>> indistinguishable;  // groups the data cannot tell apart
    long runs = 0;                  // sign runs of the residuals in the order of DS
    double runs_expected = 0.0;
    double runs_z = 0.0;            // (runs - expected) / its spread; strongly negative for a misfit
    double chi_square_z = 0.0;      // with a known noise level: (SSR / noise^2 - dof) / sqrt(2 dof)
    bool misfit = false;            // the residuals are more than the noise alone explains
    bool exact = false;             // the residuals are at the level of rounding
    int starts_run = 0;
    int starts_at_best = 0;
    long element_calls = 0;
    double seconds = 0.0;
    std::vector<std::string> warnings;
};

inline constexpr double kCoupledCorrelation = 0.9;       // listed in the table
inline constexpr double kIndistinctCorrelation = 0.995;  // warned about when it leaves
inline constexpr double kPoorlyKnownShare = 0.25;        // a standard error above this share of its value

class Fitter {
public:
    Fitter(PluginSession& session, const FitData& data);

    // Checks the request against the catalogue and the data, builds the held list and the
    // start candidates. False with `error` (one line, for the user).
    bool Prepare(const FitRequest& request, std::string& error);
    bool Run(FitResult& result, std::string& error);
    // Called before each start with its number (from 1) and the number of starts.
    std::function<void(int, int)> on_start;

    // The model force at arbitrary points for a list (for curves and comparisons).
    bool Evaluate(const std::string& list, const std::vector<ModelPoint>& points, std::vector<double>& forces,
                  std::string& error);
    // Every parameter's value in force with `list`, in list order (NaN where the element
    // reports none); false with `error` when the element does not read an item as a number.
    bool ValuesInForce(const std::string& list, std::vector<double>& values, std::string& error);
    // The model force at the data rows.
    bool EvaluateRows(const std::string& list, std::vector<double>& forces, std::string& error);

    const std::vector<ParameterInfo>& parameters() const { return info_; }
    // The held list (free parameters at their defaults or --set values).
    std::string held_list() const;
    // The list with the free parameters at `values` written with `digits` significant digits.
    std::string ListWith(const std::vector<double>& values, const std::vector<int>& digits,
                         std::vector<std::string>* texts = nullptr) const;
    const std::vector<FreeParameter>& free_parameters() const { return free_; }

private:
    bool Finish(const std::vector<double>& start, const std::vector<double>& p, const std::vector<int>& digits,
                FitResult& result, std::string& error);

    PluginSession& session_;
    const FitData& data_;
    RowModel model_;
    std::vector<ParameterInfo> info_;
    std::vector<std::string> items_;  // the held items by position ("" = default)
    std::vector<double> held_values_; // every parameter's value in force with the held list
    std::vector<FreeParameter> free_;
    std::vector<ModelPoint> points_;
    double noise_ = 0.0;
    int max_starts_ = 16;
};

// The list text of items: joined with commas, empty items at the end left out.
std::string JoinList(const std::vector<std::string>& items);

// `value` with `digits` significant digits, in a form the element reads back.
std::string NumberText(double value, int digits);

}  // namespace tevrak_host::fit

#endif
