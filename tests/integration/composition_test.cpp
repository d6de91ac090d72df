// The force composition as a host meets it: for each backlash and second-step region the
// rigidity and friction outputs, the two stamped coefficients and the force sum on the
// right-hand side, after a path of evaluations that places DS in that region.
//
// Every evaluation runs at step == hmin, so a crossing of a range limit stands at once and
// the change checks of the law sums never ask for a smaller step; an accept follows each
// evaluation unless a move says otherwise. Parameters are read back through their outputs
// (the values in force), and expectations are formed from them in the order the element
// evaluates its expressions, so sums and products are compared to the bit. Where a power,
// sinh, asinh or exp enters, that output is compared within a named tolerance and the sums
// built on it are formed from the observed value, again to the bit.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "test_host.h"

namespace tevrak_test {
namespace {

// Step and minimum step of every evaluation: equal, so range crossings are accepted at once.
constexpr double kH = 1e-4;
constexpr double kDerivativeCoefficient = 2.5e4;

// std::pow against the same power in a hand formula: a few ulp at most.
constexpr double kPowTolerance = 1e-15;
// sinh, asinh and exp of the C library, and a blend whose argument passes through a
// quotient and a power before exp: a few ulp, amplified a little by the final difference.
constexpr double kTranscendentalTolerance = 1e-13;

using Items = std::vector<std::pair<std::string, std::string>>;
using Signals = std::vector<std::pair<std::string, double>>;

// ---- One evaluation of a path ------------------------------------------------------------

struct Move {
    double ds = 0.0;
    // When set, DS = the anchor + ds; the anchor is a parameter in force ("DSBKLU") or the
    // centre of a range ("bkl_centre", "stp_centre"), formed as the element forms it.
    const char* anchor = nullptr;
    double v1 = 0.3;
    double v2 = 0.1;
    std::optional<double> internal;  // variable 2; V1 + 0.5 when not given
    bool accept = true;
    bool repeat = false;        // same time as the previous evaluation, restart mark 0
    double step_factor = 1.0;   // step = factor * hmin; above 1 a step request is expected
    Signals signals;            // host quantities that change before this evaluation

    Move Velocities(double a, double b) const {
        Move m = *this;
        m.v1 = a;
        m.v2 = b;
        return m;
    }
    Move Internal(double v) const {
        Move m = *this;
        m.internal = v;
        return m;
    }
    Move NotAccepted() const {
        Move m = *this;
        m.accept = false;
        return m;
    }
    Move Repeated() const {
        Move m = *this;
        m.repeat = true;
        return m;
    }
    Move Step(double factor) const {
        Move m = *this;
        m.step_factor = factor;
        return m;
    }
    Move Signal(const std::string& name, double value) const {
        Move m = *this;
        m.signals.emplace_back(name, value);
        return m;
    }
};

Move At(double ds) {
    Move m;
    m.ds = ds;
    return m;
}

Move AtAnchor(const char* anchor, double offset = 0.0) {
    Move m;
    m.anchor = anchor;
    m.ds = offset;
    return m;
}

// What the host saw after one evaluation.
struct Snapshot {
    std::array<double, kOutputCount + 1> out{};  // by output index
    std::array<double, 16> coefficient{};
    std::array<double, 6> rhs{};
    double ds = 0.0;
    double v1 = 0.0;
    double v2 = 0.0;
    double internal = 0.0;
    CallResult result{};
};

class Path {
public:
    std::vector<Snapshot> snaps;

