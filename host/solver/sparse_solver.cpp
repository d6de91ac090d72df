/*
 * Solves square sparse linear systems whose pattern stays fixed while the values change. A pattern
 * is built from (row, column) positions, Analyse takes it and discards all earlier factors, Factor
 * takes one value per slot of that pattern, and Solve then overwrites a right-hand side with the
 * solution. Each row is scaled by its largest entry before factorising, so Factor, Diagnose and
 * Solve share the same row scales. Systems up to kDenseLimit unknowns go through a dense LU,
 * larger ones through SparseLU. When Factor returns false, the failure names a column or row of
 * the unpermuted matrix.
 */
#include "solver/sparse_solver.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

#include <Eigen/LU>
#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

namespace tevrak_host {

namespace {

using Matrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

// SparseLU with what the solver needs of its state: whether the last factorisation
// succeeded (a failure to allocate its working memory does not reach info()), why not,
// and the diagonal of U (kept in the supernodes of L).
class PivotedLu : public Eigen::SparseLU<Matrix, Eigen::COLAMDOrdering<int>> {
public:
    // Panels of 4 columns instead of 16: the network's matrices have a few entries per
    // column, and the panel's dense work arrays (panel width x unknowns) then cost more
    // in cache than the wider panels save (10 % to 20 % per step for chains of 1,000 to
    // 10,000 nodes, tevrak_bench_network).
    PivotedLu() { m_perfv.panel_size = 4; }
    // The error text and status are reset first because the queries below search the text: a
    // message left from an earlier failure would otherwise be read as belonging to this
    // factorisation.
    bool Factorise(const Matrix& matrix) {
        m_lastError.clear();
        m_info = Eigen::Success;
        factorize(matrix);
        return m_factorizationIsOk && m_info == Eigen::Success;
    }
    bool OutOfMemory() const { return m_lastError.find("MEMORY") != std::string::npos; }
    // The pivot position (column of the permuted matrix) reported as exactly zero, or -1.
    long ZeroPivotPosition() const {
        const std::size_t at = m_lastError.find("ZERO COLUMN AT ");
        if (at == std::string::npos) return -1;
        // The text counts columns from 1, and 15 is the length of the searched phrase: "ZERO
        // COLUMN AT 7" gives position 6.
        return std::strtol(m_lastError.c_str() + at + 15, nullptr, 10) - 1;
    }
    // |U(j, j)| at pivot position j.
    double Pivot(Eigen::Index j) const {
        for (SCMatrix::InnerIterator it(m_Lstore, j); it; ++it) {
            if (it.row() == j) return std::fabs(it.value());
        }
        // A diagonal that is not stored counts as zero, which Factor's threshold test then
        // rejects.
        return 0.0;
    }
};

}  // namespace

struct SparseSolver::Factors {
    // Indices are fixed by Analyse; the values are the row-scaled ones of the latest
    // factorisation.
    Matrix matrix;
    PivotedLu lu;
    Eigen::MatrixXd dense;  // small systems
    Eigen::PartialPivLU<Eigen::MatrixXd> dense_lu;
    // The scaled right-hand side, kept between solves so that its storage is reused.
    Eigen::VectorXd work;
};

// Binary search within one column, so the rows of each column must be ascending, as FromPositions
// leaves them. The result is also the index of the entry in the values given to Factor.
std::size_t SparsePattern::Slot(std::size_t r, std::size_t c) const {
    if (c >= size) return kNoSlot;
    const auto first = row.begin() + start[c];
    const auto last = row.begin() + start[c + 1];
    const auto it = std::lower_bound(first, last, static_cast<int>(r));
    if (it == last || *it != static_cast<int>(r)) return kNoSlot;
    return static_cast<std::size_t>(it - row.begin());
}

SparsePattern SparsePattern::FromPositions(std::size_t size, std::vector<std::pair<int, int>> positions) {
    // Sorted by column, then row.
    std::sort(positions.begin(), positions.end(), [](const std::pair<int, int>& a, const std::pair<int, int>& b) {
        return a.second != b.second ? a.second < b.second : a.first < b.first;
    });
    // Duplicates are adjacent after the sort; a position named several times gets one slot, so its
    // contributions have to be summed by whoever fills the values.
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    SparsePattern p;
    p.size = size;
    p.start.assign(size + 1, 0);
    p.row.reserve(positions.size());
    for (const std::pair<int, int>& rc : positions) {
        // Counts column c at index c + 1, so that the running sum below turns counts into starts.
        // For size 2 and positions (0,0), (1,0), (1,1) the counts 0, 2, 1 become 0, 2, 3. Columns
        // must be below size.
        ++p.start[static_cast<std::size_t>(rc.second) + 1];
        p.row.push_back(rc.first);
    }
    for (std::size_t c = 0; c < size; ++c) p.start[c + 1] += p.start[c];
    return p;
}

// Defined here, where Factors is a complete type, since destroying the factors needs its
// definition.
SparseSolver::SparseSolver() = default;
SparseSolver::~SparseSolver() = default;

void SparseSolver::Analyse(const SparsePattern& pattern) {
    pattern_ = pattern;
    factors_ = std::make_unique<Factors>();
    const int n = static_cast<int>(pattern.size);
    Matrix& m = factors_->matrix;
    m.resize(n, n);
    m.resizeNonZeros(static_cast<Eigen::Index>(pattern.entries()));
    std::copy(pattern.start.begin(), pattern.start.end(), m.outerIndexPtr());
    std::copy(pattern.row.begin(), pattern.row.end(), m.innerIndexPtr());
    // Placeholder values: the ordering depends on the positions alone, and Factor overwrites them.
    std::fill(m.valuePtr(), m.valuePtr() + pattern.entries(), 1.0);
    factors_->lu.analyzePattern(m);
    factored_.clear();
    row_scale_.assign(pattern.size, 0.0);
    valid_ = false;
    failure_ = SingularPlace{};
    factorisations_ = 0;
    reuses_ = 0;
}

bool SparseSolver::Factor(const std::vector<double>& values) {
    // Identical values keep the existing factors. After a failed attempt valid_ is false, so the
    // same values are tried again rather than taken as factored.
    if (valid_ && values == factored_) {
        ++reuses_;
        return true;
    }
    valid_ = false;
    failure_ = SingularPlace{};
    const std::size_t n = pattern_.size;
    // Values that are not finite, then a column or a row without a non-zero entry.
    std::vector<double> row_max(n, 0.0);
    for (std::size_t c = 0; c < n; ++c) {
        bool any = false;
        for (int k = pattern_.start[c]; k < pattern_.start[c + 1]; ++k) {
            const double v = values[static_cast<std::size_t>(k)];
            // Checked before the maximum is taken, because fmax ignores a NaN and would hide it.
            if (!std::isfinite(v)) {
                failure_ = SingularPlace{SingularPlace::Kind::NotFinite, c};
                return false;
            }
            const std::size_t r = static_cast<std::size_t>(pattern_.row[static_cast<std::size_t>(k)]);
            row_max[r] = std::fmax(row_max[r], std::fabs(v));
            any = any || v != 0.0;
        }
        if (!any) {
            failure_ = SingularPlace{SingularPlace::Kind::EmptyColumn, c};
            return false;
        }
    }
    for (std::size_t r = 0; r < n; ++r) {
        if (row_max[r] == 0.0) {
            failure_ = SingularPlace{SingularPlace::Kind::EmptyRow, r};
            return false;
        }
        // Brings the largest magnitude in each row to 1, which lets one threshold judge pivots
        // whatever the units of the rows. A row of 2e6 and -4e6 gets the scale 2.5e-7 and becomes
        // 0.5 and -1.
        row_scale_[r] = 1.0 / row_max[r];
    }
    Matrix& m = factors_->matrix;
    double* scaled = m.valuePtr();
    for (std::size_t k = 0; k < pattern_.entries(); ++k) {
        scaled[k] = values[k] * row_scale_[static_cast<std::size_t>(pattern_.row[k])];
    }
    ++factorisations_;
    if (n <= kDenseLimit) {
        // A handful of unknowns: the dense LU of the same scaled matrix is quicker.
        Eigen::MatrixXd& dense = factors_->dense;
        dense.setZero(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
        for (std::size_t c = 0; c < n; ++c) {
            for (int k = pattern_.start[c]; k < pattern_.start[c + 1]; ++k) {
                dense(pattern_.row[static_cast<std::size_t>(k)], static_cast<Eigen::Index>(c)) = scaled[k];
            }
        }
        factors_->dense_lu.compute(dense);
        const Eigen::VectorXd pivots = factors_->dense_lu.matrixLU().diagonal().cwiseAbs();
        for (std::size_t j = 0; j < n; ++j) {
            // Written as a negated comparison so that a NaN pivot is refused too.
            if (!(pivots(static_cast<Eigen::Index>(j)) > kSingularRatio)) {
                failure_ = Diagnose(values, j);
                return false;
            }
        }
        factored_ = values;
        valid_ = true;
        return true;
    }
    PivotedLu& lu = factors_->lu;
    if (!lu.Factorise(m)) {
        // Lack of memory says nothing about the matrix, so it is thrown instead of reported as a
        // singular place. valid_ is already false, so no stale factors are taken for current ones.
        if (lu.OutOfMemory()) throw std::bad_alloc();
        failure_ = Diagnose(values, static_cast<std::size_t>(std::max(0L, lu.ZeroPivotPosition())));
        return false;
    }
    for (std::size_t j = 0; j < n; ++j) {
        const double pivot = lu.Pivot(static_cast<Eigen::Index>(j));
        if (!(pivot > kSingularRatio)) {
            failure_ = Diagnose(values, j);
            return false;
        }
    }
    factored_ = values;
    valid_ = true;
    return true;
}

// Relies on row_scale_ being filled for these values, so Factor calls it only after the scaling.
// The null vector is tried first; the failed pivot position serves when the system is too large
// for a dense copy or the full-pivoting LU finds full rank.
SingularPlace SparseSolver::Diagnose(const std::vector<double>& values, std::size_t failed_position) const {
    const std::size_t n = pattern_.size;
    if (n <= kDenseDiagnosisLimit) {
        // A null vector of the row-scaled matrix: its largest component is the unknown
        // the equations leave undetermined (the first of equal ones).
        Eigen::MatrixXd dense = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
        for (std::size_t c = 0; c < n; ++c) {
            for (int k = pattern_.start[c]; k < pattern_.start[c + 1]; ++k) {
                const std::size_t r = static_cast<std::size_t>(pattern_.row[static_cast<std::size_t>(k)]);
                dense(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) =
                    values[static_cast<std::size_t>(k)] * row_scale_[r];
            }
        }
        Eigen::FullPivLU<Eigen::MatrixXd> lu(dense);
        lu.setThreshold(kSingularRatio);
        if (lu.rank() < static_cast<Eigen::Index>(n)) {
            const Eigen::VectorXd null = lu.kernel().col(0);
            const double largest = null.cwiseAbs().maxCoeff();
            for (Eigen::Index i = 0; i < null.size(); ++i) {
                // The tolerance lets components that differ only by rounding count as equal, so
                // the lowest index wins: for (0.2, -1, 0.9999999) the result is 1.
                if (std::fabs(null(i)) >= (1.0 - 1e-6) * largest) {
                    return SingularPlace{SingularPlace::Kind::Dependent, static_cast<std::size_t>(i)};
                }
            }
        }
    }
    // The column that sits at the failed pivot position.
    const Eigen::VectorXi& order = factors_->lu.colsPermutation().indices();
    for (Eigen::Index i = 0; i < order.size(); ++i) {
        if (static_cast<std::size_t>(order(i)) == failed_position) {
            return SingularPlace{SingularPlace::Kind::Dependent, static_cast<std::size_t>(i)};
        }
    }
    return SingularPlace{SingularPlace::Kind::Dependent, std::min(failed_position, n == 0 ? 0 : n - 1)};
}

std::size_t SparseSolver::factor_entries() const {
    if (!factors_ || factorisations_ == 0) return 0;
    return static_cast<std::size_t>(factors_->lu.nnzL() + factors_->lu.nnzU());
}

// Needs a preceding Factor that returned true, and b with one entry per unknown. The matrix was
// factored with scaled rows, so b takes the same scales; columns are unscaled, so x needs no
// correction. For 2x = 4 the scale 0.5 gives x = 2 directly.
void SparseSolver::Solve(std::vector<double>& b) {
    Factors& f = *factors_;
    const Eigen::Index n = static_cast<Eigen::Index>(b.size());
    f.work.resize(n);
    for (Eigen::Index i = 0; i < n; ++i) f.work(i) = b[static_cast<std::size_t>(i)] * row_scale_[static_cast<std::size_t>(i)];
    // The size test has to match the one in Factor, since only the chosen kind of LU was computed
    // there.
    const Eigen::VectorXd x = pattern_.size <= kDenseLimit ? Eigen::VectorXd(f.dense_lu.solve(f.work)) : Eigen::VectorXd(f.lu.solve(f.work));
    for (Eigen::Index i = 0; i < n; ++i) b[static_cast<std::size_t>(i)] = x(i);
}

}  // namespace tevrak_host
