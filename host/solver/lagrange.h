// The Lagrange polynomial through a few points of time: its weights at a time, and the
// weights of its derivative. The integrator's solution between accepted points (dense
// output) and the host's other recorded quantities there are sums of these weights times
// the values at the points.
#ifndef TEVRAK_HOST_SOLVER_LAGRANGE_H
#define TEVRAK_HOST_SOLVER_LAGRANGE_H

#include <cstddef>

namespace tevrak_host {

// The largest number of points: the polynomial of BDF order 5 and its five past points.
inline constexpr std::size_t kLagrangePoints = 6;

// At time t, for the distinct times[0 .. count - 1] (1 <= count <= kLagrangePoints): the
// weight of each point's value in the polynomial, and (when `derivative` is not null) in
// its time derivative. At one of the times the weights are exactly 1 there and 0 elsewhere.
void LagrangeWeights(const double* times, std::size_t count, double t, double* weights, double* derivative);

}  // namespace tevrak_host

#endif
