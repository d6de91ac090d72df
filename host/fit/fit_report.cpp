/*
 * Turns a finished fit into text for people and for other programs: one-line warnings, a
 * plain-text report, and CSV tables of the data rows and of a curve. Each function reads only its
 * arguments and returns new strings, so no state is shared and the calls may come in any order.
 * What they need is a completely filled result, because parameters are looked up through the
 * indices stored in its groups and pairs, and the fitted values through the position of a data
 * row. The number formatting is shared, so the same value reads alike in warnings and report.
 */
#include "fit/fit_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tevrak_host::fit {

namespace {

// The format must consume exactly one double. Output beyond 63 characters is cut off, which the
// short numeric formats used here stay far below.
std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Joins with commas and puts "and" before the last name, so three parameters read "a, b and c" and
// two read "a and b". The group holds indices into the result's parameters.
std::string Names(const FitResult& result, const std::vector<std::size_t>& group) {
    std::string out;
    for (std::size_t k = 0; k < group.size(); ++k) {
        if (k > 0) out += k + 1 == group.size() ? " and " : ", ";
        out += result.parameters[group[k]].name;
    }
    return out;
}

// Text that already fills the width still gets one space, so neighbouring cells never run
// together.
std::string Pad(const std::string& text, std::size_t width) {
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

std::string WithUnit(const std::string& value, const std::string& unit) {
    return unit.empty() ? value : value + " " + unit;
}

// Names a row as file:line followed by its inputs and forces. An input the data has no column for
// is left out, and the comma before DV appears only when DS precedes it. The row must be a valid
// index into both the data rows and the fitted forces.
std::string Where(const FitData& data, const FitResult& result, std::size_t row) {
    const DataRow& r = data.rows[row];
    std::string out = data.file + ":" + std::to_string(r.line) + " (";
    if (data.has_ds) out += "DS = " + Short(r.ds) + " m";
    if (data.has_dv) out += std::string(data.has_ds ? ", " : "") + "DV = " + Short(r.dv) + " m/s";
    out += ", measured " + Short(r.force) + " N, fitted " + Short(result.model[row]) + " N)";
    return out;
}

}  // namespace

// Five significant digits for reading, not for feeding back into a list. NaN marks a value that is
// not known and becomes a dash before it can reach the number formatting.
std::string Short(double value) {
    if (std::isnan(value)) return "—";
    return NumberText(value, 5);
}

// The warnings come in a fixed order: single parameters, indistinguishable groups, coupled pairs,
// misfit, then missing degrees of freedom. A noise of 0 means the level is unknown.
std::vector<std::string> FitWarnings(const FitData& data, const FitResult& result, double noise) {
    std::vector<std::string> warnings;
    for (const FreeParameter& p : result.parameters) {
        // The bound is tested first, so a parameter that is at a bound and also has no effect gets
        // only the bound warning.
        if (p.at_bound != 0) {
            warnings.push_back(p.name + " ended at its " + (p.at_bound < 0 ? "lower" : "upper") + " bound " +
                               Short(p.at_bound < 0 ? p.lower : p.upper) +
                               ": the data would take it further; the law it belongs to may not suit the data");
        } else if (p.no_effect) {
            std::string why;
            // A coefficient in Ns/m yields a force through velocity, so a constant DV is named as
            // the likely reason it has no effect.
            if (p.unit == "Ns/m" && !data.dv_varies) why = " (DV does not vary in the data)";
            warnings.push_back(p.name + " changes no row's force" + why +
                               ": the data cannot determine it, so it keeps its " +
                               (p.text.empty() ? "default" : "value from --set") + "; leave it out of --fit");
        }
    }
    for (const std::vector<std::size_t>& group : result.indistinguishable) {
        // A group of one is a parameter whose own effect is too weak, not one confused with
        // another, so it needs different wording.
        if (group.size() == 1) {
            warnings.push_back("the data can hardly determine " + result.parameters[group.front()].name +
                               ": changing it barely changes the force; hold it with --set");
        } else {
            warnings.push_back("the data cannot tell " + Names(result, group) +
                               " apart: changing them together leaves the force almost unchanged; hold all but one "
                               "with --set");
        }
    }
    // A strongly coupled pair is only a problem when it leaves a value poorly known.
    for (const CoupledPair& pair : result.coupled) {
        const FreeParameter& a = result.parameters[pair.a];
        const FreeParameter& b = result.parameters[pair.b];
        // The larger relative standard error of the two decides. fmax ignores a single NaN, so the
        // parameter with a known error still counts.
        const double share = std::fmax(a.standard_error / std::fabs(a.value), b.standard_error / std::fabs(b.value));
        // Pairs from 0.9 upwards are listed in the report, but a warning needs 0.995 as well as a
        // poorly known value. At correlation 0.997, errors of 0.3 on 1.0 and 0.1 on 1.0 give a
        // share of 0.3, above 0.25, and warn; 0.2 and 0.1 do not. The negated comparison also
        // skips the pair when the share is NaN.
        if (std::fabs(pair.correlation) < kIndistinctCorrelation || !(share > kPoorlyKnownShare)) continue;
        warnings.push_back("the data can hardly tell " + a.name + " and " + b.name + " apart (correlation " +
                           Format("%.4f", pair.correlation) + ", standard errors " +
                           Format("%.2g", 100.0 * a.standard_error / std::fabs(a.value)) + " % and " +
                           Format("%.2g", 100.0 * b.standard_error / std::fabs(b.value)) +
                           " %); data over a wider span would separate them, or hold one with --set");
    }
    if (result.misfit) {
        std::string what;
        // The score measures the excess in standard deviations of chi-square. With noise 10 N, 200
        // degrees of freedom and a squared sum of 30000, it is (300 - 200) / 20 = 5, which passes
        // the limit of 4.
        if (noise > 0.0 && result.chi_square_z > 4.0) {
            what = "the residual RMS " + Short(result.rms) + " N is " + Format("%.3g", result.rms / noise) +
                   " times the noise level " + Short(noise) + " N";
        }
        // Only a strongly negative score counts: too few sign changes mean the curve runs beside
        // the data for long stretches. This test needs no noise level, so it can report a misfit
        // when none was given.
        if (result.runs_z < -4.0) {
            what += std::string(what.empty() ? "" : ", and ") + "the residuals keep one sign over long stretches (" +
                    std::to_string(result.runs) + " runs of one sign where noise would give about " +
                    Format("%.0f", result.runs_expected) + ")";
        }
        warnings.push_back(what + ": more than noise remains, the laws in the fit do not follow the curve's shape; "
                                  "free other laws, or fit a narrower span");
    }
    if (!result.exact && result.degrees_of_freedom <= 0) {
        warnings.push_back("as many free parameters as rows: the fit passes through the data and its standard errors "
                           "are unknown");
    }
    return warnings;
}

// Builds the report from top to bottom: what was fitted, the parameter table, the couplings, the
// residuals and the effort spent. Optional lines are left out when their figures would mean
// nothing.
std::string FitReport(const FitData& data, const FitResult& result, const std::string& held_list, double noise) {
    std::string out;
    std::string columns;
    if (data.has_ds) columns += "DS";
    if (data.has_dv) columns += std::string(columns.empty() ? "" : ", ") + "DV";
    out += "tevrak-host: fit of " + std::string(QuantityName(data.quantity)) + " to " + std::to_string(data.rows.size()) +
           " rows of " + data.file + " (" + columns + "), " + std::to_string(result.parameters.size()) +
           (result.parameters.size() == 1 ? " free parameter" : " free parameters") + "\n";
    if (!data.conversions.empty()) out += "  units: " + data.conversions + ", as the header names them\n";
    out += "  held: " + (held_list.empty() ? std::string("every other parameter at its default") : "\"" + held_list + "\"") + "\n";
    // The heading is an ordinary row of the table, so it takes part in the column widths. Every
    // row added below must have the same six cells, since the widths are sized from this one.
    std::vector<std::vector<std::string>> table = {{"parameter", "fitted", "std. error", "95 % interval", "start", "bounds"}};
    bool intervals = false;
    for (const FreeParameter& p : result.parameters) {
        std::string error;
        std::string interval;
        // Same precedence as in the warnings: a bound, then no effect, then an unknown error.
        // These cases leave the interval cell empty, because a symmetric interval would mislead
        // there.
        if (p.at_bound != 0) {
            error = "at its bound";
        } else if (p.no_effect) {
            error = p.text.empty() ? "no effect, default" : "no effect, as set";
        } else if (std::isnan(p.standard_error)) {
            error = "undetermined";
        } else {
            error = Short(p.standard_error);
            // The percentage is skipped at a value of zero, where it would divide by zero.
            if (p.value != 0.0) error += " (" + Format("%.2g", 100.0 * p.standard_error / std::fabs(p.value)) + " %)";
            // Without degrees of freedom the factor is NaN and no interval is shown. Otherwise a
            // value of 10 with error 0.5 and factor 2 gives [9, 11].
            if (std::isfinite(result.interval_factor)) {
                const double half = result.interval_factor * p.standard_error;
                interval = "[" + Short(p.value - half) + ", " + Short(p.value + half) + "]";
                intervals = true;
            }
        }
        // Prefers the text written into the list, so the user can copy exactly the number the
        // results were computed with. An empty text means the parameter stayed at its default, and
        // its value is shown instead.
        table.push_back({p.name, WithUnit(p.text.empty() ? Short(p.value) : p.text, p.unit), error, interval,
                         p.user_start ? Short(p.start) + " (--set)" : Short(p.start),
                         "[" + Short(p.lower) + ", " + Short(p.upper) + "]"});
    }
    std::vector<std::size_t> widths(table.front().size(), 0);
    for (const auto& row : table) {
        for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    for (const auto& row : table) {
        std::string line = " ";
        // Padding to one more than the widest cell, plus the leading space, leaves at least two
        // spaces between columns. The last column stays unpadded so that lines have no trailing
        // blanks.
        for (std::size_t c = 0; c < row.size(); ++c) line += " " + (c + 1 < row.size() ? Pad(row[c], widths[c] + 1) : row[c]);
        out += line + "\n";
    }
    // Explains the factor only if at least one row really shows an interval.
    if (intervals) {
        out += "  95 % intervals: fitted +- " + Format("%.4g", result.interval_factor) + " standard errors, " +
               (result.sigma_estimated ? "Student's t with " + std::to_string(result.degrees_of_freedom) +
                                             " degrees of freedom (the noise level is estimated from the residuals)"
                                       : std::string("normal (the noise level is given)")) +
               "\n";
    }
    for (const CoupledPair& pair : result.coupled) {
        out += "  coupled: " + result.parameters[pair.a].name + " and " + result.parameters[pair.b].name +
               " (correlation " + Format("%.3f", pair.correlation) + ")\n";
    }
    out += "  residual RMS " + Short(result.rms) + " N";
    if (noise > 0.0) {
        out += " (noise level " + Short(noise) + " N given)";
    } else if (!result.exact && result.degrees_of_freedom > 0) {
        out += " (noise level estimated from it: " + Short(result.sigma) + " N)";
    }
    out += ", largest " + Short(result.largest) + " N at " + Where(data, result, result.largest_row) + "\n";
    // At rounding level the signs of the residuals carry no information, so the runs line is
    // replaced. It also needs 20 rows or more.
    if (result.exact) {
        out += "  the fit is exact to rounding\n";
    } else if (result.runs_expected > 0.0 && data.rows.size() >= 20) {
        // The spread is not stored but recovered from the score: 30 runs against 50 expected with
        // a score of -4 gives |-20 / -4| = 5. The check for zero avoids dividing by it.
        out += "  residual signs in the order of " + std::string(data.ds_varies ? "DS" : "DV") + ": " +
               std::to_string(result.runs) + " runs, noise alone would give " +
               Format("%.0f", result.runs_expected) + " +- " +
               Format("%.0f", result.runs_z != 0.0 ? std::fabs((static_cast<double>(result.runs) - result.runs_expected) / result.runs_z) : 0.0) +
               "\n";
    }
    out += "  best of " + std::to_string(result.starts_run) + (result.starts_run == 1 ? " start" : " starts");
    if (result.starts_run > 1) out += " (" + std::to_string(result.starts_at_best) + " reached it)";
    out += "; " + std::to_string(result.element_calls) + " element evaluations in " + Format("%.2f", result.seconds) +
           " s\n";
    return out;
}

// One line per data row. An empty comparison drops its two columns; otherwise it must hold one
// force per data row, in the same order.
std::string RowsCsv(const FitData& data, const FitResult& result, const std::vector<double>& compare) {
    const std::string q = QuantityName(data.quantity);
    std::string out = "line,DS [m],DV [m/s]," + q + " measured [N]," + q + " fitted [N],residual [N]";
    if (!compare.empty()) out += "," + q + " compared [N],residual compared [N]";
    out += "\n";
    char text[160];
    for (std::size_t i = 0; i < data.rows.size(); ++i) {
        const DataRow& r = data.rows[i];
        // Twelve significant digits keep the table usable for further computation. A number then
        // takes at most 19 characters, so the line fits the buffer.
        std::snprintf(text, sizeof text, "%ld,%.12g,%.12g,%.12g,%.12g,%.12g", r.line, r.ds, r.dv, r.force,
                      result.model[i], result.residual[i]);
        out += text;
        if (!compare.empty()) {
            // Computed minus measured, the same sign as the fitted residual, so the two columns
            // compare directly.
            std::snprintf(text, sizeof text, ",%.12g,%.12g", compare[i], compare[i] - r.force);
            out += text;
        }
        out += "\n";
    }
    return out;
}

// The fitted forces, and the comparison unless it is empty, must be as long as x, which alone sets
// the number of lines.
std::string CurveCsv(const std::string& argument, const std::vector<double>& x, const std::vector<double>& fitted,
                     const std::vector<double>& compare, const std::string& quantity) {
    std::string out = argument + "," + quantity + " fitted [N]";
    if (!compare.empty()) out += "," + quantity + " compared [N]";
    out += "\n";
    char text[120];
    for (std::size_t i = 0; i < x.size(); ++i) {
        std::snprintf(text, sizeof text, "%.12g,%.12g", x[i], fitted[i]);
        out += text;
        if (!compare.empty()) {
            std::snprintf(text, sizeof text, ",%.12g", compare[i]);
            out += text;
        }
        out += "\n";
    }
    return out;
}

}  // namespace tevrak_host::fit
