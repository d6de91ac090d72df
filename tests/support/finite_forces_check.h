// Hostile parameter sets and what every evaluation must give for them: shared by the
// property test (tests/integration/finite_forces_test.cpp) and the property mode of the
// evaluate fuzzer (fuzz/evaluate_fuzz.cpp). No test framework here: a draw takes its
// choices from a source with `uint64_t Next()` (a seeded generator, or the fuzzer's bytes),
// and a check returns "" or a description of what is wrong.
//
// A case is a parameter list whose items are drawn over the whole accepted range of each
// slot, from the extremes inward (the bounds, 1e+-300, 1e-308, subnormals, then random
// magnitudes); some items are references whose value the host supplies, so that values a
// literal cannot spell (below 1e-309) come in as well. The position difference and the
// velocity difference are drawn in, at and around the ranges in force.
//
// What must hold after an evaluation that stamped: every output, every stamped coefficient
// and every right-hand-side value is finite; a law's output at the saturation bound 1e16
// belongs to a law whose value is that large (formed here in logarithms, where no quotient
// or power can overflow); a blended viscous coefficient lies between its two coefficients,
// wherever the element sets it at that evaluation.
#ifndef TEVRAK_TESTS_SUPPORT_FINITE_FORCES_CHECK_H
#define TEVRAK_TESTS_SUPPORT_FINITE_FORCES_CHECK_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <string>

namespace tevrak_finite {

inline constexpr int kSlots = 31;
inline constexpr int kOutputs = 56;
inline constexpr double kLimit = 1e16;     // the saturation bound
inline constexpr double kEpsilon = 1e-16;  // lower bound of the conditioners

// List positions used below.
enum Position : int {
    C, KVSC, CMUL, CEXP, KMUL, KEXP, KVSCMUL, KVSCEXP, CPGR, KPGR, CDGR, KDGR,
    DSBKLU, DSBKLL, CBKL, KBKL, KBKLEXP, KBKLCND, DSSTPU, DSSTPL, CSTP, KSTP, KSTPEXP, KSTPCND,
    FSTFCH, KSTFCH, FFRCCH, KFRCCH, FEXT, KEXT, DS0
};

// Output indices used below (1..56).
enum Output : int {
    OUT_DS = 4, OUT_FSTF = 8, OUT_FSTFPOL = 12, OUT_FFRCPOL = 13, OUT_KVSCPOL = 14,
    OUT_FSTFPGR = 15, OUT_FFRCPGR = 16, OUT_FSTFDGR = 17, OUT_FFRCDGR = 18, OUT_FSTFBKL = 19,
    OUT_KVSCBKL = 20, OUT_FSTFSTP = 22, OUT_KVSCSTP = 23, OUT_FSTFCH_VAL = 26,
    OUT_FFRCCH_VAL = 27, OUT_FEXT_VAL = 28
};

// The bounds of each slot as the catalogue lists them.
struct Bounds {
    double lower;
    double upper;
};
inline constexpr Bounds kBounds[kSlots] = {
    {0, kLimit}, {0, kLimit}, {0, kLimit}, {0, kLimit}, {0, kLimit}, {0, kLimit},
    {0, kLimit}, {0, kLimit}, {0, kLimit}, {0, kLimit}, {0, kLimit}, {0, kLimit},
    {0, kLimit}, {-kLimit, 0}, {0, kLimit}, {0, kLimit}, {-kLimit, kLimit}, {kEpsilon, kLimit},
    {0, kLimit}, {-kLimit, 0}, {0, kLimit}, {0, kLimit}, {-kLimit, kLimit}, {kEpsilon, kLimit},
    {-kLimit, kLimit}, {-kLimit, kLimit}, {-kLimit, kLimit}, {-kLimit, kLimit},
    {-kLimit, kLimit}, {-kLimit, kLimit}, {-kLimit, kLimit},
};
inline constexpr double kDefaults[kSlots] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                             0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0};

// The output that reports each slot's value in force, 0 for the three that have none.
inline constexpr int kOutputOfSlot[kSlots] = {29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39,
                                              40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50,
                                              51, 52, 0,  53, 0,  54, 0,  55, 56};

inline double Clamp(int position, double v) {
    if (v < kBounds[position].lower) return kBounds[position].lower;
    if (v > kBounds[position].upper) return kBounds[position].upper;
    return v;
}

// ---- Drawing ------------------------------------------------------------------------------

