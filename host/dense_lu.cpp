/*
 * Solves dense linear systems in two steps. FactorLu overwrites the matrix with its triangular
 * factors and records the row swaps; SolveLu applies those swaps to a right-hand side and
 * substitutes forwards and backwards, so one factorisation serves several right-hand sides.
 * SolveLu divides by the pivots without testing them and needs a factorisation that returned true.
 */
#include "dense_lu.h"

#include <cmath>
#include <utility>

namespace tevrak_host {

namespace {
constexpr double kSingularRatio = 1e-13;  // pivot below this fraction of its row's scale
}

bool FactorLu(DenseMatrix& m, std::vector<std::size_t>& pivots, std::size_t& bad_row) {
    const std::size_t n = m.n;
    pivots.resize(n);
    std::vector<double> row_scale(n, 0.0);
    std::vector<std::size_t> original(n);
    for (std::size_t i = 0; i < n; ++i) {
        original[i] = i;
        for (std::size_t j = 0; j < n; ++j) row_scale[i] = std::fmax(row_scale[i], std::fabs(m.At(i, j)));
    }
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t best = k;
        double best_value = -1.0;
        for (std::size_t i = k; i < n; ++i) {
            // Candidates are weighed against their own row: 10 in a row with the largest entry 1e6
            // counts as 1e-5 and loses to 0.5 in a row of scale 1.
            const double scale = row_scale[original[i]];
            const double value = scale > 0.0 ? std::fabs(m.At(i, k)) / scale : 0.0;
            if (value > best_value) {
                best_value = value;
                best = i;
            }
        }
        pivots[k] = best;
        if (best != k) {
            // Whole rows are swapped, stored factors included, so SolveLu can apply the swaps in
            // one pass before substituting.
            for (std::size_t j = 0; j < n; ++j) std::swap(m.At(k, j), m.At(best, j));
            std::swap(original[k], original[best]);
        }
        const double pivot = m.At(k, k);
        // A column of NaN leaves best_value at -1 and fails here too.
        if (!std::isfinite(pivot) || !(best_value > kSingularRatio)) {
            bad_row = original[k];
            return false;
        }
        for (std::size_t i = k + 1; i < n; ++i) {
            const double factor = m.At(i, k) / pivot;
            // The factor takes the place of the eliminated entry; the ones on L's diagonal are
            // implied.
            m.At(i, k) = factor;
            if (factor == 0.0) continue;
            for (std::size_t j = k + 1; j < n; ++j) m.At(i, j) -= factor * m.At(k, j);
        }
    }
    return true;
}

void SolveLu(const DenseMatrix& lu, const std::vector<std::size_t>& pivots, std::vector<double>& b) {
    const std::size_t n = lu.n;
    for (std::size_t k = 0; k < n; ++k) {
        if (pivots[k] != k) std::swap(b[k], b[pivots[k]]);
    }
    for (std::size_t i = 0; i < n; ++i) {
        double sum = b[i];
        for (std::size_t j = 0; j < i; ++j) sum -= lu.At(i, j) * b[j];
        b[i] = sum;
    }
    // Testing before the decrement lets the unsigned index reach 0 without wrapping.
    for (std::size_t i = n; i-- > 0;) {
        double sum = b[i];
        for (std::size_t j = i + 1; j < n; ++j) sum -= lu.At(i, j) * b[j];
        b[i] = sum / lu.At(i, i);
    }
}

}  // namespace tevrak_host
