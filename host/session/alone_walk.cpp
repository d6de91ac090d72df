#include "session/alone_walk.h"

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

}  // namespace tevrak_host