// A reproducible generator for the suite.
struct SplitMix64 {
    uint64_t state;
    uint64_t Next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

template <class Source>
unsigned Choose(Source& source, unsigned n) {
    return static_cast<unsigned>(source.Next() % n);
}

// Uniform in [0, 1).
template <class Source>
double Unit(Source& source) {
    return static_cast<double>(source.Next() >> 11) * 0x1.0p-53;
}

// 10^u with u uniform in [low, high).
template <class Source>
double Magnitude(Source& source, double low, double high) {
    return std::pow(10.0, low + (high - low) * Unit(source));
}

inline constexpr double kSubnormalMin = std::numeric_limits<double>::denorm_min();

// A value for a slot with bounds [lower, upper], from the extremes inward.
template <class Source>
double DrawValue(Source& source, const Bounds& b) {
    const bool negative = b.upper <= 0.0 || (b.lower < 0.0 && Choose(source, 2) == 0);
    const double sign = negative ? -1.0 : 1.0;
    switch (Choose(source, 12)) {
        case 0: return b.lower;
        case 1: return b.upper;
        case 2: return 0.0;
        case 3: return sign * 1e-308;
        case 4: return sign * 1e-309 * (1.0 + Choose(source, 20));          // subnormal literals
        case 5: return sign * kSubnormalMin * (1.0 + Choose(source, 1000));  // references only
        case 6: return sign * 1e300;                                        // held at the bound
        case 7: return sign * 1e-300;
        case 8: return sign * (Choose(source, 2) == 0 ? kEpsilon : kLimit);
        case 9:
        case 10: return sign * Magnitude(source, -323.0, 300.0);
        default: return sign * Magnitude(source, -4.0, 4.0);
    }
}

// One item of the list.
struct Item {
    enum Kind { kEmpty, kLiteral, kReference } kind = kEmpty;
    double value = 0.0;  // the number written, or the reference's value from the host
};

struct ParameterDraw {
    Item items[kSlots];
    std::string list;       // the list text handed to create
    double intended[kSlots];  // the value each slot should hold: default, or value clamped
};

// The name of the reference at a position: "ref<position>"; ReferencePosition reads it back.
inline std::string ReferenceName(int position) { return "ref" + std::to_string(position); }

// The position in a reference's name, -1 for any other text.
inline int ReferencePosition(const char* text) {
    if (text == nullptr || text[0] != 'r' || text[1] != 'e' || text[2] != 'f') return -1;
    int position = 0;
    int digits = 0;
    for (const char* c = text + 3; *c >= '0' && *c <= '9' && digits < 3; ++c, ++digits) {
        position = 10 * position + (*c - '0');
    }
    return digits > 0 && position < kSlots ? position : -1;
}

// The value the host gives for reference (ref_a, ref_b) = (position, 0).
inline double ReferenceValue(const ParameterDraw& draw, double ref_a) {
    const int position = static_cast<int>(ref_a);
    if (position < 0 || position >= kSlots || draw.items[position].kind != Item::kReference) return 0.0;
    return draw.items[position].value;
}

// A number as the list reads it: 0.d1d2... x 10^E with E >= -308. Below 1e-308 the digits
// are written after "0." with E = -308 (the smallest literal is 0.1e-308).
inline std::string LiteralText(double v) {
    char text[48];
    if (v != 0.0 && std::fabs(v) < 1e-308) {
        std::snprintf(text, sizeof text, "%s0.%017.0fe-308", v < 0.0 ? "-" : "",
                      std::fabs(v) * 1e308 * 1e17);
    } else {
        std::snprintf(text, sizeof text, "%.17e", v);
    }
    return text;
}

// The characteristics (FSTFCH, FFRCCH) stay numbers: as references they would name curves.
template <class Source>
ParameterDraw DrawParameters(Source& source) {
    ParameterDraw draw;
    for (int k = 0; k < kSlots; ++k) {
        Item& item = draw.items[k];
        const unsigned kind = Choose(source, 16);
        if (kind < 5) {
            item.kind = Item::kEmpty;
        } else if (kind < 7 && k != FSTFCH && k != FFRCCH) {
            item.kind = Item::kReference;
            item.value = DrawValue(source, kBounds[k]);
        } else {
            item.kind = Item::kLiteral;
            item.value = DrawValue(source, kBounds[k]);
            // A literal below 1e-309 cannot be written; it becomes that smallest one.
            if (item.value != 0.0 && std::fabs(item.value) < 1e-309) {
                item.value = std::copysign(1e-309, item.value);
            }
        }
        draw.intended[k] = item.kind == Item::kEmpty ? kDefaults[k] : Clamp(k, item.value);
    }
    for (int k = 0; k < kSlots; ++k) {
        if (k > 0) draw.list += ',';
        const Item& item = draw.items[k];
        if (item.kind == Item::kLiteral) draw.list += LiteralText(item.value);
        if (item.kind == Item::kReference) draw.list += ReferenceName(k);
    }
    return draw;
}

// The values in force after initialise: from the parameter outputs where there is one,
// the intended value otherwise. `outputs` is indexed by output index (1..56).
struct InForce {
    double v[kSlots];
    bool referenced[kSlots];  // given as a reference: its law is in force whatever its value
    double operator[](int position) const { return v[position]; }
};

inline InForce ValuesInForce(const ParameterDraw& draw, const double (&outputs)[kOutputs + 1]) {
    InForce in{};
    for (int k = 0; k < kSlots; ++k) {
        in.v[k] = kOutputOfSlot[k] != 0 ? outputs[kOutputOfSlot[k]] : draw.intended[k];
        in.referenced[k] = draw.items[k].kind == Item::kReference;
    }
    return in;
}

inline bool BacklashEnabled(const InForce& p) { return p[DSBKLU] > 0.0 || p[DSBKLL] < 0.0; }
inline bool SecondStepEnabled(const InForce& p) {
    return (p[DSSTPU] > 0.0 || p[DSSTPL] < 0.0) &&
           !(BacklashEnabled(p) && (p[DSBKLU] > p[DSSTPU] || p[DSBKLL] < p[DSSTPL]));
}

struct Motion {
    double ds;
    double dv;
};

// DS in, at and around the ranges in force; DV from zero to large.
template <class Source>
Motion DrawMotion(Source& source, const InForce& p) {
    const double bkl_centre = p[DSBKLU] - 0.5 * (p[DSBKLU] - p[DSBKLL]);
    const double stp_centre = p[DSSTPU] - 0.5 * (p[DSSTPU] - p[DSSTPL]);
    const double anchors[] = {p[DSBKLU],  p[DSBKLL],  p[DSSTPU], p[DSSTPL],
                              bkl_centre, stp_centre, 0.0,       p[DS0]};
    const double anchor = anchors[Choose(source, sizeof anchors / sizeof anchors[0])];
    const double scale = std::fmax(std::fmax(std::fabs(anchor), p[DSBKLU] - p[DSBKLL]),
                                   std::fmax(p[DSSTPU] - p[DSSTPL], 1e-3));
    const double sign = Choose(source, 2) == 0 ? -1.0 : 1.0;
    Motion m{};
    switch (Choose(source, 6)) {
        case 0: m.ds = anchor; break;
        case 1: m.ds = std::nextafter(anchor, sign * std::numeric_limits<double>::infinity()); break;
        case 2: m.ds = anchor + sign * scale * Magnitude(source, -16.0, 1.0); break;
        case 3: {
            const bool backlash = Choose(source, 2) == 0;
            const double lo = backlash ? p[DSBKLL] : p[DSSTPL];
            const double hi = backlash ? p[DSBKLU] : p[DSSTPU];
            m.ds = lo + (hi - lo) * Unit(source);
            break;
        }
        case 4: m.ds = sign * Magnitude(source, -323.0, 20.0); break;
        default: m.ds = sign * Magnitude(source, -4.0, 0.0); break;
    }
    const double dv_sign = Choose(source, 2) == 0 ? -1.0 : 1.0;
    switch (Choose(source, 4)) {
        case 0: m.dv = 0.0; break;
        case 1: m.dv = dv_sign * 0.01; break;
        case 2: m.dv = dv_sign * Magnitude(source, -323.0, 10.0); break;
        default: m.dv = dv_sign * Magnitude(source, -4.0, 1.0); break;
    }
    return m;
}

// ---- The law values in logarithms ---------------------------------------------------------

inline double Ln(double v) { return std::log(std::fabs(v)); }  // ln 0 = -inf

// At least the saturation bound (a relative 1e-9 below it for rounding), for a value that
// is the sum of terms of one sign given by their logarithms.
inline bool AtLeastLimit(std::initializer_list<double> log_terms) {
    double sum = 0.0;
    for (const double t : log_terms) sum += std::exp(t - std::log(kLimit));
    return sum >= 1.0 - 1e-9;
}

// ln(b^e) with the zero rules of the polynomial law (0^0 = 1, 0^e = 0).
inline double LogPower(double b, double e) {
    if (b == 0.0) return e == 0.0 ? 0.0 : -std::numeric_limits<double>::infinity();
    return e * Ln(b);
}

// ln sinh(t) and ln asinh(t) for t = e^lt >= 0.
inline double LogSinh(double lt) {
    const double t = std::exp(lt);
    if (t < 1e-8) return lt;
    if (t > 40.0) return t - std::log(2.0);
    return std::log(std::sinh(t));
}
inline double LogAsinh(double lt) {
    if (lt > 700.0) return std::log(std::log(2.0) + lt);
    const double t = std::exp(lt);
    if (t < 1e-8) return lt;
    return std::log(std::asinh(t));
}

// The law shifted to the limit x0 with the offset slope k0 (the offset has the sign of the
// law's term wherever the law is evaluated: outside the backlash range, x - x0 and x0 agree).
inline bool PolynomialAtLimit(double x, double k, double m, double e, double x0, double k0) {
    const double d = std::fabs(x) - std::fabs(x0);
    return AtLeastLimit({Ln(k) + Ln(d), Ln(m) + LogPower(std::fabs(d), e), Ln(x0) + Ln(k0)});
}

// The hyperbolic laws: (k / p) * f(p * (x - x0)) + k0 * x0 with f = sinh or asinh. Either
// the law's own bounded factor (the saturated sinh, the logarithm form of asinh) times k / p,
// or the exact function, reaching the bound admits it.
inline bool ProgressiveAtLimit(double x, double k, double p, double x0, double k0) {
    const double d = x - x0;
    if (p == 0.0) return AtLeastLimit({Ln(k) + Ln(d), Ln(x0) + Ln(k0)});
    double t = d * p;
    t = t < -100.0 ? -100.0 : (t > 100.0 ? 100.0 : t);
    double s = std::sinh(t);
    s = std::fmin(std::fabs(s), kLimit);
    const double quotient = Ln(k) - Ln(p);
    return AtLeastLimit({Ln(s) + quotient, Ln(x0) + Ln(k0)}) ||
           AtLeastLimit({LogSinh(Ln(d) + Ln(p)) + quotient, Ln(x0) + Ln(k0)});
}

inline bool DegressiveAtLimit(double x, double k, double p, double x0, double k0) {
    const double d = x - x0;
    if (p == 0.0) return AtLeastLimit({Ln(k) + Ln(d), Ln(x0) + Ln(k0)});
    const double y = d * p;
    double arg = std::fabs(y) + std::sqrt(y * y + 1.0);
    arg = arg < kEpsilon ? kEpsilon : (arg > kLimit ? kLimit : arg);
    const double quotient = Ln(k) - Ln(p);
    return AtLeastLimit({Ln(std::log(arg)) + quotient, Ln(x0) + Ln(k0)}) ||
           AtLeastLimit({LogAsinh(Ln(d) + Ln(p)) + quotient, Ln(x0) + Ln(k0)});
}

// ---- The checks -----------------------------------------------------------------------------

struct Observed {
    double outputs[kOutputs + 1];  // by output index; [0] unused
    double coefficients[16];
    double rhs[6];
};

inline std::string Describe(const char* what, int index, double value) {
    char text[96];
    std::snprintf(text, sizeof text, "%s %d is %.17g", what, index, value);
    return text;
}

// Every output, coefficient and right-hand-side value finite.
inline std::string CheckFinite(const Observed& o) {
    for (int i = 1; i <= kOutputs; ++i) {
        if (!std::isfinite(o.outputs[i])) return Describe("output", i, o.outputs[i]);
    }
    for (int k = 0; k < 16; ++k) {
        if (!std::isfinite(o.coefficients[k])) return Describe("coefficient", k, o.coefficients[k]);
    }
    for (int i = 0; i < 6; ++i) {
        if (!std::isfinite(o.rhs[i])) return Describe("right-hand side", i, o.rhs[i]);
    }
    return "";
}

inline bool AtBound(double v) { return std::fabs(v) == kLimit; }

// Without its blend (KSTPEXP = 0), KVSCSTP is KVSC inside the second-step range and KSTP
// beyond it, but keeps the value it had (0 before the first evaluation) on the far side of
// the backlash range: DS above the backlash range and below the second step's, or the other
// way round. The ranges in force are nested (lower limits <= 0 <= upper ones), so that side
// is reached only at DS = 0 with both backlash limits 0 and a second-step limit 0: a range
// of no width, in force only because a limit is a reference (a literal 0 switches it off).
inline bool SecondStepCoefficientMayBeKept(const InForce& p, double ds) {
    const bool blended = p[KSTPEXP] != 0.0 || p.referenced[KSTPEXP];
    const bool backlash_of_no_width = (p.referenced[DSBKLU] || p.referenced[DSBKLL]) &&
                                      p[DSBKLU] == 0.0 && p[DSBKLL] == 0.0;
    return !blended && backlash_of_no_width && ds == 0.0 && (p[DSSTPU] == 0.0 || p[DSSTPL] == 0.0);
}

// A law output at the bound 1e16 only where the law's value is that large; a blended
// coefficient between its two coefficients.
inline std::string CheckBounds(const Observed& o, const InForce& p) {
    const double* out = o.outputs;
    const double ds = out[OUT_DS];
    const double dv = out[3];
    // The limit and offset slope the rigidity laws start from.
    double x0 = 0.0;
    double k0 = 0.0;
    if (BacklashEnabled(p)) {
        x0 = ds >= p[DSBKLU] ? p[DSBKLU] : p[DSBKLL];
        k0 = p[CBKL];
    }
    struct Law {
        int output;
        bool admitted;
    };
    const Law laws[] = {
        {OUT_FSTFPOL, PolynomialAtLimit(ds, p[C], p[CMUL], p[CEXP], x0, k0)},
        {OUT_FSTFPGR, p[CPGR] <= 0.0 || ProgressiveAtLimit(ds, p[C], p[CPGR], x0, k0)},
        {OUT_FSTFDGR, p[CDGR] <= 0.0 || DegressiveAtLimit(ds, p[C], p[CDGR], x0, k0)},
        {OUT_FFRCPOL, PolynomialAtLimit(dv, p[KVSC], p[KMUL], p[KEXP], 0.0, 0.0)},
        {OUT_FFRCPGR, ProgressiveAtLimit(dv, p[KVSC], p[KPGR], 0.0, 0.0)},
        {OUT_FFRCDGR, DegressiveAtLimit(dv, p[KVSC], p[KDGR], 0.0, 0.0)},
        {OUT_KVSCPOL, PolynomialAtLimit(ds, 0.0, p[KVSCMUL], p[KVSCEXP], 0.0, 0.0)},
        {OUT_FSTFCH_VAL, AtLeastLimit({Ln(p[KSTFCH]) + Ln(p[FSTFCH])})},
        {OUT_FFRCCH_VAL, AtLeastLimit({Ln(p[KFRCCH]) + Ln(p[FFRCCH])})},
        {OUT_FEXT_VAL, AtLeastLimit({Ln(p[KEXT]) + Ln(p[FEXT])})},
    };
    for (const Law& law : laws) {
        if (AtBound(out[law.output]) && !law.admitted) {
            return Describe("output at the bound", law.output, out[law.output]);
        }
    }
    // FSTF is the linear law alone when every other rigidity part is 0.
    const bool linear_alone = out[OUT_FSTFPOL] == 0.0 && out[OUT_FSTFPGR] == 0.0 &&
                              out[OUT_FSTFDGR] == 0.0 && out[OUT_FSTFBKL] == 0.0 &&
                              out[OUT_FSTFSTP] == 0.0 && out[OUT_FSTFCH_VAL] == 0.0;
    if (AtBound(out[OUT_FSTF]) && linear_alone &&
        !AtLeastLimit({Ln(p[C]) + Ln(ds - x0), Ln(x0) + Ln(k0)})) {
        return Describe("output at the bound", OUT_FSTF, out[OUT_FSTF]);
    }
    // y_out - (y_out - y_in) * l rounds in the last place of the larger coefficient.
    const auto between = [](double v, double a, double b) {
        const double rounding = 1e-15 * std::fmax(std::fabs(a), std::fabs(b));
        return v >= std::fmin(a, b) - rounding && v <= std::fmax(a, b) + rounding;
    };
    if (BacklashEnabled(p) && !between(out[OUT_KVSCBKL], p[KVSC], p[KBKL])) {
        return Describe("blend outside its coefficients: output", OUT_KVSCBKL, out[OUT_KVSCBKL]);
    }
    if (SecondStepEnabled(p) && !SecondStepCoefficientMayBeKept(p, ds) &&
        !between(out[OUT_KVSCSTP], p[KVSC], p[KSTP])) {
        return Describe("blend outside its coefficients: output", OUT_KVSCSTP, out[OUT_KVSCSTP]);
    }
    return "";
}

}  // namespace tevrak_finite

#endif
