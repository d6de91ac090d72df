// tevrak_trajectory_compare: compares two outputs of tevrak_trajectory, the reference
// (Linux) and the candidate (Windows), line by line.
//
//   tevrak_trajectory_compare <reference> <candidate>
//
// A line is "<scenario> <call> <kind> <item> ... <value>". Lines must agree byte for byte,
// except that the last field of a value line (a double as 64-bit hex) may differ within
// the tolerance that the table below gives for its "<kind>:<item>". Everything not in the
// table is pure arithmetic on both platforms (SSE2 doubles, no contraction) and must be
// bit-exact: the stamps, replies, kinematics, parameter outputs, messages and catalogue.
//
// Exit code 0 when every line passes, 1 otherwise, 2 when a file cannot be read.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

enum class Basis {
    kOwnValue,       // ulps of the value itself
    kEvaluationScale // ulps of the largest force or coefficient of the same evaluation
};

struct Tolerance {
    const char* item;  // "<kind>:<item>"
    int64_t ulps;
    Basis basis;
    const char* reason;
};

// Outputs computed with the C runtime's sinh, log, exp or pow, and the values summed
// from them. The two runtimes each round these functions to within about one or two
// ulps; a sum of such terms can cancel, so it is judged against the largest magnitude
// among the forces and coefficients of its own evaluation.
constexpr int64_t kLibmUlps = 4;  // one law: runtime's rounding plus the law's own steps
constexpr int64_t kSumUlps = 8;   // up to five summed terms, each within kLibmUlps
constexpr Tolerance kTolerances[] = {
    {"out:FSTFPGR", kLibmUlps, Basis::kOwnValue, "sinh"},
    {"out:FFRCPGR", kLibmUlps, Basis::kOwnValue, "sinh"},
    {"out:FSTFDGR", kLibmUlps, Basis::kOwnValue, "log of |x| + sqrt(x*x + 1)"},
    {"out:FFRCDGR", kLibmUlps, Basis::kOwnValue, "log of |x| + sqrt(x*x + 1)"},
    {"out:FSTFPOL", kLibmUlps, Basis::kOwnValue, "pow"},
    {"out:FFRCPOL", kLibmUlps, Basis::kOwnValue, "pow"},
    {"out:KVSCPOL", kLibmUlps, Basis::kOwnValue, "pow"},
    {"out:KVSCBKL", kLibmUlps, Basis::kOwnValue, "exp and pow of the blend"},
    {"out:KVSCSTP", kLibmUlps, Basis::kOwnValue, "exp and pow of the blend"},
    {"out:FFRCBKL", kLibmUlps, Basis::kOwnValue, "KVSCBKL * DV"},
    {"out:FFRCSTP", kLibmUlps, Basis::kOwnValue, "KVSCSTP * DV"},
    {"out:FSTF", kSumUlps, Basis::kEvaluationScale, "sum of the rigidity laws"},
    {"out:FFRC", kSumUlps, Basis::kEvaluationScale, "sum of the friction laws"},
    {"out:FVSC", kSumUlps, Basis::kEvaluationScale, "sum of the friction laws"},
    {"out:KVSCRES", kSumUlps, Basis::kEvaluationScale, "sum of the viscous coefficients"},
    {"out:FSTFSTP", kSumUlps, Basis::kEvaluationScale, "continues a held law sum"},
    {"rhs:1", kSumUlps, Basis::kEvaluationScale, "force sum S"},
    {"rhs:2", kSumUlps, Basis::kEvaluationScale, "force sum -S"},
};

// Outputs whose magnitude makes up the scale of an evaluation (with the items above).
constexpr const char* kScaleTerms[] = {"out:FSTFBKL", "out:FSTFCH_VAL", "out:FFRCCH_VAL",
                                       "out:FEXT_VAL", "out:DF"};

const Tolerance* ToleranceOf(const std::string& item) {
    for (const Tolerance& t : kTolerances) {
        if (item == t.item) return &t;
    }
    return nullptr;
}

bool IsScaleTerm(const std::string& item) {
    if (ToleranceOf(item) != nullptr) return true;
    for (const char* t : kScaleTerms) {
        if (item == t) return true;
    }
    return false;
}

struct Line {
    std::string text;
    std::string group;  // "<scenario> <call>"
    std::string item;   // "<kind>:<item>"
    std::string key;    // everything before the last field
    bool has_value = false;
    uint64_t bits = 0;
};

bool ParseHexDouble(const std::string& field, uint64_t& bits) {
    if (field.size() != 18 || field[0] != '0' || field[1] != 'x') return false;
    bits = 0;
    for (std::size_t i = 2; i < field.size(); ++i) {
        const char c = field[i];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (digit < 0) return false;
        bits = (bits << 4) | static_cast<uint64_t>(digit);
    }
    return true;
}

