/*
 * Turns a parameter list and a set of DS and DV points into model forces by driving one element
 * instance through them. RowModel::Evaluate creates the instance, reads its range limits, orders
 * the points about DS0 and passes them to a Walker, which evaluates, accepts the step and extracts
 * the force. Each accepted step is the starting state of the next, so the order of visits can
 * affect the forces. The indices of the outputs are kept between calls, the instance is not.
 */
#include "fit/row_model.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "session/element_instance.h"

namespace tevrak_host::fit {

namespace {

// Pseudo-time per point, also the step and the smallest step of every evaluation: a
// region change stands at once and no change check can ask for a smaller step.
constexpr double kStep = 1e-6;  // [s]

// Also the slot that Visit leaves at zero in the values, since the force is solved for and not
// prescribed.
constexpr int kForceVariable = 3;  // the element force among the element's variables
constexpr int kFirstInternalRow = 2;

// One instance moved along the path.
class Walker {
public:
    // The element and the counter are held by reference, so both must outlive the walker; the
    // counter is RowModel's own total.
    Walker(ElementInstance& element, ForceQuantity quantity, int output_index, long& calls)
        : element_(element), quantity_(quantity), output_index_(output_index), calls_(calls) {}

    double position() const { return position_; }
    void set_position(double ds) { position_ = ds; }

    // Evaluates at (ds, dv) and accepts; `force` gets the quantity.
    bool Visit(double ds, double dv, double& force, std::string& error) {
        // Time advances by one step on each visit, even when DS stays the same, so no two
        // evaluations share a time.
        time_ += kStep;
        const std::array<double, kElementVariables> values = {dv, 0.0, dv, 0.0, ds, ds};
        const std::array<double, kElementVariables> rates{};
        element_.SetVariables(values, rates);
        // Counted before the call, so an evaluation that fails is included.
        ++calls_;
        const EvaluateResult r = element_.Evaluate(time_, kStep, 1.0, 0.0, kStep);
        if (r.result != UDM_OK) {
            error = "evaluate returned " + std::to_string(r.result);
            return false;
        }
        if (r.step_request) {
            error = "the element asked for a smaller step at the smallest step (DS = " + std::to_string(ds) + " m)";
            return false;
        }
        // Accepting makes this point the state from which the next one continues; without it the
        // range tracking would not follow the path.
        if (element_.AcceptStep() != UDM_OK) {
            error = "accept step failed";
            return false;
        }
        // Updated only after the step is accepted, so position_ is the last point the element
        // really took.
        position_ = ds;
        if (quantity_ == ForceQuantity::DF) {
            force = ForceOfStamps(values);
            return true;
        }
        if (!element_.OutputValue(output_index_, force)) {
            error = "the output value call failed";
            return false;
        }
        return true;
    }

    // Moves to `ds`, evaluating just short of every limit on the way.
    bool MoveTo(double ds, const std::vector<double>& limits, std::string& error) {
        // Expects `limits` in increasing order and does not visit `ds` itself: the caller does
        // that next, with the row's own DV. From 0 to 0.03 with limits 0.01 and 0.02, it visits
        // the doubles just below 0.01 and 0.02.
        double ignored = 0.0;
        if (ds > position_) {
            for (double limit : limits) {
                if (!(limit > position_ && limit <= ds)) continue;
                const double before = std::nextafter(limit, -HUGE_VAL);
                // Skipped when the walker already stands at that neighbouring double; otherwise
                // Visit moves position_ up to it, and the next limit is tested from there.
                if (before > position_ && !Visit(before, 0.0, ignored, error)) return false;
            }
        } else if (ds < position_) {
            // Downward the limits are met from the largest to the smallest, and "just short" means
            // just above each one.
            for (auto it = limits.rbegin(); it != limits.rend(); ++it) {
                const double limit = *it;
                if (!(limit < position_ && limit >= ds)) continue;
                const double before = std::nextafter(limit, HUGE_VAL);
                if (before < position_ && !Visit(before, 0.0, ignored, error)) return false;
            }
        }
        return true;
    }

private:
    // The element force as the element's own equation of it gives it: the internal row
    // that holds the force variable, solved for that variable with the others as set.
    double ForceOfStamps(const std::array<double, kElementVariables>& values) const {
        // Example: a row with coefficient 1 on the force, -1000 on column 4 and right side 5, at
        // DS = 0.01, has rest = -10 and gives (5 + 10) / 1 = 15. Derivative entries can be left
        // out because Visit sets every rate to zero.
        const auto& entries = element_.entries();
        for (const StampedEntry& e : entries) {
            if (e.column != kForceVariable || e.row < kFirstInternalRow || e.coefficient == 0.0) continue;
            double rest = 0.0;
            for (const StampedEntry& other : entries) {
                if (other.row != e.row || other.column == kForceVariable || other.derivative) continue;
                rest += other.coefficient * values[static_cast<std::size_t>(other.column)];
            }
            return (element_.rhs()[static_cast<std::size_t>(e.row)] - rest) / e.coefficient;
        }
        // No internal row holds the force: the caller gets NaN as the force, not an error.
        return std::nan("");
    }

