// The linear systems of the network's Newton iterations: a sparse LU factorisation
// (Eigen's supernodal SparseLU, COLAMD column ordering) of square matrices that share one
// pattern, fixed when the network is built. The pattern is analysed once; each new set
// of values is factorised numerically, and the factors are kept while the values stay
// the same (the usual case within a step attempt, whose matrix only changes with the
// step size or with the element's stamps). Systems of up to kDenseLimit unknowns go
// through Eigen's dense LU of the same scaled matrix instead, which is quicker there.
//
// Each row is scaled to a largest entry of 1 before the factorisation, so that partial
// pivoting compares rows of different units like with like; a pivot below 1e-13 of its
// row's scale (or not finite) makes the matrix singular. After a failure the solver names
// one unknown (column) or equation (row) to blame, as cheaply as the size allows: a row
// or a column without a usable entry first; then, for systems of up to
// kDenseDiagnosisLimit unknowns, the largest component of a null vector of the dense
// matrix (rank-revealing LU); beyond that the column of the failed pivot.
#ifndef TEVRAK_HOST_SOLVER_SPARSE_SOLVER_H
#define TEVRAK_HOST_SOLVER_SPARSE_SOLVER_H

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace tevrak_host {

// A square pattern in compressed columns: column c holds the rows row[start[c]] ..
// row[start[c + 1] - 1], increasing. A slot is an index into `row` (and into the values).
struct SparsePattern {
    std::size_t size = 0;
    std::vector<int> start;  // size + 1
    std::vector<int> row;

    static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);

    std::size_t entries() const { return row.size(); }
    // The slot of (r, c), or kNoSlot when the pattern has no such entry.
    std::size_t Slot(std::size_t r, std::size_t c) const;
    // The pattern of these (row, column) positions (repeats allowed) in a size x size matrix.
    static SparsePattern FromPositions(std::size_t size, std::vector<std::pair<int, int>> positions);
};

// Why a matrix could not be factorised, and where.
struct SingularPlace {
    enum class Kind { None, EmptyColumn, EmptyRow, Dependent, NotFinite };
    Kind kind = Kind::None;
    std::size_t index = 0;  // the unknown (column), or for EmptyRow the equation (row)
};

class SparseSolver {
public:
    static constexpr std::size_t kDenseDiagnosisLimit = 1000;
    static constexpr std::size_t kDenseLimit = 32;
    static constexpr double kSingularRatio = 1e-13;

    SparseSolver();
    ~SparseSolver();
    SparseSolver(const SparseSolver&) = delete;
    SparseSolver& operator=(const SparseSolver&) = delete;

    // Takes the pattern and orders its columns for little fill-in.
    void Analyse(const SparsePattern& pattern);
    const SparsePattern& pattern() const { return pattern_; }

    // Factorises the matrix with these values (slot order). When they equal those of the
    // last successful factorisation, the factors are kept. False when the matrix is
    // singular or holds a value that is not finite; failure() then says where. Throws
    // std::bad_alloc when the factors do not fit into memory.
    bool Factor(const std::vector<double>& values);
    const SingularPlace& failure() const { return failure_; }
    // Factorisations done and kept since Analyse.
    long factorisations() const { return factorisations_; }
    long reuses() const { return reuses_; }
    // Entries of the factors L and U of the last factorisation.
    std::size_t factor_entries() const;

    // b <- J^-1 b with the factors of the last successful Factor.
    void Solve(std::vector<double>& b);

private:
    struct Factors;
    SingularPlace Diagnose(const std::vector<double>& values, std::size_t failed_position) const;

    SparsePattern pattern_;
    std::unique_ptr<Factors> factors_;
    std::vector<double> factored_;   // the values of the factors in hand
    std::vector<double> row_scale_;  // 1 / largest |entry| of each row
    bool valid_ = false;
    SingularPlace failure_;
    long factorisations_ = 0;
    long reuses_ = 0;
};

}  // namespace tevrak_host

#endif
