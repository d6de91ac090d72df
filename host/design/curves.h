// The pictures of the quasi-static curves: one parameter set with the share of each law
// in force, the stiffness dFSTF/dDS, the range limits as lines and their regions shaded;
// or two and more sets in one plot, each in its colour, with a legend that names them by
// what differs. The falling branch is drawn (dashed) only where it differs from the
// rising one.
#ifndef TEVRAK_HOST_DESIGN_CURVES_H
#define TEVRAK_HOST_DESIGN_CURVES_H

#include <string>
#include <vector>

#include "design/decoded_list.h"
#include "design/sweep.h"
#include "output/plot.h"

namespace tevrak_host::design {

// One swept parameter set and the files its tables are written to.
struct CurveSet {
    std::string label;
    const DecodedList* decoded = nullptr;
    const SweepResult* sweep = nullptr;
    std::string rigidity_csv;
    std::string friction_csv;
};

// "C=1e5, KVSC=20, DSBKLU=1m": the given items by name as written (a number without a
// unit letter in its shortest form, "100000" as "1e5"; a reference quoted), "" for none;
// `only` limits it to those parameters.
std::string NamedValues(const DecodedList& decoded, const std::vector<std::string>& only = {});

// The parameters whose items differ between the sets, in list order.
std::vector<std::string> DifferingParameters(const std::vector<const DecodedList*>& sets);

// The plot of one set, the instance `name` ("" for a list without one); `base` is the
// path stem of the script and pictures.
PlotLayout CurvePlot(const CurveSet& set, const std::string& name, const std::string& base);

// The plot of two or more sets.
PlotLayout ComparisonPlot(const std::vector<CurveSet>& sets, const std::string& base);

}  // namespace tevrak_host::design

#endif
