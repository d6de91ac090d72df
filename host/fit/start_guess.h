// Starting values of the free parameters, read off the measured curve: the slope in
// contact for C, where the force leaves zero for the backlash limits, where the slope
// changes for the second step, and a few values of each exponent, progressivity and
// degressivity, which the fit starts from in turn.
#ifndef TEVRAK_HOST_FIT_START_GUESS_H
#define TEVRAK_HOST_FIT_START_GUESS_H

#include <vector>

#include "fit/fit_data.h"
#include "fit/fit_problem.h"

namespace tevrak_host::fit {

// Fills `scale`, `shape` and (unless `user_start` is set) `starts` of every free
// parameter. `held` is every parameter's value in force with the held list, in list
// order (NaN where the element reports none).
void GuessStarts(const FitData& data, const std::vector<ParameterInfo>& info, const std::vector<double>& held,
                 std::vector<FreeParameter>& free);

// Whether the parameter sets the shape of its law (an exponent, a progressivity or
// degressivity, a range limit, a conditioner): such parameters have local minima and
// are started from several values.
bool IsShapeParameter(const std::string& name);

}  // namespace tevrak_host::fit

#endif