    const Snapshot& At(int k) const {
        return k < 0 ? snaps.back() : snaps.at(static_cast<std::size_t>(k));
    }
    // Output `name` after evaluation k (-1: the last one).
    double Out(int k, const char* name) const {
        const int index = OutputIndexOf(name);
        EXPECT_NE(index, 0) << name << " is no output";
        return At(k).out[static_cast<std::size_t>(index)];
    }
    double Last(const char* name) const { return Out(-1, name); }
    // The parameter in force after the last evaluation.
    double P(const char* name) const { return Last(name); }
    double DS(int k = -1) const { return At(k).ds; }
    double DV(int k = -1) const { return At(k).v1 - At(k).v2; }
    double V2(int k = -1) const { return At(k).v2; }
    double Internal(int k = -1) const { return At(k).internal; }
};

// Host quantities behind referenced parameters: the text resolves to (ref, 0) and the value
// is looked up by ref.
class Signalboard {
public:
    void Install(TestHost& host, const Signals& initial) {
        for (const auto& [name, value] : initial) {
            const double ref = 11.0 + static_cast<double>(refs_.size());
            refs_[name] = ref;
            values_[ref] = value;
            host.resolve_replies[name] = {ref, 0.0};
        }
        host.value_reply = [this](double ref_a, double) {
            const auto it = values_.find(ref_a);
            return it == values_.end() ? 0.0 : it->second;
        };
    }
    void Set(const std::string& name, double value) {
        const auto it = refs_.find(name);
        ASSERT_NE(it, refs_.end()) << "no signal " << name;
        values_[it->second] = value;
    }

private:
    std::map<std::string, double> refs_;
    std::map<double, double> values_;
};

double Anchor(TestHost& host, const char* anchor) {
    const std::string a = anchor;
    if (a == "bkl_centre" || a == "stp_centre") {
        const bool bkl = a == "bkl_centre";
        const double upper = host.Output(bkl ? "DSBKLU" : "DSSTPU");
        const double lower = host.Output(bkl ? "DSBKLL" : "DSSTPL");
        const double width = upper - lower;
        return upper - 0.5 * width;
    }
    return host.Output(a);
}

// Creates and initialises the element, then evaluates the path.
void Drive(TestHost& host, Signalboard& board, const Items& items, const Signals& signals,
           const std::vector<Move>& path, Path& run) {
    board.Install(host, signals);
    ASSERT_EQ(host.Create(ParameterList(items)), UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    Instance& in = host.instance();
    double time = 0.0;
    for (std::size_t k = 0; k < path.size(); ++k) {
        const Move& m = path[k];
        for (const auto& [name, value] : m.signals) board.Set(name, value);
        if (!m.repeat) time += kH;
        Snapshot snap;
        snap.ds = m.anchor != nullptr ? Anchor(host, m.anchor) + m.ds : m.ds;
        snap.v1 = m.v1;
        snap.v2 = m.v2;
        snap.internal = m.internal.value_or(m.v1 + 0.5);
        in.SetValue(0, snap.v1);
        in.SetValue(1, snap.v2);
        in.SetValue(2, snap.internal);
        in.SetValue(3, 0.0);
        in.SetValue(4, snap.ds);
        in.SetValue(5, snap.ds);
        for (int i = 0; i < 6; ++i) in.SetDerivative(i, 0.0);
        snap.result = host.Evaluate({.time = time,
                                     .step = kH * m.step_factor,
                                     .derivative_coefficient = kDerivativeCoefficient,
                                     .restart_mark = m.repeat ? 0.0 : 1.0,
                                     .hmin = kH});
        EXPECT_EQ(snap.result.rc, UDM_OK) << "move " << k;
        if (m.step_factor > 1.0) {
            EXPECT_EQ(snap.result.reply[0], 1.0) << "move " << k << ": a step request";
            EXPECT_EQ(snap.result.reply[1], kH * m.step_factor * 0.5) << "move " << k;
        } else {
            EXPECT_EQ(snap.result.reply[0], kReplySentinel) << "move " << k << ": no step request";
        }
        for (int i = 1; i <= kOutputCount; ++i) {
            snap.out[static_cast<std::size_t>(i)] = host.OutputValue(i).reply[0];
        }
        for (int e = 0; e < 16; ++e) snap.coefficient[static_cast<std::size_t>(e)] = in.Coefficient(e);
        for (int i = 0; i < 6; ++i) snap.rhs[static_cast<std::size_t>(i)] = in.Rhs(i);
        // No composition yields a NaN from finite parameters and node values, and nothing
        // ever produces a Coulomb friction force.
        for (int i = 1; i <= kOutputCount; ++i) {
            EXPECT_FALSE(std::isnan(snap.out[static_cast<std::size_t>(i)]))
                << "move " << k << ": " << OutputName(i) << " is NaN";
        }
        EXPECT_EQ(snap.out[static_cast<std::size_t>(OutputIndexOf("FFRCCLB"))], 0.0)
            << "move " << k;
        if (m.step_factor > 1.0 && !run.snaps.empty()) {
            EXPECT_EQ(snap.coefficient, run.snaps.back().coefficient)
                << "move " << k << ": a refused step stamps nothing";
            EXPECT_EQ(snap.rhs, run.snaps.back().rhs) << "move " << k;
        }
        run.snaps.push_back(snap);
        if (m.accept) {
            EXPECT_EQ(host.Accept(), UDM_OK) << "move " << k;
        }
    }
}

// ---- Expectations ------------------------------------------------------------------------

struct Want {
    const char* name;
    double value;
    double tolerance = 0.0;  // relative; 0: to the bit
    int at = -1;             // evaluation of the path; -1: the last
};

Want Exact(const char* name, double value, int at = -1) { return {name, value, 0.0, at}; }
Want Near(const char* name, double value, double tolerance, int at = -1) {
    return {name, value, tolerance, at};
}

struct Expected {
    std::vector<Want> outputs;
    double stiffness = 0.0;  // entries 4 and -6
    double damping = 0.0;    // entries 9, 12 and -10, -11
    double s = 0.0;          // rhs 1 and -2
};

void Zeros(Expected& e, std::initializer_list<const char*> names) {
    for (const char* name : names) e.outputs.push_back(Exact(name, 0.0));
}

void CheckWant(const Path& run, const Want& w) {
    const double actual = run.Out(w.at, w.name);
    if (w.tolerance == 0.0) {
        EXPECT_EQ(actual, w.value) << w.name << " after evaluation " << w.at;
    } else {
        const double scale = w.value != 0.0 ? std::fabs(w.value) : 1.0;
        EXPECT_NEAR(actual, w.value, w.tolerance * scale) << w.name << " after evaluation " << w.at;
    }
}

void CheckStamps(const Snapshot& s, const Expected& e) {
    EXPECT_EQ(s.coefficient[4], e.stiffness) << "entry 4: stiffness";
    EXPECT_EQ(s.coefficient[6], -e.stiffness) << "entry 6: -stiffness";
    EXPECT_EQ(s.coefficient[9], e.damping) << "entry 9: damping";
    EXPECT_EQ(s.coefficient[10], -e.damping) << "entry 10: -damping";
    EXPECT_EQ(s.coefficient[11], -e.damping) << "entry 11: -damping";
    EXPECT_EQ(s.coefficient[12], e.damping) << "entry 12: damping";
    EXPECT_EQ(s.coefficient[8], -kDerivativeCoefficient);
    EXPECT_EQ(s.coefficient[15], -kDerivativeCoefficient);
    EXPECT_EQ(s.rhs[0], 0.0);
    EXPECT_EQ(s.rhs[1], e.s) << "rhs 1: the force sum";
    EXPECT_EQ(s.rhs[2], -e.s) << "rhs 2: minus the force sum";
    EXPECT_EQ(s.rhs[3], 0.0);
    EXPECT_EQ(s.rhs[4], 0.0);
    EXPECT_EQ(s.rhs[5], 0.0);
}

void Check(const Path& run, const Expected& e) {
    for (const Want& w : e.outputs) CheckWant(run, w);
    CheckStamps(run.At(-1), e);
}

// The force sum of the right-hand side with no characteristic and no external force:
// fstfch_applied + fstf_laws + ffrc_laws + ffrcch_applied + FEXT_VAL.
double ForceSum(double fstf_laws, double ffrc_laws) {
    return 0.0 + fstf_laws + ffrc_laws + 0.0 + 0.0;
}

// The friction outputs with linear viscous laws only (no KMUL, KPGR, KDGR), given the
// backlash and second-step coefficients; returns ffrc_laws.
// KVSCRES = kvscbkl_delta + KVSC + kvscstp_delta + KVSCPOL, FVSC = KVSCRES * DV.
double ViscousFriction(const Path& r, Expected& e, std::optional<double> kvscbkl,
                       std::optional<double> kvscstp, double kvscpol = 0.0) {
    const double kvsc = r.P("KVSC");
    const double dv = r.DV();
    const double bkl_delta = kvscbkl ? *kvscbkl - kvsc : 0.0;
    const double stp_delta = kvscstp ? *kvscstp - kvsc : 0.0;
    if (kvscbkl) {
        e.outputs.push_back(Exact("KVSCBKL", *kvscbkl));
        e.outputs.push_back(Exact("FFRCBKL", *kvscbkl * dv));
    } else {
        Zeros(e, {"KVSCBKL", "FFRCBKL"});
    }
    if (kvscstp) {
        e.outputs.push_back(Exact("KVSCSTP", *kvscstp));
        e.outputs.push_back(Exact("FFRCSTP", *kvscstp * dv));
    } else {
        Zeros(e, {"KVSCSTP", "FFRCSTP"});
    }
    const double kvscres = bkl_delta + kvsc + stp_delta + kvscpol;
    const double fvsc = kvscres * dv;
    e.outputs.push_back(Exact("KVSCRES", kvscres));
    e.outputs.push_back(Exact("FVSC", fvsc));
    e.outputs.push_back(Exact("FFRC", fvsc));
    Zeros(e, {"FFRCPOL", "FFRCPGR", "FFRCDGR"});
    return fvsc;
}

// Plain linear friction handed to the stamping: FVSC = FFRC = KVSC * (variable 2 - V2).
void LinearFriction(const Path& r, Expected& e) {
    const double fvsc = r.P("KVSC") * (r.Internal() - r.V2());
    e.outputs.push_back(Exact("FVSC", fvsc));
    e.outputs.push_back(Exact("FFRC", fvsc));
    Zeros(e, {"KVSCRES", "KVSCPOL", "FFRCPOL", "FFRCPGR", "FFRCDGR", "KVSCBKL", "FFRCBKL",
              "KVSCSTP", "FFRCSTP"});
    e.damping = r.P("KVSC");
}

double Sgn(double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); }

// ---- The table ---------------------------------------------------------------------------

struct CompositionCase {
    const char* label;
    Items items;
    std::vector<Move> path;
    std::function<Expected(const Path&)> expect;
    Signals signals = {};
    friend void PrintTo(const CompositionCase& c, std::ostream* os) { *os << c.label; }
};

Items With(Items base, const Items& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

const Items kLinear = {{"C", "1000"}, {"KVSC", "5"}};
const Items kBacklash = With(kLinear, {{"DSBKLU", "0.01"}, {"DSBKLL", "-0.02"}, {"CBKL", "100"},
                                       {"KBKL", "2"}});
const Items kBacklashPolynomial = With(kBacklash, {{"CMUL", "3e5"}, {"CEXP", "2"}});
const Items kStepNoBacklash = With(kLinear, {{"CMUL", "3e5"}, {"CEXP", "2"}, {"CPGR", "50"},
                                             {"CDGR", "40"}, {"DSSTPU", "0.01"},
                                             {"DSSTPL", "-0.015"}, {"CSTP", "5e4"}, {"KSTP", "9"}});
const Items kStepWithBacklash = With(kBacklashPolynomial, {{"DSSTPU", "0.03"}, {"DSSTPL", "-0.04"},
                                                           {"CSTP", "5e4"}, {"KSTP", "9"}});
const Items kBacklashBlend = With(kLinear, {{"DSBKLU", "0.01"}, {"DSBKLL", "-0.03"}, {"CBKL", "100"},
                                            {"KBKL", "2"}});
const Items kStepBlend = With(kLinear, {{"DSSTPU", "0.02"}, {"DSSTPL", "-0.02"}, {"CSTP", "5e4"},
                                        {"KSTP", "9"}, {"KSTPEXP", "2"}, {"KSTPCND", "4"}});

// Backlash with only C, inside: FSTFBKL = CBKL * DS, KVSCBKL = KBKL.
Expected BacklashInside(const Path& r) {
    Expected e;
    const double fstf = r.P("CBKL") * r.DS();
    e.outputs = {Exact("FSTFBKL", fstf), Exact("FSTF", fstf)};
    Zeros(e, {"FSTFPOL", "FSTFPGR", "FSTFDGR", "FSTFSTP"});
    e.s = ForceSum(fstf, ViscousFriction(r, e, r.P("KBKL"), std::nullopt));
    return e;
}

// Backlash with only C outside: C * (DS - limit) + limit * CBKL, KVSCBKL = KVSC.
Expected BacklashOutside(const Path& r, const char* limit_name) {
    Expected e;
    const double limit = r.P(limit_name);
    const double fstf = r.P("C") * (r.DS() - limit) + limit * r.P("CBKL");
    e.outputs = {Exact("FSTF", fstf)};
    Zeros(e, {"FSTFBKL", "FSTFPOL", "FSTFPGR", "FSTFDGR", "FSTFSTP"});
    e.s = ForceSum(fstf, ViscousFriction(r, e, r.P("KVSC"), std::nullopt));
    return e;
}

// The three ordinary rigidity laws without backlash, inside the second-step range.
Expected OrdinaryLawsNoBacklash(const Path& r) {
    Expected e;
    const double c = r.P("C");
    const double ds = r.DS();
    e.outputs = {
        Near("FSTFPOL", Sgn(ds) * (c * std::fabs(ds) + r.P("CMUL") * std::pow(std::fabs(ds), r.P("CEXP"))),
             kPowTolerance),
        Near("FSTFPGR", (c / r.P("CPGR")) * std::sinh(r.P("CPGR") * ds), kTranscendentalTolerance),
        Near("FSTFDGR", (c / r.P("CDGR")) * std::asinh(r.P("CDGR") * ds), kTranscendentalTolerance)};
    // fstf_laws = fstf_linear (not computed with non-linear laws: 0) + FSTFBKL (0) + the laws.
    const double fstf = 0.0 + 0.0 + r.Last("FSTFPOL") + r.Last("FSTFPGR") + r.Last("FSTFDGR");
    e.outputs.push_back(Exact("FSTF", fstf));
    Zeros(e, {"FSTFBKL", "FSTFSTP"});
    e.s = ForceSum(fstf, ViscousFriction(r, e, std::nullopt, r.P("KVSC")));
    return e;
}

// The second-step rigidity: CSTP * (DS - limit) + the force held from evaluation `held_at`.
Expected SecondStepNoBacklash(const Path& r, const char* limit_name, int held_at) {
    Expected e;
    const double fstfstp = r.P("CSTP") * (r.DS() - r.P(limit_name)) + r.Out(held_at, "FSTF");
    e.outputs = {Exact("FSTFSTP", fstfstp), Exact("FSTF", fstfstp)};
    Zeros(e, {"FSTFPOL", "FSTFPGR", "FSTFDGR", "FSTFBKL"});
    e.s = ForceSum(fstfstp, ViscousFriction(r, e, std::nullopt, r.P("KSTP")));
    return e;
}

const CompositionCase kCases[] = {
    // ---- The linear shortcuts ----
    {"LinearOnly_StampsCarryCAndKvsc_SumIsTheExternalForce",
     With(kLinear, {{"FEXT", "3"}, {"KEXT", "-1"}}),
     {At(0.25).Velocities(3.0, 1.0).Internal(2.5)},
     [](const Path& r) {
         Expected e;
         e.outputs = {Exact("FSTF", r.P("C") * r.DS()), Exact("FEXT_VAL", -3.0)};
         Zeros(e, {"FSTFPOL", "FSTFPGR", "FSTFDGR", "FSTFBKL", "FSTFSTP"});
         LinearFriction(r, e);
         e.stiffness = r.P("C");
         e.s = 0.0 + 0.0 + 0.0 + 0.0 + r.Last("FEXT_VAL");
         return e;
     }},
    {"LinearRigidity_PolynomialViscosity_StiffnessStaysStamped",
     With(kLinear, {{"KVSCMUL", "2000"}, {"KVSCEXP", "2"}}),
     {At(0.05).Velocities(0.3, -0.2)},
     [](const Path& r) {
         Expected e;
         e.outputs = {Exact("FSTF", r.P("C") * r.DS()),
                      Near("KVSCPOL", r.P("KVSCMUL") * std::pow(0.05, r.P("KVSCEXP")), kPowTolerance)};
         Zeros(e, {"FSTFPOL", "FSTFPGR", "FSTFDGR", "FSTFBKL", "FSTFSTP"});
         e.stiffness = r.P("C");
         e.s = ForceSum(0.0, ViscousFriction(r, e, std::nullopt, std::nullopt, r.Last("KVSCPOL")));
         return e;
     }},
    {"PolynomialViscosity_IsEvenInDs",
     With(kLinear, {{"KVSCMUL", "2000"}, {"KVSCEXP", "2"}}),
     {At(-0.05).Velocities(0.3, -0.2)},
     [](const Path& r) {
         Expected e;
         e.outputs = {Near("KVSCPOL", r.P("KVSCMUL") * std::pow(0.05, r.P("KVSCEXP")), kPowTolerance)};
         e.stiffness = r.P("C");
         e.s = ForceSum(0.0, ViscousFriction(r, e, std::nullopt, std::nullopt, r.Last("KVSCPOL")));
         return e;
     }},
    {"PolynomialRigidity_LinearFriction_DampingStaysStamped",
     With(kLinear, {{"CMUL", "3e5"}, {"CEXP", "2"}}),
     {At(-0.03).Internal(0.6)},
     [](const Path& r) {
         Expected e;
         const double d = std::fabs(r.DS());
         e.outputs = {Near("FSTFPOL", -(r.P("C") * d + r.P("CMUL") * std::pow(d, r.P("CEXP"))),
                           kPowTolerance)};
         const double fstf = 0.0 + 0.0 + r.Last("FSTFPOL") + 0.0 + 0.0;
         e.outputs.push_back(Exact("FSTF", fstf));
         Zeros(e, {"FSTFPGR", "FSTFDGR", "FSTFBKL", "FSTFSTP"});
         LinearFriction(r, e);
         e.s = ForceSum(fstf, 0.0);
         return e;
     }},

    // ---- Backlash with only C ----
    {"BacklashOnlyC_Inside", kBacklash, {At(0.03), At(0.004)}, BacklashInside},
    {"BacklashOnlyC_Above", kBacklash, {At(0.03)},
     [](const Path& r) { return BacklashOutside(r, "DSBKLU"); }},
    {"BacklashOnlyC_Below", kBacklash, {At(-0.05)},
     [](const Path& r) { return BacklashOutside(r, "DSBKLL"); }},
    {"BacklashOnlyC_OnTheUpperLimitIsAbove", kBacklash, {At(0.004), AtAnchor("DSBKLU")},
     [](const Path& r) {
         Expected e = BacklashOutside(r, "DSBKLU");
         e.outputs.push_back(Exact("FSTF", r.P("CBKL") * r.P("DSBKLU")));
         return e;
     }},
    {"BacklashOnlyC_OnTheLowerLimitIsBelow", kBacklash, {At(0.004), AtAnchor("DSBKLL")},
     [](const Path& r) {
         Expected e = BacklashOutside(r, "DSBKLL");
         e.outputs.push_back(Exact("FSTF", r.P("CBKL") * r.P("DSBKLL")));
         return e;
     }},

    // ---- Backlash with the polynomial law ----
    {"BacklashPolynomial_Inside_PolynomialCleared", kBacklashPolynomial, {At(0.03), At(-0.01)},
     BacklashInside},
    {"BacklashPolynomial_Above", kBacklashPolynomial, {At(0.03)},
     [](const Path& r) {
         Expected e;
         const double d = r.DS() - r.P("DSBKLU");
         // C*d + CMUL*d^CEXP + CBKL*DSBKLU
         e.outputs = {Near("FSTFPOL",
                           r.P("C") * d + r.P("CMUL") * std::pow(d, r.P("CEXP")) +
                               r.P("CBKL") * r.P("DSBKLU"),
                           kPowTolerance)};
         const double fstf = 0.0 + 0.0 + r.Last("FSTFPOL") + 0.0 + 0.0;
         e.outputs.push_back(Exact("FSTF", fstf));
         Zeros(e, {"FSTFBKL", "FSTFPGR", "FSTFDGR", "FSTFSTP"});
         e.s = ForceSum(fstf, ViscousFriction(r, e, r.P("KVSC"), std::nullopt));
         return e;
     }},
    {"BacklashPolynomial_Below", kBacklashPolynomial, {At(-0.05)},
     [](const Path& r) {
         Expected e;
         const double ds = r.DS();
         const double l = r.P("DSBKLL");
         // C*(DS - DSBKLL) - CMUL*(DSBKLL - DS)^CEXP + CBKL*DSBKLL
         e.outputs = {Near("FSTFPOL",
                           r.P("C") * (ds - l) - r.P("CMUL") * std::pow(l - ds, r.P("CEXP")) +
                               r.P("CBKL") * l,
                           kPowTolerance)};
         const double fstf = 0.0 + 0.0 + r.Last("FSTFPOL") + 0.0 + 0.0;
         e.outputs.push_back(Exact("FSTF", fstf));
         Zeros(e, {"FSTFBKL", "FSTFPGR", "FSTFDGR", "FSTFSTP"});
         e.s = ForceSum(fstf, ViscousFriction(r, e, r.P("KVSC"), std::nullopt));
         return e;
     }},

    // ---- The linear part: a plain product without backlash, the saturating law with it ----
    {"LinearPartWithoutBacklash_IsAPlainProduct",
     {{"C", "1e16"}, {"DSSTPU", "100"}, {"DSSTPL", "-100"}},
     {At(10.0)},
     [](const Path& r) {
         Expected e;
         const double fstf = r.P("C") * r.DS();  // 1e17, beyond FORCE_LIMIT
         e.outputs = {Exact("FSTF", fstf), Exact("FSTFSTP", 0.0)};
         e.s = ForceSum(fstf, ViscousFriction(r, e, std::nullopt, r.P("KVSC")));
         return e;
     }},
    {"LinearPartWithBacklash_Saturates",
     {{"C", "1e16"}, {"DSBKLU", "0.01"}, {"DSBKLL", "-0.01"}},
     {At(10.0)},
     [](const Path& r) {
         Expected e;
         e.outputs = {Exact("FSTF", 1e16)};
         e.s = ForceSum(1e16, ViscousFriction(r, e, r.P("KVSC"), std::nullopt));
         return e;
     }},

    // ---- The second step without backlash ----
    {"SecondStepNoBacklash_Inside_OrdinaryLaws", kStepNoBacklash, {At(0.011), At(0.005)},
     OrdinaryLawsNoBacklash},
    {"SecondStepNoBacklash_Above_ContinuesFromTheHeldForce", kStepNoBacklash,
     {At(0.009), AtAnchor("DSSTPU", 0.001)},
     [](const Path& r) {
         Expected e = SecondStepNoBacklash(r, "DSSTPU", 0);
         // F + 0.001 * CSTP, up to the rounding of (DSSTPU + 0.001) - DSSTPU
         constexpr double kLimitOffsetRounding = 1e-12;
         e.outputs.push_back(Near("FSTFSTP", r.Out(0, "FSTF") + 0.001 * r.P("CSTP"), kLimitOffsetRounding));
         return e;
     }},
    {"SecondStepNoBacklash_Below_ContinuesFromTheHeldForce", kStepNoBacklash,
     {At(-0.014), At(-0.02)},
     [](const Path& r) { return SecondStepNoBacklash(r, "DSSTPL", 0); }},
    {"SecondStepNoBacklash_FurtherAbove_KeepsTheHeldForce", kStepNoBacklash,
     {At(0.009), At(0.011), At(0.03)},
     [](const Path& r) { return SecondStepNoBacklash(r, "DSSTPU", 0); }},
    {"SecondStepNoBacklash_HeldForceIsTheLatestEvaluationsEvenUnaccepted", kStepNoBacklash,
     {At(0.009), At(0.005).Repeated().NotAccepted(), At(0.012)},
     [](const Path& r) {
         Expected e = SecondStepNoBacklash(r, "DSSTPU", 1);
         EXPECT_NE(r.Out(0, "FSTF"), r.Out(1, "FSTF"));
         return e;
     }},
    {"SecondStepRigidity_IsNotSaturated",
     {{"C", "1000"}, {"DSSTPU", "0.01"}, {"DSSTPL", "-0.01"}, {"CSTP", "1e16"}},
     {At(0.005), At(10.0)},
     [](const Path& r) {
         Expected e;
         const double fstfstp = r.P("CSTP") * (r.DS() - r.P("DSSTPU")) + r.Out(0, "FSTF");
         e.outputs = {Exact("FSTFSTP", fstfstp), Exact("FSTF", fstfstp)};
         e.s = ForceSum(fstfstp, ViscousFriction(r, e, std::nullopt, r.P("KSTP")));
         return e;
     }},

    // ---- The second step with backlash ----
    {"SecondStepWithBacklash_AboveBacklashInsideStep_OrdinaryLawsAtTheLimit", kStepWithBacklash,
     {At(0.02)},
     [](const Path& r) {
         Expected e;
         const double d = r.DS() - r.P("DSBKLU");
         e.outputs = {Near("FSTFPOL",
                           r.P("C") * d + r.P("CMUL") * std::pow(d, r.P("CEXP")) +
                               r.P("CBKL") * r.P("DSBKLU"),
                           kPowTolerance)};
         const double fstf = 0.0 + 0.0 + r.Last("FSTFPOL") + 0.0 + 0.0;
         e.outputs.push_back(Exact("FSTF", fstf));
         Zeros(e, {"FSTFBKL", "FSTFSTP"});
         e.s = ForceSum(fstf, ViscousFriction(r, e, r.P("KVSC"), r.P("KVSC")));
         return e;
     }},
    {"SecondStepWithBacklash_Above_ContinuesFromTheUpperHeldForce", kStepWithBacklash,
     {At(0.02), At(0.0), At(0.035)},
     [](const Path& r) {
         Expected e;
         // held from evaluation 0 above the backlash range; the inside evaluation left it
         const double fstfstp = r.P("CSTP") * (r.DS() - r.P("DSSTPU")) + r.Out(0, "FSTF");
         e.outputs = {Exact("FSTFSTP", fstfstp), Exact("FSTF", fstfstp)};
         Zeros(e, {"FSTFBKL", "FSTFPOL", "FSTFPGR", "FSTFDGR"});
         e.s = ForceSum(fstfstp, ViscousFriction(r, e, r.P("KVSC"), r.P("KSTP")));
         return e;
     }},
    {"SecondStepWithBacklash_BackInside_EveryOtherRigidityOutputCleared", kStepWithBacklash,
     {At(0.035), At(0.005)},
     [](const Path& r) {
         Expected e;
         const double fstf = r.P("CBKL") * r.DS();
         e.outputs = {Exact("FSTFBKL", fstf), Exact("FSTF", fstf)};
         Zeros(e, {"FSTFPOL", "FSTFPGR", "FSTFDGR", "FSTFSTP"});
         EXPECT_NE(r.Out(0, "FSTFSTP"), 0.0);
         e.s = ForceSum(fstf, ViscousFriction(r, e, r.P("KBKL"), r.P("KVSC")));
         return e;
     }},
    {"SecondStepWithBacklash_Below_ContinuesFromTheLowerHeldForce", kStepWithBacklash,
     {At(-0.03), At(-0.05)},
     [](const Path& r) {
         Expected e;
         const double fstfstp = r.P("CSTP") * (r.DS() - r.P("DSSTPL")) + r.Out(0, "FSTF");
         e.outputs = {Exact("FSTFSTP", fstfstp), Exact("FSTF", fstfstp)};
         Zeros(e, {"FSTFBKL", "FSTFPOL", "FSTFPGR", "FSTFDGR"});
         e.s = ForceSum(fstfstp, ViscousFriction(r, e, r.P("KVSC"), r.P("KSTP")));
         return e;
     }},
    // A host that repeats a refused step without marking it keeps the refused region change,
    // so the far side can be reached. Here evaluation 0 leaves both regions below (not
    // accepted), evaluation 1 moves the backlash region above and is refused, and
    // evaluation 2, inside both committed ranges, finds the backlash region above and the
    // second-step region below.
    {"SecondStepWithBacklash_FarSideAfterAnUnacceptedMove_RigidityUnchanged", kStepWithBacklash,
     {At(-0.05).NotAccepted(), At(0.02).Step(2.0).NotAccepted(), At(0.0)},
     [](const Path& r) {
         Expected e;
         const double held = r.P("CSTP") * (r.DS(0) - r.P("DSSTPL")) + 0.0;
         e.outputs = {Exact("FSTFSTP", held, 0), Exact("FSTFSTP", held), Exact("FSTF", held),
                      Exact("KVSCSTP", r.P("KSTP"), 0)};
         Zeros(e, {"FSTFBKL", "FSTFPOL", "FSTFPGR", "FSTFDGR"});
         // KVSCBKL by the backlash region (above), KVSCSTP left as it was.
         e.s = ForceSum(held, ViscousFriction(r, e, r.P("KVSC"), r.Out(0, "KVSCSTP")));
         return e;
     }},
    // Evaluation 0 is accepted below the backlash range and inside the second step; 1 is
    // refused for the second-step crossing, 2 for the jump of the backlash region above;
    // evaluation 3, back at DS of evaluation 0, changes no region: far side again, and
    // KVSCSTP keeps the KVSC of evaluation 0.
    {"SecondStepWithBacklash_FarSideAfterRefusedMoves_RigidityAndKvscstpUnchanged",
     kStepWithBacklash,
     {At(-0.03), At(-0.05).Step(2.0).NotAccepted(), At(0.02).Step(2.0).NotAccepted(), At(-0.03)},
     [](const Path& r) {
         Expected e;
         e.outputs = {Exact("FSTF", r.Out(0, "FSTF")), Exact("FSTFPOL", r.Out(0, "FSTFPOL")),
                      Exact("KVSCSTP", r.P("KVSC"), 0)};
         Zeros(e, {"FSTFBKL", "FSTFPGR", "FSTFDGR", "FSTFSTP"});
         EXPECT_NE(r.Out(0, "FSTFPOL"), 0.0);
         e.s = ForceSum(r.Out(0, "FSTF"), ViscousFriction(r, e, r.P("KVSC"), r.P("KVSC")));
         return e;
     }},

    // ---- Blended viscous coefficients ----
    {"BacklashBlendExponent2_CentreGivesKbkl", With(kBacklashBlend, {{"KBKLEXP", "2"}}),
     {AtAnchor("bkl_centre")},
     [](const Path& r) {
         Expected e;
         const double kvsc = r.P("KVSC");
         const double kvscbkl = kvsc - (kvsc - r.P("KBKL")) * 1.0;
         const double fstf = r.P("CBKL") * r.DS();
         e.outputs = {Exact("FSTFBKL", fstf), Exact("FSTF", fstf)};
         e.s = ForceSum(fstf, ViscousFriction(r, e, kvscbkl, std::nullopt));
         return e;
     }},
    {"BacklashBlendExponent2_UpperLimit", With(kBacklashBlend, {{"KBKLEXP", "2"}}),
     {At(0.0), AtAnchor("DSBKLU")},
     [](const Path& r) {
         Expected e;
         const double kvsc = r.P("KVSC");
         e.outputs = {Near("KVSCBKL", kvsc - (kvsc - r.P("KBKL")) * std::exp(-1.0),
                           kTranscendentalTolerance)};
         const double fstf = r.P("C") * (r.DS() - r.P("DSBKLU")) + r.P("DSBKLU") * r.P("CBKL");
         e.outputs.push_back(Exact("FSTF", fstf));
         e.s = ForceSum(fstf, ViscousFriction(r, e, r.Last("KVSCBKL"), std::nullopt));
         return e;
     }},
    {"BacklashBlendExponent2_LowerLimit", With(kBacklashBlend, {{"KBKLEXP", "2"}}),
     {AtAnchor("DSBKLL")},
     [](const Path& r) {
         Expected e;
         const double kvsc = r.P("KVSC");
         e.outputs = {Near("KVSCBKL", kvsc - (kvsc - r.P("KBKL")) * std::exp(-1.0),
                           kTranscendentalTolerance)};
         const double fstf = r.P("C") * (r.DS() - r.P("DSBKLL")) + r.P("DSBKLL") * r.P("CBKL");
         e.outputs.push_back(Exact("FSTF", fstf));
         e.s = ForceSum(fstf, ViscousFriction(r, e, r.Last("KVSCBKL"), std::nullopt));
         return e;
     }},
    // An odd exponent: the bell is symmetric, the lower limit gives the upper limit's value.
    {"BacklashBlendExponent3_LowerLimitAsTheUpper", With(kBacklashBlend, {{"KBKLEXP", "3"}}),
     {AtAnchor("DSBKLL")},
     [](const Path& r) {
         Expected e;
         const double kvsc = r.P("KVSC");
         e.outputs = {Near("KVSCBKL", kvsc - (kvsc - r.P("KBKL")) * std::exp(-1.0),
                           kTranscendentalTolerance)};
         const double fstf = r.P("C") * (r.DS() - r.P("DSBKLL")) + r.P("DSBKLL") * r.P("CBKL");
         e.s = ForceSum(fstf, ViscousFriction(r, e, r.Last("KVSCBKL"), std::nullopt));
         return e;
     }},
    // A non-integer exponent below the centre: a number, mirrored from above the centre.
    {"BacklashBlendExponent1p5_SymmetricAboutTheCentre", With(kBacklashBlend, {{"KBKLEXP", "1.5"}}),
     {AtAnchor("bkl_centre", 0.005), AtAnchor("bkl_centre", -0.005)},
     [](const Path& r) {
         Expected e;
         const double kvsc = r.P("KVSC");
         const double half_width = 0.5 * (r.P("DSBKLU") - r.P("DSBKLL"));
         const double l = std::exp(-std::pow(0.005 / half_width, r.P("KBKLEXP")));
         const double kvscbkl = kvsc - (kvsc - r.P("KBKL")) * l;
         e.outputs = {Near("KVSCBKL", kvscbkl, kTranscendentalTolerance, 0),
                      Near("KVSCBKL", kvscbkl, kTranscendentalTolerance)};
         const double fstf = r.P("CBKL") * r.DS();
         e.s = ForceSum(fstf, ViscousFriction(r, e, r.Last("KVSCBKL"), std::nullopt));
         return e;
     }},
    {"SecondStepBlend_CentreGivesKvsc", kStepBlend, {AtAnchor("stp_centre")},
     [](const Path& r) {
         Expected e;
         const double kstp = r.P("KSTP");
         const double kvscstp = kstp - (kstp - r.P("KVSC")) * 1.0;
         const double fstf = r.P("C") * r.DS() + 0.0 + 0.0 + 0.0 + 0.0;
         e.outputs = {Exact("FSTF", fstf), Exact("FSTFSTP", 0.0)};
         e.s = ForceSum(fstf, ViscousFriction(r, e, std::nullopt, kvscstp));
         return e;
     }},
    // KSTPCND = 4 widens the bell by 2: at the limit it has fallen to e^(-1/4) only.
    {"SecondStepBlendConditioner4_UpperLimit", kStepBlend, {At(0.01), AtAnchor("DSSTPU")},
     [](const Path& r) {
         Expected e;
         const double kstp = r.P("KSTP");
         e.outputs = {Near("KVSCSTP", kstp - (kstp - r.P("KVSC")) * std::exp(-0.25),
                           kTranscendentalTolerance)};
         const double fstfstp = r.P("CSTP") * (r.DS() - r.P("DSSTPU")) + r.Out(0, "FSTF");
         e.outputs.push_back(Exact("FSTFSTP", fstfstp));
         e.outputs.push_back(Exact("FSTF", fstfstp));
         e.s = ForceSum(fstfstp, ViscousFriction(r, e, std::nullopt, r.Last("KVSCSTP")));
         return e;
     }},
    {"SecondStepBlendConditioner4_LowerLimit", kStepBlend, {At(-0.01), AtAnchor("DSSTPL")},
     [](const Path& r) {
         Expected e;
         const double kstp = r.P("KSTP");
         e.outputs = {Near("KVSCSTP", kstp - (kstp - r.P("KVSC")) * std::exp(-0.25),
                           kTranscendentalTolerance)};
         const double fstfstp = r.P("CSTP") * (r.DS() - r.P("DSSTPL")) + r.Out(0, "FSTF");
         e.outputs.push_back(Exact("FSTFSTP", fstfstp));
         e.s = ForceSum(fstfstp, ViscousFriction(r, e, std::nullopt, r.Last("KVSCSTP")));
         return e;
     }},

    // ---- Non-linear friction ----
    // The backlash coefficient shows in KVSCRES and FFRCBKL but not in the friction force.
    {"PolynomialFrictionWithBacklash_Inside", With(kBacklash, {{"KMUL", "40"}, {"KEXP", "2"}}),
     {At(0.004).Velocities(0.3, -0.2)},
     [](const Path& r) {
         Expected e;
         const double kvsc = r.P("KVSC");
         const double kbkl = r.P("KBKL");
         const double dv = r.DV();
         e.outputs = {
             Near("FFRCPOL", Sgn(dv) * (kvsc * std::fabs(dv) + r.P("KMUL") * std::pow(std::fabs(dv), r.P("KEXP"))),
                  kPowTolerance),
             Exact("KVSCBKL", kbkl), Exact("FFRCBKL", kbkl * dv),
             Exact("KVSCRES", (kbkl - kvsc) + kvsc + 0.0 + 0.0)};
         const double fvsc = 0.0 + r.Last("FFRCPOL") + 0.0;
         e.outputs.push_back(Exact("FVSC", fvsc));
         e.outputs.push_back(Exact("FFRC", fvsc));
         Zeros(e, {"FFRCPGR", "FFRCDGR", "KVSCPOL"});
         const double fstf = r.P("CBKL") * r.DS();
         e.outputs.push_back(Exact("FSTF", fstf));
         e.s = ForceSum(fstf, fvsc);
         return e;
     }},
    {"PolynomialFrictionWithBacklash_BelowNegativeDv",
     With(kBacklash, {{"KMUL", "40"}, {"KEXP", "2"}}),
     {At(-0.05).Velocities(-0.4, 0.1)},
     [](const Path& r) {
         Expected e;
         const double kvsc = r.P("KVSC");
         const double dv = r.DV();
         e.outputs = {
             Near("FFRCPOL", -(kvsc * std::fabs(dv) + r.P("KMUL") * std::pow(std::fabs(dv), r.P("KEXP"))),
                  kPowTolerance),
             Exact("KVSCBKL", kvsc), Exact("FFRCBKL", kvsc * dv),
             Exact("KVSCRES", (kvsc - kvsc) + kvsc + 0.0 + 0.0)};
         const double fvsc = 0.0 + r.Last("FFRCPOL") + 0.0;
         e.outputs.push_back(Exact("FVSC", fvsc));
         e.outputs.push_back(Exact("FFRC", fvsc));
         const double l = r.P("DSBKLL");
         const double fstf = r.P("C") * (r.DS() - l) + l * r.P("CBKL");
         e.outputs.push_back(Exact("FSTF", fstf));
         e.s = ForceSum(fstf, fvsc);
         return e;
     }},
    {"ProgressiveFriction", With(kLinear, {{"KPGR", "3"}}), {At(0.02).Velocities(0.3, -0.2)},
     [](const Path& r) {
         Expected e;
         const double kvsc = r.P("KVSC");
         e.outputs = {Near("FFRCPGR", std::sinh(r.DV() * r.P("KPGR")) * (kvsc / r.P("KPGR")),
                           kTranscendentalTolerance),
                      Exact("KVSCRES", 0.0 + kvsc + 0.0 + 0.0), Exact("FSTF", r.P("C") * r.DS())};
         const double fvsc = r.Last("FFRCPGR") + 0.0 + 0.0;
         e.outputs.push_back(Exact("FVSC", fvsc));
         e.outputs.push_back(Exact("FFRC", fvsc));
         Zeros(e, {"FFRCPOL", "FFRCDGR", "KVSCPOL", "KVSCBKL", "FFRCBKL", "KVSCSTP", "FFRCSTP"});
         e.stiffness = r.P("C");
         e.s = ForceSum(0.0, fvsc);
         return e;
     }},
    {"DegressiveFriction", With(kLinear, {{"KDGR", "4"}}), {At(0.02).Velocities(-0.3, 0.2)},
     [](const Path& r) {
         Expected e;
         const double kvsc = r.P("KVSC");
         e.outputs = {Near("FFRCDGR", std::asinh(r.DV() * r.P("KDGR")) * (kvsc / r.P("KDGR")),
                           kTranscendentalTolerance),
                      Exact("KVSCRES", 0.0 + kvsc + 0.0 + 0.0)};
         const double fvsc = 0.0 + 0.0 + r.Last("FFRCDGR");
         e.outputs.push_back(Exact("FVSC", fvsc));
         e.outputs.push_back(Exact("FFRC", fvsc));
         Zeros(e, {"FFRCPOL", "FFRCPGR"});
         e.stiffness = r.P("C");
         e.s = ForceSum(0.0, fvsc);
         return e;
     }},
    // KVSCPOL enters KVSCRES only; the friction force is the sum of the three laws.
    {"AllFrictionLaws_SumWithoutTheViscousCoefficients",
     With(kLinear, {{"KMUL", "40"}, {"KEXP", "2"}, {"KPGR", "3"}, {"KDGR", "4"}, {"KVSCMUL", "2000"},
                    {"KVSCEXP", "2"}}),
     {At(-0.02).Velocities(0.3, -0.2)},
     [](const Path& r) {
         Expected e;
         const double kvsc = r.P("KVSC");
         const double dv = r.DV();
         e.outputs = {
             Near("FFRCPOL", kvsc * dv + r.P("KMUL") * std::pow(dv, r.P("KEXP")), kPowTolerance),
             Near("FFRCPGR", std::sinh(dv * r.P("KPGR")) * (kvsc / r.P("KPGR")), kTranscendentalTolerance),
             Near("FFRCDGR", std::asinh(dv * r.P("KDGR")) * (kvsc / r.P("KDGR")), kTranscendentalTolerance),
             Near("KVSCPOL", r.P("KVSCMUL") * std::pow(0.02, r.P("KVSCEXP")), kPowTolerance)};
         e.outputs.push_back(Exact("KVSCRES", 0.0 + kvsc + 0.0 + r.Last("KVSCPOL")));
         const double fvsc = r.Last("FFRCPGR") + r.Last("FFRCPOL") + r.Last("FFRCDGR");
         e.outputs.push_back(Exact("FVSC", fvsc));
         e.outputs.push_back(Exact("FFRC", fvsc));
         e.stiffness = r.P("C");
         e.s = ForceSum(0.0, fvsc);
         return e;
     }},

    // ---- Referenced coefficients ----
    // An enabled law skipped for its coefficient keeps its output, and the linear part is
    // not computed in its place.
    {"ReferencedCpgrBecomesZero_FstfpgrKeepsItsValue", With(kLinear, {{"CPGR", "sig_cpgr"}}),
     {At(0.01), At(0.02).Signal("sig_cpgr", 0.0)},
     [](const Path& r) {
         Expected e;
         const double c = r.P("C");
         const double kept = r.Out(0, "FSTFPGR");
         e.outputs = {Near("FSTFPGR", (c / 50.0) * std::sinh(50.0 * 0.01), kTranscendentalTolerance, 0),
                      Exact("CPGR", 0.0), Exact("FSTFPGR", kept), Exact("FSTF", 0.0 + 0.0 + 0.0 + kept + 0.0)};
         LinearFriction(r, e);
         e.s = ForceSum(0.0 + 0.0 + 0.0 + kept + 0.0, 0.0);
         return e;
     },
     {{"sig_cpgr", 50.0}}},
    {"ReferencedCdgrBecomesZero_FstfdgrKeepsItsValue", With(kLinear, {{"CDGR", "sig_cdgr"}}),
     {At(0.01), At(0.02).Signal("sig_cdgr", 0.0)},
     [](const Path& r) {
         Expected e;
         const double c = r.P("C");
         const double kept = r.Out(0, "FSTFDGR");
         e.outputs = {Near("FSTFDGR", (c / 40.0) * std::asinh(40.0 * 0.01), kTranscendentalTolerance, 0),
                      Exact("CDGR", 0.0), Exact("FSTFDGR", kept), Exact("FSTF", 0.0 + 0.0 + 0.0 + 0.0 + kept)};
         LinearFriction(r, e);
         e.s = ForceSum(kept, 0.0);
         return e;
     },
     {{"sig_cdgr", 40.0}}},
    // A referenced CPGR enables the law whatever it resolves to; at 0 from the start no
    // rigidity law is computed at all.
    {"ReferencedCpgrZeroFromTheStart_NoRigidityForce", With(kLinear, {{"CPGR", "sig_cpgr"}}),
     {At(0.01)},
     [](const Path& r) {
         Expected e;
         e.outputs = {Exact("FSTFPGR", 0.0), Exact("FSTF", 0.0)};
         LinearFriction(r, e);
         e.s = ForceSum(0.0, 0.0);
         return e;
     },
     {{"sig_cpgr", 0.0}}},
    // A progressive or degressive friction coefficient of 0 gives the linear law KVSC * DV.
    {"ReferencedKpgrBecomesZero_LinearViscousFriction", With(kLinear, {{"KPGR", "sig_kpgr"}}),
     {At(0.0).Velocities(0.3, -0.2), At(0.0).Velocities(0.4, -0.2).Signal("sig_kpgr", 0.0)},
     [](const Path& r) {
         Expected e;
         const double kvsc = r.P("KVSC");
         const double ffrcpgr = kvsc * (r.DV() - 0.0) + 0.0 * 0.0;
         e.outputs = {Exact("KPGR", 0.0), Exact("FFRCPGR", ffrcpgr), Exact("FVSC", ffrcpgr + 0.0 + 0.0),
                      Exact("FFRC", ffrcpgr + 0.0 + 0.0), Exact("KVSCRES", kvsc)};
         e.stiffness = r.P("C");
         e.s = ForceSum(0.0, ffrcpgr + 0.0 + 0.0);
         return e;
     },
     {{"sig_kpgr", 3.0}}},
    {"ReferencedKdgrZero_LinearViscousFriction", With(kLinear, {{"KDGR", "sig_kdgr"}}),
     {At(0.0).Velocities(0.3, -0.2)},
     [](const Path& r) {
         Expected e;
         const double ffrcdgr = r.P("KVSC") * (r.DV() - 0.0) + 0.0 * 0.0;
         e.outputs = {Exact("FFRCDGR", ffrcdgr), Exact("FVSC", 0.0 + 0.0 + ffrcdgr)};
         e.stiffness = r.P("C");
         e.s = ForceSum(0.0, 0.0 + 0.0 + ffrcdgr);
         return e;
     },
     {{"sig_kdgr", 0.0}}},

    // ---- Several non-linear laws with backlash: the offset CBKL * limit once per law ----
    {"TwoNonlinearLawsAtTheUpperLimit_OffsetCountedTwice",
     With(kBacklashPolynomial, {{"CPGR", "50"}}), {At(0.004), AtAnchor("DSBKLU")},
     [](const Path& r) {
         Expected e;
         const double a = r.P("DSBKLU") * r.P("CBKL");
         const double fstf = 0.0 + 0.0 + a + a + 0.0;  // a jump of CBKL * DSBKLU over the inside force
         e.outputs = {Exact("FSTFPOL", a), Exact("FSTFPGR", a), Exact("FSTF", fstf)};
         e.s = ForceSum(fstf, ViscousFriction(r, e, r.P("KVSC"), std::nullopt));
         return e;
     }},
    {"ThreeNonlinearLawsAtTheLowerLimit_OffsetCountedThrice",
     With(kBacklashPolynomial, {{"CPGR", "50"}, {"CDGR", "40"}}), {At(0.004), AtAnchor("DSBKLL")},
     [](const Path& r) {
         Expected e;
         const double a = r.P("DSBKLL") * r.P("CBKL");
         const double fstf = 0.0 + 0.0 + a + a + a;
         e.outputs = {Exact("FSTFPOL", a), Exact("FSTFPGR", a), Exact("FSTFDGR", a), Exact("FSTF", fstf)};
         e.s = ForceSum(fstf, ViscousFriction(r, e, r.P("KVSC"), std::nullopt));
         return e;
     }},
};

class Composition : public HostTestWithParam<CompositionCase> {
protected:
    Signalboard board;
};

TEST_P(Composition, OutputsStampsAndForceSum) {
    const CompositionCase& c = GetParam();
    Path run;
    Drive(host, board, c.items, c.signals, c.path, run);
    ASSERT_EQ(run.snaps.size(), c.path.size());
    Check(run, c.expect(run));
    EXPECT_TRUE(host.messages.empty()) << "first message: " << host.messages.front().text;
    EXPECT_EQ(host.Release(), UDM_OK);  // frees the texts of referenced parameters
}

INSTANTIATE_TEST_SUITE_P(Table, Composition, ::testing::ValuesIn(kCases), CaseLabel());

// ---- Properties ----------------------------------------------------------------------------

// Polynomial and progressive rigidity together, no backlash: each carries the linear term,
// so the slope of FSTF at DS = 0 is 2 * C.
TEST_F(HostTest, PolynomialPlusProgressiveRigidity_SlopeAtZeroIsTwiceC) {
    // The central difference of C*|h|^2*sgn(h) adds 2*CMUL*h to the slope.
    constexpr double kFiniteDifferenceTolerance = 1e-5;
    constexpr double h = 1e-8;
    Signalboard board;
    Path run;
    Drive(host, board, With(kLinear, {{"CMUL", "3e5"}, {"CEXP", "2"}, {"CPGR", "50"}}),
          {}, {At(-h), At(0.0), At(h)}, run);
    ASSERT_EQ(run.snaps.size(), 3u);
    EXPECT_EQ(run.Out(1, "FSTF"), 0.0);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(run.Out(k, "FSTF"), 0.0 + 0.0 + run.Out(k, "FSTFPOL") + run.Out(k, "FSTFPGR") + 0.0);
    }
    const double slope = (run.Out(2, "FSTF") - run.Out(0, "FSTF")) / (2.0 * h);
    EXPECT_NEAR(slope, 2.0 * run.P("C"), kFiniteDifferenceTolerance * 2.0 * run.P("C"));
    EXPECT_EQ(host.Release(), UDM_OK);
}

// A single non-linear rigidity law with backlash continues the inside force CBKL * DS
// without a jump: on the limit it gives CBKL * limit exactly, and close to it the forces on
// both sides differ by no more than the slopes allow.
struct ContinuityCase {
    const char* label;
    Items law;
    const char* limit;
    double side;  // +1: the outside lies above the limit, -1: below
    friend void PrintTo(const ContinuityCase& c, std::ostream* os) { *os << c.label; }
};

class BacklashContinuity : public HostTestWithParam<ContinuityCase> {};

TEST_P(BacklashContinuity, RigidityIsContinuousAtTheLimit) {
    const ContinuityCase& c = GetParam();
    Signalboard board;
    Path run;
    const double deltas[] = {1e-4, 1e-7};
    std::vector<Move> path;
    for (const double delta : deltas) {
        path.push_back(AtAnchor(c.limit, -c.side * delta));  // inside
        path.push_back(AtAnchor(c.limit, c.side * delta));   // outside
    }
    path.push_back(AtAnchor(c.limit));                        // outside, on the limit
    Drive(host, board, With(kBacklash, c.law), {}, path, run);
    ASSERT_EQ(run.snaps.size(), path.size());
    const double limit = run.P(c.limit);
    const double cbkl = run.P("CBKL");
    // Slope bound near the limit: CBKL inside, C plus the small non-linear part outside.
    const double slope_bound = cbkl + 1.5 * run.P("C");
    EXPECT_EQ(run.Last("FSTF"), cbkl * limit) << "on the limit";
    for (std::size_t i = 0; i < std::size(deltas); ++i) {
        const int inside = static_cast<int>(2 * i);
        EXPECT_EQ(run.Out(inside, "FSTF"), cbkl * run.DS(inside));
        const double jump = run.Out(inside + 1, "FSTF") - run.Out(inside, "FSTF");
        EXPECT_LE(std::fabs(jump), 2.0 * deltas[i] * slope_bound) << "delta " << deltas[i];
        EXPECT_GT(c.side * jump, 0.0) << "the force grows outwards, delta " << deltas[i];
    }
    EXPECT_EQ(host.Release(), UDM_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Laws, BacklashContinuity,
    ::testing::Values(
        ContinuityCase{"OnlyC_Upper", {}, "DSBKLU", 1.0},
        ContinuityCase{"OnlyC_Lower", {}, "DSBKLL", -1.0},
        ContinuityCase{"Polynomial_Upper", {{"CMUL", "3e5"}, {"CEXP", "2"}}, "DSBKLU", 1.0},
        ContinuityCase{"Polynomial_Lower", {{"CMUL", "3e5"}, {"CEXP", "2"}}, "DSBKLL", -1.0},
        ContinuityCase{"Progressive_Upper", {{"CPGR", "50"}}, "DSBKLU", 1.0},
        ContinuityCase{"Progressive_Lower", {{"CPGR", "50"}}, "DSBKLL", -1.0},
        ContinuityCase{"Degressive_Upper", {{"CDGR", "40"}}, "DSBKLU", 1.0},
        ContinuityCase{"Degressive_Lower", {{"CDGR", "40"}}, "DSBKLL", -1.0}),
    CaseLabel());

}  // namespace
}  // namespace tevrak_test
