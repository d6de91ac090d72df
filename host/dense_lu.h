// A small dense linear solver: LU factorisation with partial pivoting, for the network's
// Newton iterations (tens of unknowns).
#ifndef TEVRAK_HOST_DENSE_LU_H
#define TEVRAK_HOST_DENSE_LU_H

#include <cstddef>
#include <vector>

namespace tevrak_host {

// A square matrix in row-major order.
struct DenseMatrix {
    std::size_t n = 0;
    std::vector<double> a;

    void Resize(std::size_t size) {
        n = size;
        a.assign(size * size, 0.0);
    }
    void Clear() { a.assign(n * n, 0.0); }
    double& At(std::size_t row, std::size_t column) { return a[row * n + column]; }
    double At(std::size_t row, std::size_t column) const { return a[row * n + column]; }
};

// Factorises `m` in place. Returns false when a pivot is zero or not finite, or smaller
// than 1e-13 times the largest entry of its row in the original matrix; `bad_row` is
// then the row (of the original order) that had no usable pivot.
bool FactorLu(DenseMatrix& m, std::vector<std::size_t>& pivots, std::size_t& bad_row);

// Solves with the factors of FactorLu; `b` is overwritten by the solution.
void SolveLu(const DenseMatrix& lu, const std::vector<std::size_t>& pivots, std::vector<double>& b);

}  // namespace tevrak_host

#endif
