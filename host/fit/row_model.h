// The model value of a row of measured data: what the element returns when it is
// evaluated at that DS and DV through the exports, with its range tracking placed as the
// sweep places it.
//
// One instance per parameter list is driven along a path through the rows: from DS0 down
// through the rows below it, back, and up through the rows above, each point an evaluate
// at the smallest step (so no step request interferes) followed by accept step. Where
// the path passes a range limit it is first evaluated just short of the limit, so the
// region changes as in a simulation that meets the limit and the second-step rigidity
// continues from the force at the limit.
#ifndef TEVRAK_HOST_FIT_ROW_MODEL_H
#define TEVRAK_HOST_FIT_ROW_MODEL_H

#include <string>
#include <vector>

#include "fit/fit_data.h"
#include "session/plugin_session.h"

namespace tevrak_host::fit {

struct ModelPoint {
    double ds = 0.0;  // [m]
    double dv = 0.0;  // [m/s]
};

class RowModel {
public:
    // `at_ds0`: every point is evaluated at the instance's DS0 (data without a DS column).
    RowModel(PluginSession& session, ForceQuantity quantity, bool at_ds0);

    // The force of the quantity at every point, in the points' order. False with `error`
    // when the element does not take the list (a text that is not a number, a failed call).
    bool Evaluate(const std::string& list, const std::vector<ModelPoint>& points, std::vector<double>& forces,
                  std::string& error);

    // Evaluate calls made so far.
    long element_calls() const { return calls_; }

private:
    PluginSession& session_;
    ForceQuantity quantity_;
    bool at_ds0_;
    long calls_ = 0;
    int output_index_ = 0;               // FSTF or FFRC; 0 for DF
    int limit_indices_[4] = {0, 0, 0, 0};  // DSBKLU, DSBKLL, DSSTPU, DSSTPL
    bool indices_read_ = false;
};

}  // namespace tevrak_host::fit

#endif
