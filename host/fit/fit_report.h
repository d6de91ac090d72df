// What a fit tells its user: the table of fitted values with their standard errors and
// coupled pairs, the residual statistics, the warnings on the result, and the tables the
// plot draws.
#ifndef TEVRAK_HOST_FIT_FIT_REPORT_H
#define TEVRAK_HOST_FIT_FIT_REPORT_H

#include <string>
#include <vector>

#include "fit/fit_data.h"
#include "fit/fit_problem.h"

namespace tevrak_host::fit {

// The warnings on the result: a parameter at its bound, one without effect, parameters
// the data cannot tell apart, residuals that more than noise explains.
std::vector<std::string> FitWarnings(const FitData& data, const FitResult& result, double noise);

// The report for standard error: the fit, the table, the statistics (no warnings).
std::string FitReport(const FitData& data, const FitResult& result, const std::string& held_list, double noise);

// The data rows with the fitted force and the residual (and a compared set's force and
// residual when `compare` is not empty): the line, DS, DV, the measured force, the fitted
// force, the residual.
std::string RowsCsv(const FitData& data, const FitResult& result, const std::vector<double>& compare);

// A curve over DS (or DV): the argument first, then the fitted force, then the compared one.
std::string CurveCsv(const std::string& argument, const std::vector<double>& x, const std::vector<double>& fitted,
                     const std::vector<double>& compare, const std::string& quantity);

// "%.5g", or "—" for a value that is not a number.
std::string Short(double value);

}  // namespace tevrak_host::fit

#endif
