/*
 * Both sets of weights come from direct products over the points, with no table prepared or
 * stored, so the times may be unevenly spaced but must differ pairwise.
 */
#include "solver/lagrange.h"

namespace tevrak_host {

void LagrangeWeights(const double* times, std::size_t count, double t, double* weights, double* derivative) {
    for (std::size_t i = 0; i < count; ++i) {
        double w = 1.0;
        for (std::size_t j = 0; j < count; ++j) {
            if (j != i) w *= (t - times[j]) / (times[i] - times[j]);
        }
        weights[i] = w;
        if (derivative == nullptr) continue;
        // d/dt of the product: one factor differentiated at a time, the others kept.
        double d = 0.0;
        for (std::size_t k = 0; k < count; ++k) {
            if (k == i) continue;
            // Factor k gives its slope; leaving it out avoids dividing by t - times[k], so t may
            // be a point.
            double term = 1.0 / (times[i] - times[k]);
            for (std::size_t j = 0; j < count; ++j) {
                if (j != i && j != k) term *= (t - times[j]) / (times[i] - times[j]);
            }
            d += term;
        }
        derivative[i] = d;
    }
}

}  // namespace tevrak_host
