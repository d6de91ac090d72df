/*
 * Turns a linear model's mass, damping and stiffness matrices into a list of undamped modes, and
 * writes such a list as CSV. ComputeModes first removes the massless nodes, solves the smaller
 * eigenproblem on the rest, then expands each eigenvector to all free nodes through the same
 * matrix that did the reduction. The solver returns its eigenvalues in increasing order, so the
 * modes come out with the lowest ω² first, and ModesCsv numbers them in that order.
 */
#include "frequency/modes.h"
#include "frequency/range.h"

#include <cmath>

#include <Eigen/Eigenvalues>

#include "io/number_text.h"

namespace tevrak_host::frequency {

bool ComputeModes(const LinearModel& model, std::vector<Mode>& modes, std::string& error) {
    modes.clear();
    const long n = static_cast<long>(model.nodes.size());
    std::vector<long> massive, massless;
    // The solver needs a positive definite mass matrix, so a node with no mass on the diagonal
    // cannot stay in it. Masses 2, 0, 3 give massive {0, 2} and massless {1}.
    for (long k = 0; k < n; ++k) (model.mass(k, k) > 0.0 ? massive : massless).push_back(k);
    if (massive.empty()) {
        error = "no free node has a mass: the network has no modes";
        return false;
    }
    const long m = static_cast<long>(massive.size());
    const long s = static_cast<long>(massless.size());
    // The condensation u = T u_m: the massless nodes follow the others statically.
    Eigen::MatrixXd t = Eigen::MatrixXd::Zero(n, m);
    for (long i = 0; i < m; ++i) t(massive[static_cast<std::size_t>(i)], i) = 1.0;
    if (s > 0) {
        Eigen::MatrixXd kss(s, s), ksm(s, m);
        for (long i = 0; i < s; ++i) {
            for (long j = 0; j < s; ++j) kss(i, j) = model.stiffness(massless[std::size_t(i)], massless[std::size_t(j)]);
            for (long j = 0; j < m; ++j) ksm(i, j) = model.stiffness(massless[std::size_t(i)], massive[std::size_t(j)]);
        }
        Eigen::FullPivLU<Eigen::MatrixXd> lu(kss);
        lu.setThreshold(1e-12);
        // Checked before the solve, which would otherwise divide by a pivot that is only rounding.
        // The threshold is relative to the largest pivot.
        if (!lu.isInvertible()) {
            error = "a node without mass is held by no stiffness at this point (node '" +
                    model.names[static_cast<std::size_t>(massless.front())] +
                    "' or one beside it): its motion is not set by the others; give it a mass";
            return false;
        }
        // A massless node held by springs of 100 and 300 N/m has K_ss = 400 and K_sm = (−100,
        // −300), so it follows its neighbours with shares 0.25 and 0.75.
        const Eigen::MatrixXd follow = -lu.solve(ksm);
        for (long i = 0; i < s; ++i) t.row(massless[static_cast<std::size_t>(i)]) = follow.row(i);
    }
    const Eigen::MatrixXd k = t.transpose() * model.stiffness * t;
    const Eigen::MatrixXd mm = t.transpose() * model.mass * t;
    const Eigen::MatrixXd c = t.transpose() * model.damping * t;
    // Averaging with the transpose removes the rounding asymmetry of the triple product; the
    // solver reads only one triangle.
    Eigen::GeneralizedSelfAdjointEigenSolver<Eigen::MatrixXd> solver(0.5 * (k + k.transpose()), mm);
    if (solver.info() != Eigen::Success) {
        error = "the eigenvalue problem of the linearised network did not converge";
        return false;
    }
    const Eigen::VectorXd& omega2 = solver.eigenvalues();
    // ω² zero to rounding, against the stiffest mode of the network.
    const double scale = std::fmax(std::fabs(omega2.maxCoeff()), std::fabs(omega2.minCoeff()));
    for (long j = 0; j < m; ++j) {
        Mode mode;
        const Eigen::VectorXd phi_m = solver.eigenvectors().col(j);
        const Eigen::VectorXd phi = t * phi_m;
        const double w2 = omega2(j);
        // With a stiffest ω² of 1e6, anything within ±1e-3 counts as rigid. This is tested before
        // the sign, so a slightly negative rounding result is not called unstable.
        mode.rigid = std::fabs(w2) <= 1e-9 * scale || scale == 0.0;
        mode.unstable = !mode.rigid && w2 < 0.0;
        const double omega = mode.rigid || mode.unstable ? 0.0 : std::sqrt(w2);
        mode.frequency = omega / (2.0 * kPi);
        const double modal_mass = phi_m.dot(mm * phi_m);
        const double modal_damping = phi_m.dot(c * phi_m);
        mode.damping_ratio = omega > 0.0 ? modal_damping / (2.0 * omega * modal_mass) : std::nan("");
        if (omega > 0.0) {
            const double z = mode.damping_ratio;
            // Above critical damping the motion splits into two real decays and the slower one
            // counts: ω = 10 and z = 1.25 give 10·(1.25 − 0.75) = 5.
            mode.decay = z > 1.0 ? omega * (z - std::sqrt(z * z - 1.0)) : z * omega;
        } else {
            mode.decay = mode.unstable ? 0.0 : modal_damping / modal_mass;
        }
        long largest = 0;
        phi.cwiseAbs().maxCoeff(&largest);
        // The signed value, not its magnitude, so that the largest component becomes +1: (0.5, −2)
        // turns into (−0.25, 1).
        const double norm = phi(largest);
        for (long i = 0; i < n; ++i) {
            double v = phi(i) / norm;
            if (std::fabs(v) < 1e-12) v = 0.0;
            mode.shape.push_back(v);
        }
        modes.push_back(mode);
    }
    return true;
}

std::string ModesCsv(const LinearModel& model, const std::vector<Mode>& modes) {
    std::string out = "mode,frequency [Hz],damping ratio";
    for (const std::string& name : model.names) out += "," + name;
    out += "\n";
    for (std::size_t j = 0; j < modes.size(); ++j) {
        out += std::to_string(j + 1) + ",";
        AppendNumber(out, modes[j].frequency);
        out += ",";
        if (std::isnan(modes[j].damping_ratio)) {
            out += "NaN";
        } else {
            AppendNumber(out, modes[j].damping_ratio);
        }
        for (double v : modes[j].shape) {
            out += ",";
            AppendNumber(out, v);
        }
        out += "\n";
    }
    return out;
}

}  // namespace tevrak_host::frequency