double ToDouble(uint64_t bits) {
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Position of a double on one integer line through all doubles, so that the distance of
// two positions is their distance in ulps (-0 and +0 coincide).
int64_t Ordinal(uint64_t bits) {
    const uint64_t magnitude = bits & 0x7fffffffffffffffULL;
    return (bits >> 63) != 0 ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
}

double UlpOf(double magnitude) {
    const double a = std::fabs(magnitude);
    return std::nextafter(a, INFINITY) - a;
}

Line Parse(const std::string& text) {
    Line line;
    line.text = text;
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t space = text.find(' ', start);
        const std::size_t end = space == std::string::npos ? text.size() : space;
        fields.push_back(text.substr(start, end - start));
        if (space == std::string::npos) break;
        start = space + 1;
    }
    if (fields.size() >= 2) line.group = fields[0] + " " + fields[1];
    if (fields.size() >= 4) line.item = fields[2] + ":" + fields[3];
    const std::size_t last_space = text.rfind(' ');
    if (fields.size() >= 5 && ParseHexDouble(fields.back(), line.bits)) {
        line.has_value = true;
        line.key = text.substr(0, last_space);
    } else {
        line.key = text;
    }
    return line;
}

bool ReadLines(const char* path, std::vector<Line>& lines) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string text;
    while (std::getline(in, text)) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        lines.push_back(Parse(text));
    }
    return true;
}

// The largest magnitude among the scale terms of each evaluation of the reference.
std::map<std::string, double> EvaluationScales(const std::vector<Line>& lines) {
    std::map<std::string, double> scales;
    for (const Line& line : lines) {
        if (!line.has_value || !IsScaleTerm(line.item)) continue;
        const double v = std::fabs(ToDouble(line.bits));
        if (!std::isfinite(v)) continue;
        double& scale = scales[line.group];
        if (v > scale) scale = v;
    }
    return scales;
}

struct ItemStats {
    int differing = 0;
    double worst = 0.0;  // in units of the tolerance's basis ulp
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tevrak_trajectory_compare <reference> <candidate>\n");
        return 2;
    }
    std::vector<Line> reference;
    std::vector<Line> candidate;
    if (!ReadLines(argv[1], reference) || !ReadLines(argv[2], candidate)) {
        std::fprintf(stderr, "tevrak_trajectory_compare: cannot read %s or %s\n", argv[1], argv[2]);
        return 2;
    }
    const std::map<std::string, double> scales = EvaluationScales(reference);

    long identical = 0;
    long tolerated = 0;
    long failed = 0;
    std::map<std::string, ItemStats> stats;
    constexpr long kShownFailures = 20;
    auto report = [&](std::size_t index, const std::string& why) {
        if (++failed > kShownFailures) return;
        std::printf("line %zu: %s\n  reference: %.300s\n  candidate: %.300s\n", index + 1,
                    why.c_str(), reference[index].text.c_str(), candidate[index].text.c_str());
    };

    const std::size_t common = reference.size() < candidate.size() ? reference.size() : candidate.size();
    for (std::size_t i = 0; i < common; ++i) {
        const Line& r = reference[i];
        const Line& c = candidate[i];
        if (r.text == c.text) {
            ++identical;
            continue;
        }
        const Tolerance* tolerance = ToleranceOf(r.item);
        if (!r.has_value || !c.has_value || r.key != c.key || tolerance == nullptr) {
            report(i, tolerance == nullptr ? "differs (bit-exact expected)" : "differs outside the value");
            continue;
        }
        const double a = ToDouble(r.bits);
        const double b = ToDouble(c.bits);
        double distance = 0.0;  // in ulps of the basis
        if (!std::isfinite(a) || !std::isfinite(b)) {
            distance = INFINITY;
        } else if (tolerance->basis == Basis::kOwnValue) {
            distance = static_cast<double>(std::llabs(Ordinal(r.bits) - Ordinal(c.bits)));
        } else {
            const auto found = scales.find(r.group);
            const double scale = found != scales.end() ? found->second : std::fabs(a);
            const double ulp = UlpOf(scale > std::fabs(a) ? scale : std::fabs(a));
            distance = std::fabs(a - b) / ulp;
        }
        ItemStats& s = stats[r.item];
        ++s.differing;
        if (distance > s.worst) s.worst = distance;
        if (distance <= static_cast<double>(tolerance->ulps)) {
            ++tolerated;
        } else {
            char why[160];
            std::snprintf(why, sizeof why, "%s: %.17g vs %.17g, %.1f ulps > %lld (%s)", r.item.c_str(),
                          a, b, distance, static_cast<long long>(tolerance->ulps), tolerance->reason);
            report(i, why);
        }
    }
    if (reference.size() != candidate.size()) {
        ++failed;
        std::printf("line counts differ: reference %zu, candidate %zu\n", reference.size(),
                    candidate.size());
    }
    if (failed > kShownFailures) std::printf("... %ld more failures\n", failed - kShownFailures);

    std::printf("items within tolerance (differing lines, worst distance / allowed):\n");
    for (const Tolerance& t : kTolerances) {
        const auto found = stats.find(t.item);
        const ItemStats s = found != stats.end() ? found->second : ItemStats{};
        std::printf("  %-12s %6d  %5.1f / %lld ulps of %s (%s)\n", t.item, s.differing, s.worst,
                    static_cast<long long>(t.ulps),
                    t.basis == Basis::kOwnValue ? "the value" : "the evaluation's scale", t.reason);
    }
    std::printf("trajectory: %zu lines, %ld identical, %ld within tolerance, %ld failed\n",
                reference.size(), identical, tolerated, failed);
    return failed == 0 ? 0 : 1;
}
