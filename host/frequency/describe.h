// The element's describing function: one instance driven alone through evaluate and
// accept step along DS = offset + A·sin(2πFt), DV = dDS/dt, as a simulation would drive
// it (a refused step retried with the requested one, so every range limit is met within
// the smallest step), after a quasi-static approach from DS0 to the offset. The force's
// first harmonic over the second period, F ≈ k·(DS − offset) + c·DV, gives the
// equivalent stiffness k (in phase with DS) and damping c (in quadrature) at each
// amplitude A.
#ifndef TEVRAK_HOST_FREQUENCY_DESCRIBE_H
#define TEVRAK_HOST_FREQUENCY_DESCRIBE_H

#include <string>
#include <vector>

#include "session/plugin_session.h"

namespace tevrak_host::frequency {

struct DescribeSettings {
    std::vector<double> amplitudes;  // [m]
    double frequency = 1.0;          // [Hz]
    bool offset_given = false;
    double offset = 0.0;             // [m]; default DS0
    int steps_per_period = 2000;
};

struct DescribePoint {
    double amplitude = 0.0;  // [m]
    double stiffness = 0.0;  // [N/m]
    double damping = 0.0;    // [Ns/m]
    long step_requests = 0;
};

struct DescribeResult {
    double offset = 0.0;     // [m]
    std::vector<DescribePoint> points;
    // The range limits in force [m] (outputs DSBKLU, DSBKLL, DSSTPU, DSSTPL).
    double dsbklu = 0.0, dsbkll = 0.0, dsstpu = 0.0, dsstpl = 0.0;
};

// Drives a fresh instance named `name` with `list` per amplitude; the session's tables
// answer references (taken at t = 0).
bool Describe(PluginSession& session, const std::string& name, const std::string& list,
              const DescribeSettings& settings, DescribeResult& result, std::string& error);

// amplitude [m], stiffness [N/m], damping [Ns/m].
std::string DescribeCsv(const DescribeResult& result);

}  // namespace tevrak_host::frequency

#endif
