// One instance driven alone through evaluate and accept step, quasi-statically: the
// position difference DS moved at DV = 0, or the velocity difference DV moved at the DS
// reached, in steps of pseudo-time so that the element's range tracking follows. A
// refused step is retried with the requested (else half) step, as in a simulation, so
// every range limit is met within the smallest step; every attempt counts against a
// budget of evaluations, so a walk ends. The sweeps of the force curves and the stored
// energy at the start of a simulation both walk this way.
#ifndef TEVRAK_HOST_SESSION_ALONE_WALK_H
#define TEVRAK_HOST_SESSION_ALONE_WALK_H

#include <functional>
#include <string>
#include <vector>

#include "session/element_instance.h"
#include "session/plugin_session.h"

namespace tevrak_host {

enum class WalkAxis { DS, DV };

class AloneWalk {
public:
    // The instance `name` with `list`; referenced signals taken at `at_time`.
    AloneWalk(PluginSession& session, const std::string& name, const std::string& list, double at_time, long budget)
        : session_(session), element_(session, name, list), at_time_(at_time), budget_(budget) {}

    // Create and initialise (StartAlone); the walk starts at the element's DS0.
    bool Start(std::string& error);

    double ds0() const { return ds0_; }
    double Position(WalkAxis axis) const { return axis == WalkAxis::DS ? ds_ : dv_; }
    // An output of the last accepted evaluation (0 when the element has none of that name).
    double Output(const char* output);
    ElementInstance& element() { return element_; }
    const ElementInstance& element() const { return element_; }

    // From the current position to `to`; `accepted` (when set) is called after every
    // accepted step, the element's outputs then those of the new position. `requests`
    // counts the refused steps.
    bool MoveTo(WalkAxis axis, double to, long& requests, std::string& error,
                const std::function<void()>& accepted = {});

private:
    PluginSession& session_;
    ElementInstance element_;
    double at_time_;
    long budget_;
    double ds0_ = 0.0;
    double ds_ = 0.0;
    double dv_ = 0.0;
    double time_ = 0.0;
    double force_ = 0.0;
};

// The energy the element's spring holds at DS = `ds` [J], counted from DS = 0: the
// integral of FSTF dDS at DV = 0 from 0 to `ds`, walked with a fresh instance of `list`
// (signals taken at `at_time`) from 0 towards `ds`. Composite five-point Gauss-Legendre,
// split at the range limits in force (DSBKLU, DSBKLL, DSSTPU, DSSTPL) where the force has
// its kinks; 0 at once for `ds` = 0. The instance's messages are dropped. False (and
// `energy` 0) when the instance cannot be started or walked.
bool StoredSpringEnergy(PluginSession& session, const std::string& name, const std::string& list, double at_time,
                        double ds, double& energy, std::string& error);

}  // namespace tevrak_host

#endif
