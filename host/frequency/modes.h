// The natural frequencies, damping ratios and mode shapes of a linear model. The
// undamped problem K φ = ω² M φ is solved as a generalised symmetric eigenproblem
// (Eigen); a free node without mass is condensed out first (it follows the others
// statically, u_s = −K_ss⁻¹ K_sm u_m, exact for the undamped modes). A mode whose ω² is
// zero to rounding is a rigid-body mode, of frequency 0. The damping ratio of a mode is
// its modal damping φᵀCφ / (2 ω φᵀMφ): exact where the damping is proportional to mass
// and stiffness, the usual estimate of light damping otherwise.
#ifndef TEVRAK_HOST_FREQUENCY_MODES_H
#define TEVRAK_HOST_FREQUENCY_MODES_H

#include <string>
#include <vector>

#include "frequency/linear_model.h"

namespace tevrak_host::frequency {

struct Mode {
    double frequency = 0.0;      // [Hz], the undamped natural frequency; 0 for a rigid-body mode
    double damping_ratio = 0.0;  // NaN for a rigid-body mode
    bool rigid = false;
    bool unstable = false;       // ω² < 0: a negative stiffness at the point
    std::vector<double> shape;   // per degree of freedom, the largest component +1
    double decay = 0.0;          // [1/s] the rate its slowest part decays at (a rigid-body
                                 // mode: its velocity, by the modal damping over the modal mass)
};

bool ComputeModes(const LinearModel& model, std::vector<Mode>& modes, std::string& error);

// mode, frequency [Hz], damping ratio, then one column per free node.
std::string ModesCsv(const LinearModel& model, const std::vector<Mode>& modes);

}  // namespace tevrak_host::frequency

#endif
