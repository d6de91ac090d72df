#include "session/alone_walk.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "io/number_text.h"

namespace tevrak_host {

namespace {

constexpr double kStep = 1e-3;          // pseudo-time per move [s]
constexpr double kSmallestStep = 1e-9;  // hmin: a limit is met within 1e-6 of a move
constexpr int kAttemptsPerStep = 100;   // halvings from kStep reach kSmallestStep in 20

}  // namespace

bool AloneWalk::Start(std::string& error) {
    if (!StartAlone(session_, element_, at_time_, error)) return false;
    ds_ = element_.initial_values()[4];
    ds0_ = ds_;
    return true;
}

double AloneWalk::Output(const char* output) {
    double value = 0.0;
    const int index = element_.OutputIndex(output);
    if (index > 0) element_.OutputValue(index, value);
    return value;
}

bool AloneWalk::MoveTo(WalkAxis axis, double to, long& requests, std::string& error,
                       const std::function<void()>& accepted_step) {
    double& position = axis == WalkAxis::DS ? ds_ : dv_;
    while (position != to) {
        double step = kStep;
        bool accepted = false;
        for (int attempt = 0; attempt < kAttemptsPerStep && !accepted; ++attempt) {
            if (--budget_ < 0) {
                error = "the element kept refusing steps near " + std::string(axis == WalkAxis::DS ? "DS" : "DV") +
                        " = " + ShortNumberText(position) + ": the walk stops after its budget of evaluations";
                return false;
            }
            double next = step == kStep ? to : position + (to - position) * (step / kStep);
            // A part of the way too small to be represented: the whole of it.
            if (next == position) next = to;
            std::array<double, kElementVariables> values{};
            std::array<double, kElementVariables> rates{};
            if (axis == WalkAxis::DV) {
                values = {next, 0.0, next, force_, ds_, ds_};
                rates[0] = (next - dv_) / step;
            } else {
                values = {dv_, 0.0, dv_, force_, next, next};
                rates[4] = (next - ds_) / step;
                rates[5] = rates[4];
            }
            element_.SetVariables(values, rates);
            const EvaluateResult r = element_.Evaluate(time_ + step, step, 1.0, 0.0, kSmallestStep);
            if (r.result != UDM_OK) {
                error = "evaluate returned " + std::to_string(r.result);
                return false;
            }
            if (r.step_request) {
                ++requests;
                step = std::fmax(r.requested_step < step ? r.requested_step : 0.5 * step, kSmallestStep);
                continue;
            }
            if (element_.AcceptStep() != UDM_OK) {
                error = "accept step failed";
                return false;
            }
            time_ += step;
            position = next;
            accepted = true;
            force_ = Output("DF");
            if (accepted_step) accepted_step();
        }
        if (!accepted) {
            error = "the element kept refusing the step at " + ShortNumberText(position);
            return false;
        }
    }
    return true;
}

bool StoredSpringEnergy(PluginSession& session, const std::string& name, const std::string& list, double at_time,
                        double ds, double& energy, std::string& error) {
    energy = 0.0;
    if (ds == 0.0) return true;
    if (!std::isfinite(ds)) {
        error = "DS at the start is not a finite number";
        return false;
    }
    // Five-point Gauss-Legendre on each of kPieces equal pieces of every stretch between
    // kinks: exact for a polynomial force of degree 9, and a force that is smooth between
    // the limits converges fast; a kink the host does not know of (a characteristic's
    // breakpoint) costs the accuracy of the trapezoid on one piece.
    constexpr int kPieces = 32;
    static const std::array<double, 5> kNodes = {-0.9061798459386640, -0.5384693101056831, 0.0, 0.5384693101056831,
                                                 0.9061798459386640};
    static const std::array<double, 5> kWeights = {0.2369268850561891, 0.4786286704993665, 0.5688888888888889,
                                                   0.4786286704993665, 0.2369268850561891};
    // The walk is the host's own inquiry: what its instance says is not the run's.
    struct Hold {
        PluginSession& session;
        bool before;
        explicit Hold(PluginSession& s) : session(s), before(s.messages_held()) { s.set_messages_held(true); }
        ~Hold() { session.set_messages_held(before); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
    } hold(session);
    std::vector<double> cuts = {0.0, ds};
    // Budget: the way to DS = 0, and each point with room for a limit's crossing.
    const long points = static_cast<long>(kNodes.size()) * kPieces * 5;
    AloneWalk walk(session, name, list, at_time, 100L * (points + 1));
    if (!walk.Start(error)) return false;
    for (const char* limit : {"DSBKLU", "DSBKLL", "DSSTPU", "DSSTPL"}) {
        const double at = walk.Output(limit);
        if (std::isfinite(at) && at != 0.0 && (ds > 0.0 ? at > 0.0 && at < ds : at < 0.0 && at > ds)) {
            cuts.push_back(at);
        }
    }
    // In the direction of the walk, from 0 out to `ds`.
    std::sort(cuts.begin(), cuts.end(), [&](double a, double b) { return ds > 0.0 ? a < b : a > b; });
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    long requests = 0;
    if (!walk.MoveTo(WalkAxis::DS, 0.0, requests, error)) return false;
    double sum = 0.0;
    for (std::size_t s = 0; s + 1 < cuts.size(); ++s) {
        const double width = (cuts[s + 1] - cuts[s]) / kPieces;
        for (int k = 0; k < kPieces; ++k) {
            const double from = cuts[s] + width * k;
            double piece = 0.0;
            for (std::size_t i = 0; i < kNodes.size(); ++i) {
                // Ascending nodes go along the walk whatever the sign of the width.
                if (!walk.MoveTo(WalkAxis::DS, from + 0.5 * width * (1.0 + kNodes[i]), requests, error)) return false;
                piece += kWeights[i] * walk.Output("FSTF");
            }
            sum += 0.5 * width * piece;
        }
    }
    if (!std::isfinite(sum)) {
        error = "the spring force along the way to DS at the start is not finite";
        return false;
    }
    energy = sum;
    return true;
}

}  // namespace tevrak_host