    ElementInstance& element_;
    ForceQuantity quantity_;
    int output_index_;
    long& calls_;
    double position_ = 0.0;
    double time_ = 0.0;
};

}  // namespace

RowModel::RowModel(PluginSession& session, ForceQuantity quantity, bool at_ds0)
    : session_(session), quantity_(quantity), at_ds0_(at_ds0) {}

bool RowModel::Evaluate(const std::string& list, const std::vector<ModelPoint>& points, std::vector<double>& forces,
                        std::string& error) {
    // The session's list may hold entries from before this call, so only those beyond this count
    // belong to the new instance; the first of them is reported.
    const std::size_t unresolved = session_.unresolved().size();
    ElementInstance element(session_, "fit", list);
    if (!element.Create(error) || !element.Initialise(error)) return false;
    if (session_.unresolved().size() > unresolved) {
        const UnresolvedReference& bad = session_.unresolved()[unresolved];
        error = "parameter " + bad.parameter + " holds '" + bad.text + "', which the element does not read as a number";
        return false;
    }
    // Looked up with the first instance and reused for later ones. The flag is set last, so a
    // missing output is looked up again, and reported again, on the next call.
    if (!indices_read_) {
        const char* names[4] = {"DSBKLU", "DSBKLL", "DSSTPU", "DSSTPL"};
        for (int i = 0; i < 4; ++i) limit_indices_[i] = element.OutputIndex(names[i]);
        if (quantity_ != ForceQuantity::DF) {
            output_index_ = element.OutputIndex(QuantityName(quantity_));
            if (output_index_ <= 0) {
                error = std::string("the element has no output ") + QuantityName(quantity_);
                return false;
            }
        }
        indices_read_ = true;
    }
    // The range limits in force, in increasing order.
    std::vector<double> limits;
    // The values are read anew for each list, since the limits may be among the parameters being
    // varied. An output that is absent, fails or is not finite adds no limit.
    for (int index : limit_indices_) {
        double value = 0.0;
        if (index > 0 && element.OutputValue(index, value) && std::isfinite(value)) {
            limits.push_back(value);
        }
    }
    std::sort(limits.begin(), limits.end());
    limits.erase(std::unique(limits.begin(), limits.end()), limits.end());

    // Slot 4 is a DS slot, as in the values that Visit sets.
    const double ds0 = element.initial_values()[4];
    std::vector<std::size_t> order(points.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    auto ds_of = [&](std::size_t i) { return at_ds0_ ? ds0 : points[i].ds; };
    // Only indices are sorted. With DS0 = 0 and rows at 2, -1, 1, -3 the order is 3, 1, 2, 0, and
    // the path runs -1, -3, back to 0, then 1, 2.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ds_of(a) < ds_of(b); });
    // Rows exactly at DS0 go to the upward part. With at_ds0_ every row does, and the walker never
    // has to move.
    const auto split = std::partition_point(order.begin(), order.end(), [&](std::size_t i) { return ds_of(i) < ds0; });

    // Results are stored by row index, which restores the caller's order whatever the path.
    forces.assign(points.size(), 0.0);
    Walker walker(element, quantity_, output_index_, calls_);
    walker.set_position(ds0);
    double ignored = 0.0;
    if (!walker.Visit(ds0, 0.0, ignored, error)) return false;
    // Down from DS0 through the rows below it, back, and up through the rest.
    for (auto it = std::make_reverse_iterator(split); it != order.rend(); ++it) {
        const double ds = ds_of(*it);
        if (!walker.MoveTo(ds, limits, error) || !walker.Visit(ds, points[*it].dv, forces[*it], error)) return false;
    }
    // False when no row lay below DS0; the exact comparison holds because the walker stores the
    // same double it was given.
    if (walker.position() != ds0) {
        if (!walker.MoveTo(ds0, limits, error) || !walker.Visit(ds0, 0.0, ignored, error)) return false;
    }
    for (auto it = split; it != order.end(); ++it) {
        const double ds = ds_of(*it);
        if (!walker.MoveTo(ds, limits, error) || !walker.Visit(ds, points[*it].dv, forces[*it], error)) return false;
    }
    return true;
}

}  // namespace tevrak_host::fit
