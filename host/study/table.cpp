/*
 * Turns a study's table and its plan into text and back, condenses the table into a report and
 * lays out its plots. The CSV writer and reader share one column order, and the plan writer and
 * reader one set of keys, so each pair has to change together. The report and the plots both start
 * by turning the completed rows into one column per varied value and per quantity; statistics,
 * rank correlations and shown units are worked out from these columns. Factors are matched to the
 * table's columns by index, so the list a caller passes must be in the table's order. NaN travels
 * through all steps as the mark of a missing number.
 */
#include "study/table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

#include "io/number_text.h"
#include "study/summary.h"

namespace tevrak_host::study {

namespace {

// Stands for "no value": an empty field in the CSV and "-" in the report. The statistics and
// correlations leave it out by testing std::isfinite.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Non-finite values are caught first, so a missing number reads "-" in the report instead of the
// "nan" printf would give.
std::string Short(double value) {
    if (!std::isfinite(value)) return std::isnan(value) ? "-" : value > 0 ? "inf" : "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// A tick label, short: three digits, the exponent without its sign and zeros (1.59e5, 0.0015).
std::string ShortText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", value);
    std::string out = text;
    // The order matters: "e+0" has to be tried before "e+", or 1.59e+05 would become 1.59e05
    // instead of 1.59e5. After a hit the exponent has no plus left, so the later patterns no
    // longer match; 1e+12 is caught by the second and becomes 1e12, 1e-05 by the third and becomes
    // 1e-5.
    for (const char* from : {"e+0", "e+", "e-0"}) {
        const std::size_t at = out.find(from);
        if (at != std::string::npos) out.replace(at, std::string(from).size(), from[1] == '-' ? "e-" : "e");
    }
    return out;
}

// A text that fills or exceeds the width still gets one blank after it, so neighbouring columns
// never run together; the rest of that line just shifts to the right.
std::string Padded(const std::string& text, std::size_t width) {
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

// A CSV field: quoted when it holds a separator, a quote or a line end.
std::string Field(const std::string& text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        // A quote within the field is doubled, which SplitCsvLine folds back into one: a "b" c is
        // written as "a ""b"" c".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Walks the line once, with `quoted` telling whether a comma separates or belongs to the text.
// There is always at least one field, so an empty line yields one empty field and not none. False
// means that a quote was still open at the end of the line.
bool SplitCsvLine(const std::string& line, std::vector<std::string>& fields) {
    fields.assign(1, std::string());
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Two quotes in a row inside a quoted field are one literal quote; the extra step of i
            // skips the second, which would otherwise close the field.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"' && fields.back().empty()) {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return !quoted;
}

// The counterpart of CsvNumber: an empty field is a valid NaN, not an error. Returns false when
// the text is no number, is out of a double's range or has anything left after the number, so "12
// mm" is refused.
bool ReadNumber(const std::string& text, double& value) {
    if (text.empty()) {
        value = kNaN;
        return true;
    }
    if (text == "inf" || text == "-inf") {
        value = text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    // from_chars ignores the locale, so the decimal point stays a point whatever the host's
    // settings; it takes neither leading blanks nor a leading plus.
    const std::from_chars_result read = std::from_chars(text.data(), text.data() + text.size(), value);
    return read.ec == std::errc() && read.ptr == text.data() + text.size();
}

std::string CsvNumber(double value) {
    if (std::isnan(value)) return {};
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    return NumberText(value);
}

// Each factor's values and each quantity's, over the completed cases.
struct Columns {
    std::vector<long> cases;
    std::vector<std::vector<double>> factors;
    std::vector<std::vector<double>> kpis;
};

// Entry i of each column belongs to cases[i]. This holds as long as every completed row has one
// value per factor and one number per quantity; the bounds in the loops only keep a row from
// writing past the table's columns.
Columns CompletedColumns(const StudyTable& table) {
    Columns c;
    c.factors.resize(table.factors.size());
    c.kpis.resize(table.kpis.size());
    for (const StudyRow& row : table.rows) {
        if (row.status != "completed") continue;
        c.cases.push_back(row.case_number);
        for (std::size_t j = 0; j < row.values.size() && j < c.factors.size(); ++j) {
            // Set afresh for each value, and pushed whatever ReadNumber returns: a text that does
            // not begin with a number leaves NaN in place, so the column keeps its length and
            // stays aligned with the cases.
            double v = kNaN;
            ReadNumber(row.values[j], v);
            c.factors[j].push_back(v);
        }
        for (std::size_t k = 0; k < row.kpis.size() && k < c.kpis.size(); ++k) c.kpis[k].push_back(row.kpis[k]);
    }
    return c;
}

// Ranks from 1, ties sharing the mean of the places they take. For 10, 20, 20, 30 the run of equal
// values spans i = 1 to j = 2, which gives 0.5 * 3 + 1 = 2.5, so the ranks are 1, 2.5, 2.5, 4. The
// input must hold no NaN, which would break the ordering the sort relies on; RankCorrelation
// filters it out beforehand.
std::vector<double> Ranks(const std::vector<double>& x) {
    std::vector<std::size_t> order(x.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return x[a] < x[b]; });
    std::vector<double> ranks(x.size());
    for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i;
        while (j + 1 < order.size() && x[order[j + 1]] == x[order[i]]) ++j;
        const double rank = 0.5 * static_cast<double>(i + j) + 1.0;
        // Goes back through `order`, so the ranks come out in the sequence of the input, not in
        // sorted sequence.
        for (std::size_t k = i; k <= j; ++k) ranks[order[k]] = rank;
        i = j + 1;
    }
    return ranks;
}

// `n` counts the finite values only. With none the numbers stay NaN and the case numbers 0, which
// is no case since they count from 1; with a single one sd stays NaN.
struct Statistics {
    long n = 0;
    double min = kNaN, max = kNaN, mean = kNaN, sd = kNaN;
    long min_case = 0, max_case = 0;
};

// `cases` must be at least as long as `values`, as it is read at the same index. Non-finite values
// are skipped. Among equal extremes the first case is kept, because the comparisons are strict.
Statistics StatisticsOf(const std::vector<double>& values, const std::vector<long>& cases) {
    Statistics s;
    double sum = 0.0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        if (!std::isfinite(v)) continue;
        // The test on n lets the first finite value in: min is NaN until then, and a comparison
        // with NaN is false.
        if (s.n == 0 || v < s.min) {
            s.min = v;
            s.min_case = cases[i];
        }
        if (s.n == 0 || v > s.max) {
            s.max = v;
            s.max_case = cases[i];
        }
        sum += v;
        ++s.n;
    }
    if (s.n == 0) return s;
    s.mean = sum / static_cast<double>(s.n);
    if (s.n < 2) return s;
    if (s.min == s.max) {  // all the same: exactly so, without the rounding of the sums
        s.mean = s.min;
        s.sd = 0.0;
        return s;
    }
    double squares = 0.0;
    for (double v : values) {
        if (std::isfinite(v)) squares += (v - s.mean) * (v - s.mean);
    }
    // The sample standard deviation, divided by n - 1, which is why fewer than two values have
    // returned above.
    s.sd = std::sqrt(squares / static_cast<double>(s.n - 1));
    return s;
}

// Student's t at 0.975 for `dof` degrees of freedom (Cornish-Fisher, within 1e-3 from 3 on).
double StudentT975(double dof) {
    const double z = 1.959963984540054;
    const double z3 = z * z * z, z5 = z3 * z * z, z7 = z5 * z * z;
    // For 9 degrees of freedom the terms are 1.960 + 0.264 + 0.035 + 0.004, about 2.262. The
    // corrections shrink with dof, so for many cases the result approaches the normal quantile z.
    // `dof` must not be 0.
    return z + (z3 + z) / (4.0 * dof) + (5.0 * z5 + 16.0 * z3 + 3.0 * z) / (96.0 * dof * dof) +
           (3.0 * z7 + 19.0 * z5 + 17.0 * z3 - 15.0 * z) / (384.0 * dof * dof * dof);
}

// The chi-square quantile with `dof` degrees of freedom at the normal quantile z
// (Wilson and Hilferty).
double ChiSquare(double dof, double z) {
    // For 9 degrees of freedom and z = 1.96: c = 0.0247, t = 1 - 0.0247 + 0.308 = 1.283, and 9 * t
    // cubed is about 19.02. With z = -1.96 the same steps give about 2.67.
    const double c = 2.0 / (9.0 * dof);
    const double t = 1.0 - c + z * std::sqrt(c);
    return dof * t * t * t;
}

// The quantities whose completed values are not all the same (those worth a panel).
std::vector<std::size_t> VaryingKpis(const Columns& columns) {
    std::vector<std::size_t> varying;
    for (std::size_t k = 0; k < columns.kpis.size(); ++k) {
        const std::vector<double>& v = columns.kpis[k];
        // Starting from reversed infinities, a quantity without a finite value ends with hi below
        // lo and one with a single value with hi equal to lo; neither counts as varying.
        double lo = HUGE_VAL, hi = -HUGE_VAL;
        for (double x : v) {
            if (!std::isfinite(x)) continue;
            lo = std::fmin(lo, x);
            hi = std::fmax(hi, x);
        }
        if (hi > lo) varying.push_back(k);
    }
    return varying;
}

// A name with the unit its values are drawn in: "gear.DSBKLU [mm]"; the name alone without one.
std::string Labelled(const std::string& name, const ShownUnit& unit) {
    return unit.unit.empty() ? name : name + " [" + unit.unit + "]";
}

// The unit a reader would choose for values of SI unit `unit` (mm below a metre, kN from
// 10 kN): the table and its CSV stay SI, the plots draw the values times its factor.
ShownUnit ShownFor(const std::string& unit, const std::vector<double>& values) {
    // The largest magnitude decides, so one unit serves the whole column and negative values count
    // by their size. A column without finite values asks for the unit of 0.
    double largest = 0.0;
    for (double v : values) {
        if (std::isfinite(v)) largest = std::fmax(largest, std::fabs(v));
    }
    return ReaderUnit(unit, largest);
}

PlotLayout PanelGrid(const std::string& title, const std::string& csv, const std::string& base, std::size_t panels) {
    PlotLayout layout;
    layout.title = title;
    layout.csv = csv;
    layout.script = base + ".gp";
    layout.png = base + ".png";
    layout.svg = base + ".svg";
    // One to three panels side by side, further ones in new rows; the width grows with the columns
    // (840 for two panels, 1260 from three on). The heat map and the tornado plot set their own
    // width afterwards.
    layout.columns = panels >= 3 ? 3 : static_cast<int>(panels);
    layout.width = 420 * layout.columns;
    layout.panel_height = 300;
    layout.right_margin = 3;
    return layout;
}

}  // namespace

// This order is the layout of the table's quantity columns: all quantities of the first instance,
// then of the next, and the run's own at the end. The numbers in StudyRow::kpis have to follow it.
std::vector<std::string> KpiColumns(const std::vector<std::string>& instances) {
    std::vector<std::string> columns;
    for (const std::string& instance : instances) {
        for (const std::string& kpi : kInstanceKpis) columns.push_back(instance + "." + kpi);
    }
    columns.insert(columns.end(), kNetworkKpis.begin(), kNetworkKpis.end());
    return columns;
}

// The columns are case, the factors, status, the quantities, message. ParseTableCsv finds the
// border between factors and quantities by the name "status" alone, so the fixed names and their
// places are part of the format.
std::string TableCsv(const StudyTable& table) {
    std::string out = "case";
    for (const std::string& f : table.factors) out += "," + Field(f);
    out += ",status";
    for (const std::string& k : table.kpis) out += "," + Field(k);
    out += ",message\n";
    for (const StudyRow& row : table.rows) {
        out += std::to_string(row.case_number);
        for (const std::string& v : row.values) out += "," + Field(v);
        out += "," + row.status;
        for (double k : row.kpis) out += "," + CsvNumber(k);
        out += "," + Field(row.message) + "\n";
    }
    return out;
}

// `table` is emptied first and filled as the lines are read, so after a false return it may hold
// the header and the rows before the bad line; use it only on true.
bool ParseTableCsv(const std::string& text, StudyTable& table, std::string& error) {
    table = StudyTable{};
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a line end is still taken. A text that does end in one adds no empty
        // line, since start then equals the size; an empty line in between counts as one field and
        // is refused.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<std::string> header;
    if (lines.empty() || !SplitCsvLine(lines[0], header) || header.size() < 3 || header.front() != "case" ||
        header.back() != "message") {
        error = "line 1: not the header of a study table (case, the varied values, status, the quantities, message)";
        return false;
    }
    // The checks above leave "case" in front and "message" at the back, so status can be neither
    // of them and both ranges taken from it below are valid, though possibly empty.
    const auto status = std::find(header.begin(), header.end(), "status");
    if (status == header.end()) {
        error = "line 1: the header has no status column";
        return false;
    }
    table.factors.assign(header.begin() + 1, status);
    table.kpis.assign(status + 1, header.end() - 1);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> fields;
        if (!SplitCsvLine(lines[i], fields) || fields.size() != header.size()) {
            error = "line " + std::to_string(i + 1) + ": " + std::to_string(fields.size()) + " fields, the header has " +
                    std::to_string(header.size());
            return false;
        }
        StudyRow row;
        double number = 0.0;
        // An empty field reads as NaN, which passes the test against 1 but fails the next one, as
        // NaN differs from itself. Infinity is stopped by the upper bound, so neither reaches the
        // cast to long.
        if (!ReadNumber(fields[0], number) || number < 1.0 || number != std::floor(number) || number > 1e12) {
            error = "line " + std::to_string(i + 1) + ": '" + fields[0] + "' is no case number";
            return false;
        }
        row.case_number = static_cast<long>(number);
        // With f factors, field 0 is the case, 1 to f the values, 1 + f the status and 2 + f + k
        // quantity k. For two factors the status is field 3 and the first quantity field 4.
        const std::size_t f = table.factors.size();
        // The varied values are kept as text, so writing the table again gives them back as they
        // were, with no rounding on the way.
        row.values.assign(fields.begin() + 1, fields.begin() + 1 + static_cast<long>(f));
        row.status = fields[1 + f];
        for (std::size_t k = 0; k < table.kpis.size(); ++k) {
            double v = 0.0;
            if (!ReadNumber(fields[2 + f + k], v)) {
                error = "line " + std::to_string(i + 1) + ": '" + fields[2 + f + k] + "' is not a number";
                return false;
            }
            row.kpis.push_back(v);
        }
        row.message = fields.back();
        table.rows.push_back(std::move(row));
    }
    return true;
}

// One "key = value" line per entry, with one vary line per varied value in their order.
// ParsePlanText refuses a key it does not know, so a new line here needs a branch there. The first
// line is a comment to it.
std::string PlanText(const StudyPlan& plan) {
    std::string out = "# tevrak-host study: what was run (study merge checks that shards agree on it)\n";
    out += "title = " + plan.title + "\n";
    out += "scenario = " + plan.scenario + "\n";
    out += std::string("design = ") + DesignName(plan.design) + "\n";
    out += "cases = " + std::to_string(plan.cases) + "\n";
    out += "seed = " + std::to_string(plan.seed) + "\n";
    for (const std::string& v : plan.vary) out += "vary = " + v + "\n";
    // Written for a shard only. Without this line ParsePlanText leaves shard and shards at 0,
    // which stands for the whole study.
    if (plan.shards > 0) out += "shard = " + std::to_string(plan.shard) + "/" + std::to_string(plan.shards) + "\n";
    return out;
}

bool ParsePlanText(const std::string& text, StudyPlan& plan, std::string& error) {
    plan = StudyPlan{};
    std::size_t start = 0;
    int line_number = 0;
    bool design_seen = false;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        ++line_number;
        if (line.empty() || line[0] == '#') continue;
        // Cut at the first " = " only, so a title may itself contain one. An empty title is
        // written as "title = " with its trailing blank, and that still matches and gives an empty
        // value.
        const std::size_t equals = line.find(" = ");
        const std::string key = equals == std::string::npos ? line : line.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 3);
        // A line without the separator is refused at the end whatever its key; the branches only
        // add further conditions to `ok`.
        bool ok = equals != std::string::npos;
        if (key == "title") {
            plan.title = value;
        } else if (key == "scenario") {
            plan.scenario = value;
        } else if (key == "design") {
            design_seen = true;
            ok = ok && (value == "grid" || value == "lhs" || value == "sobol" || value == "mc");
            plan.design = value == "lhs" ? DesignKind::Lhs : value == "sobol" ? DesignKind::Sobol
                        : value == "mc"  ? DesignKind::Mc : DesignKind::Grid;
        } else if (key == "cases") {
            ok = ok && std::from_chars(value.data(), value.data() + value.size(), plan.cases).ec == std::errc();
        } else if (key == "seed") {
            ok = ok && std::from_chars(value.data(), value.data() + value.size(), plan.seed).ec == std::errc();
        } else if (key == "vary") {
            plan.vary.push_back(value);
        } else if (key == "shard") {
            const std::size_t slash = value.find('/');
            // The test for the slash has to come first: the pointers after it are formed from its
            // position, and the && keeps them from being formed when there is none.
            ok = ok && slash != std::string::npos &&
                 std::from_chars(value.data(), value.data() + slash, plan.shard).ec == std::errc() &&
                 std::from_chars(value.data() + slash + 1, value.data() + value.size(), plan.shards).ec == std::errc();
        } else {
            ok = false;
        }
        if (!ok) {
            error = "line " + std::to_string(line_number) + ": '" + line + "' is not a line of a study plan";
            return false;
        }
    }
    // The default design is a valid one, so only `design_seen` tells a plan that says grid from
    // one that says nothing. Title, scenario, seed and shard may be absent.
    if (!design_seen || plan.cases < 1 || plan.vary.empty()) {
        error = "not a study plan: its design, cases or varied values are missing";
        return false;
    }
    return true;
}

double RankCorrelation(const std::vector<double>& x, const std::vector<double>& y) {
    std::vector<double> xs, ys;
    // A pair is dropped as a whole when either side is not finite, so xs and ys stay matched. The
    // ranks are taken after this, among the pairs that remain.
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
        if (std::isfinite(x[i]) && std::isfinite(y[i])) {
            xs.push_back(x[i]);
            ys.push_back(y[i]);
        }
    }
    if (xs.size() < 2) return kNaN;
    const std::vector<double> rx = Ranks(xs), ry = Ranks(ys);
    // The ranks of n values add up to n(n + 1)/2 with or without ties, so their mean is (n + 1)/2
    // for both sides: 2.5 for four pairs.
    const double mean = 0.5 * static_cast<double>(rx.size() + 1);
    double sxy = 0.0, sxx = 0.0, syy = 0.0;
    for (std::size_t i = 0; i < rx.size(); ++i) {
        sxy += (rx[i] - mean) * (ry[i] - mean);
        sxx += (rx[i] - mean) * (rx[i] - mean);
        syy += (ry[i] - mean) * (ry[i] - mean);
    }
    // All ranks equal means a constant side, which has no correlation. Written as !(> 0), the test
    // would also catch a NaN.
    if (!(sxx > 0.0) || !(syy > 0.0)) return kNaN;
    return sxy / std::sqrt(sxx * syy);
}

// Builds the report in four parts: what was run, the statistics per quantity, the rank
// correlations and the cases that did not complete. `factors` gives names and specifications,
// while their numbers come from the table by index.
std::string StudyText(const StudyPlan& plan, const std::vector<Factor>& factors, const StudyTable& table) {
    const Columns columns = CompletedColumns(table);
    std::string out = "tevrak-host study: " + plan.title + "\n";
    long completed = 0;
    for (const StudyRow& row : table.rows) completed += row.status == "completed" ? 1 : 0;
    // Counted from the rows and not from plan.cases, which is the size of the whole study: a
    // shard's table holds only its part.
    const long others = static_cast<long>(table.rows.size()) - completed;
    out += "  " + plan.scenario + ", design " + DesignName(plan.design);
    if (plan.design == DesignKind::Lhs || plan.design == DesignKind::Mc) out += " (seed " + std::to_string(plan.seed) + ")";
    out += ", " + std::to_string(table.rows.size()) + " cases";
    if (plan.shards > 0) {
        out += " (shard " + std::to_string(plan.shard) + " of " + std::to_string(plan.shards) + " of the study's " +
               std::to_string(plan.cases) + ")";
    }
    out += ": " + std::to_string(completed) + " completed";
    out += others > 0 ? ", " + std::to_string(others) + " not (listed at the end)\n" : "\n";
    for (const Factor& f : factors) out += "  varied " + f.name + " = " + f.given + "\n";
    out += "\n";
    const bool mc = plan.design == DesignKind::Mc;
    std::size_t width = 10;
    // The first column fits the longest name plus two blanks; the same width is used again for the
    // sensitivity table below.
    for (const std::string& k : table.kpis) width = std::max(width, k.size() + 2);
    out += Padded("quantity", width) + Padded("cases", 7) + Padded("minimum (case)", 22) + Padded("maximum (case)", 22) +
           Padded("mean", 14) + "standard deviation" + (mc ? "  mean: 95 % interval            sd: 95 % interval" : "") +
           "\n";
    for (std::size_t k = 0; k < table.kpis.size(); ++k) {
        const Statistics s = StatisticsOf(columns.kpis[k], columns.cases);
        out += Padded(table.kpis[k], width) + Padded(std::to_string(s.n), 7);
        if (s.n == 0) {
            out += "-\n";
            continue;
        }
        out += Padded(Short(s.min) + " (" + std::to_string(s.min_case) + ")", 22) +
               Padded(Short(s.max) + " (" + std::to_string(s.max_case) + ")", 22) + Padded(Short(s.mean), 14);
        if (!mc) {
            out += Short(s.sd) + "\n";
            continue;
        }
        out += Padded(Short(s.sd), 20);
        // Intervals need a spread, hence two values. With one, dof would be 0 and both quantile
        // formulas would divide by it.
        if (s.n >= 2 && std::isfinite(s.sd)) {
            const double dof = static_cast<double>(s.n - 1);
            // Half the interval of the mean, t * sd / sqrt(n): ten cases with sd 2 give 2.262 * 2
            // / 3.162, about 1.43 to either side.
            const double half = StudentT975(dof) * s.sd / std::sqrt(static_cast<double>(s.n));
            const double z = 1.959963984540054;
            // The upper chi-square quantile gives the lower bound, since it divides. For ten cases
            // the factors on sd are sqrt(9 / 19.02) = 0.69 and sqrt(9 / 2.67) = 1.83, so the
            // interval is not symmetric.
            out += Padded(Short(s.mean - half) + " to " + Short(s.mean + half), 32) + Short(s.sd * std::sqrt(dof / ChiSquare(dof, z))) +
                   " to " + Short(s.sd * std::sqrt(dof / ChiSquare(dof, -z)));
        }
        out += "\n";
    }
    if (mc) out += "  (intervals of the mean by Student's t, of the standard deviation by the chi-square law)\n";
    out += "\nsensitivity: Spearman's rank correlation of each quantity with each varied value, over the completed "
           "cases\n(+1: rises with it, -1: falls with it, 0: no monotonic trend, '-': the quantity or the value is "
           "constant)\n";
    std::size_t column = 10;
    for (const Factor& f : factors) column = std::max(column, f.name.size() + 2);
    std::string header = Padded("quantity", width);
    for (const Factor& f : factors) header += Padded(f.name, column);
    while (!header.empty() && header.back() == ' ') header.pop_back();
    out += header + "\n";
    for (std::size_t k = 0; k < table.kpis.size(); ++k) {
        std::string line = Padded(table.kpis[k], width);
        for (std::size_t j = 0; j < factors.size(); ++j) {
            const double rho = RankCorrelation(columns.factors[j], columns.kpis[k]);
            char text[16];
            std::snprintf(text, sizeof text, "%+.2f", rho);
            line += Padded(std::isnan(rho) ? std::string("-") : std::string(text), column);
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    if (others > 0) {
        out += "\ncases that did not complete:\n";
        for (const StudyRow& row : table.rows) {
            if (row.status != "completed") out += "  case " + std::to_string(row.case_number) + " " + row.status + ": " + row.message + "\n";
        }
    }
    return out;
}

std::vector<PlotLayout> StudyPlots(const StudyPlan& plan, const std::vector<Factor>& factors, const StudyTable& table,
                                   const std::string& directory, const std::string& csv) {
    std::vector<PlotLayout> plots;
    const Columns columns = CompletedColumns(table);
    const std::vector<std::size_t> varying = VaryingKpis(columns);
    // With nothing that varies or fewer than two completed cases there is nothing to draw. The
    // return also ensures that PanelGrid is never asked for zero panels below.
    if (varying.empty() || columns.cases.size() < 2) return plots;
    const std::size_t f = factors.size();
    // Gnuplot counts columns from 1: the case is column 1, factor j column j + 2, the status f + 2
    // and quantity k column f + 3 + k. For two factors that makes the status column 4 and the
    // first quantity column 5.
    const std::string completed = "strcol(" + std::to_string(f + 2) + ") eq 'completed'";
    auto path = [&](const std::string& name) { return directory + "/" + name; };
    const std::string title = plan.title.empty() ? plan.scenario : plan.title;

    // Each quantity against each varied value.
    for (std::size_t j = 0; j < f; ++j) {
        PlotLayout layout = PanelGrid(title + ": the quantities against " + factors[j].name, csv,
                                      path("study-" + factors[j].name), varying.size());
        const ShownUnit x_unit = ShownFor(factors[j].unit, columns.factors[j]);
        const double xf = x_unit.factor;
        layout.xlabel = Labelled(factors[j].name, x_unit);
        const bool log = factors[j].log || factors[j].kind == Factor::Kind::Lognormal;
        double lo = HUGE_VAL, hi = -HUGE_VAL;
        for (double v : columns.factors[j]) {
            // fmin and fmax pass over a NaN. If no value is a number, hi stays below lo and the
            // range is not set further down.
            lo = std::fmin(lo, v);
            hi = std::fmax(hi, v);
        }
        for (std::size_t k : varying) {
            const ShownUnit y_unit = ShownFor(KpiUnit(table.kpis[k]), columns.kpis[k]);
            PlotPanel panel;
            panel.ylabel = Labelled(table.kpis[k], y_unit);
            panel.log_x = log;
            // The values' span with a margin, so that no point sits on the frame.
            if (hi > lo) {
                // On a log axis the margin is 5 % of the span in logarithms: 1 to 100 becomes 0.79
                // to 126. On a linear axis 0 to 10 becomes -0.5 to 10.5. The log form needs values
                // above 0. The unit's factor is applied last, to the finished limits.
                panel.x_from = xf * (log ? lo * std::pow(hi / lo, -0.05) : lo - 0.05 * (hi - lo));
                panel.x_to = xf * (log ? hi * std::pow(hi / lo, 0.05) : hi + 0.05 * (hi - lo));
            }
            // Up to twelve levels each get a tick at their own value, as these are the only places
            // where points can lie.
            if (factors[j].kind == Factor::Kind::Levels && factors[j].levels <= 12) {
                for (long i = 0; i < factors[j].levels; ++i) {
                    const double v = xf * LevelValue(factors[j], i);
                    panel.xtics.push_back({ShortText(v), v});
                }
            }
            PlotSeries s = LineSeries(f + 3 + k, "", completed);
            s.x_column = j + 2;
            s.x_scale = xf;
            s.scale = y_unit.factor;
            s.style = "with points pointtype 7 pointsize 0.9 linecolor rgb '#1f77b4'";
            panel.series.push_back(s);
            layout.panels.push_back(panel);
        }
        plots.push_back(layout);
    }

    // A heat map of a grid over two values: a box per case, at the midpoints between levels.
    if (plan.design == DesignKind::Grid && f == 2) {
        PlotLayout layout = PanelGrid(title + ": " + factors[0].name + " x " + factors[1].name, csv,
                                      path("study-heatmap"), varying.size());
        const ShownUnit x_unit = ShownFor(factors[0].unit, columns.factors[0]);
        const ShownUnit y_unit = ShownFor(factors[1].unit, columns.factors[1]);
        const double xf = x_unit.factor;
        const double yf = y_unit.factor;
        layout.xlabel = Labelled(factors[0].name, x_unit);
        // The box of one level along one axis, in SI units. Inner edges lie midway to the
        // neighbours, and an outer edge mirrors the inner one: levels 0, 10, 20 give -5 to 5, 5 to
        // 15 and 15 to 25. For a log factor midpoint and mirror are geometric, so levels 1, 10,
        // 100 start at 1 / 3.16 = 0.316 and the boxes look equally wide on the log axis.
        auto edges = [](const Factor& factor, long level) {
            const double v = LevelValue(factor, level);
            auto mid = [&](long other) {
                const double w = LevelValue(factor, other);
                return factor.log ? std::sqrt(v * w) : 0.5 * (v + w);
            };
            const double lo = level > 0 ? mid(level - 1) : (factor.log ? v * v / mid(level + 1) : 2.0 * v - mid(level + 1));
            const double hi = level + 1 < factor.levels ? mid(level + 1)
                                                        : (factor.log ? v * v / mid(level - 1) : 2.0 * v - mid(level - 1));
            return std::array<double, 2>{lo, hi};
        };
        for (std::size_t k : varying) {
            // The boxes in the units shown: the data travels in the script, the CSV stays SI.
            const ShownUnit value_unit = ShownFor(KpiUnit(table.kpis[k]), columns.kpis[k]);
            std::string data = "x,y,xlow,xhigh,ylow,yhigh,value\n";
            for (const StudyRow& row : table.rows) {
                if (row.status != "completed" || !std::isfinite(row.kpis[k])) continue;
                // Recovers both levels from the case number, which works only while the grid lets
                // the second factor run fastest. With four levels of it, case 6 gives 5 / 4 = 1
                // and 5 % 4 = 1, the second level of each.
                const long i = (row.case_number - 1) / factors[1].levels;
                const long l = (row.case_number - 1) % factors[1].levels;
                const auto ex = edges(factors[0], i);
                const auto ey = edges(factors[1], l);
                for (double v : {xf * LevelValue(factors[0], i), yf * LevelValue(factors[1], l), xf * ex[0], xf * ex[1],
                                 yf * ey[0], yf * ey[1]}) {
                    data += NumberText(v) + ",";
                }
                data += NumberText(value_unit.factor * row.kpis[k]) + "\n";
            }
            // The index of the quantity keeps the name of each data block in this script unique;
            // the series below refers to its block by this name.
            const std::string name = "$heat" + std::to_string(k);
            layout.data.push_back({name, data});
            PlotPanel panel;
            panel.ylabel = Labelled(factors[1].name, y_unit);
            panel.log_x = factors[0].log;
            panel.log_y = factors[1].log;
            // The axes end at the outer edges of the outermost boxes, so the map fills the panel
            // without a rim.
            const auto x0 = edges(factors[0], 0), x1 = edges(factors[0], factors[0].levels - 1);
            const auto y0 = edges(factors[1], 0), y1 = edges(factors[1], factors[1].levels - 1);
            panel.x_from = xf * x0[0];
            panel.x_to = xf * x1[1];
            panel.y_from = yf * y0[0];
            panel.y_to = yf * y1[1];
            for (long i = 0; i < factors[0].levels && factors[0].levels <= 12; ++i) {
                const double v = xf * LevelValue(factors[0], i);
                panel.xtics.push_back({ShortText(v), v});
            }
            for (long i = 0; i < factors[1].levels && factors[1].levels <= 12; ++i) {
                const double v = yf * LevelValue(factors[1], i);
                panel.ytics.push_back({ShortText(v), v});
            }
            panel.title = Labelled(table.kpis[k], value_unit);
            PlotSeries s;
            s.csv = name;
            s.title = "";
            // The centre, the four edges and, as the seventh column, the value that the palette
            // turns into a colour.
            s.using_columns = "1:2:3:4:5:6:7";
            s.style = "with boxxyerror fillstyle solid 1.0 noborder linecolor palette";
            panel.series.push_back(s);
            layout.panels.push_back(panel);
        }
        layout.right_margin = 14;
        layout.width = 520 * layout.columns;  // room for the colour boxes
        plots.push_back(layout);
    }

    // Histograms of a Monte-Carlo study.
    if (plan.design == DesignKind::Mc) {
        PlotLayout layout = PanelGrid(title + ": distributions of the quantities", csv, path("study-histograms"),
                                      varying.size());
        layout.xlabel = "";
        for (std::size_t k : varying) {
            const ShownUnit unit = ShownFor(KpiUnit(table.kpis[k]), columns.kpis[k]);
            std::vector<double> v;
            for (double x : columns.kpis[k]) {
                if (std::isfinite(x)) v.push_back(unit.factor * x);
            }
            // The zeros only satisfy StatisticsOf, which reads a case number for each value; the
            // case numbers it returns are not used here.
            const Statistics s = StatisticsOf(v, std::vector<long>(v.size(), 0));
            // About the square root of the number of values, but at least 5 and at most 40 bins:
            // 100 values get 10, 10 values get 5.
            const long bins = std::clamp(static_cast<long>(std::ceil(std::sqrt(static_cast<double>(v.size())))), 5L, 40L);
            // Above zero, since only quantities with different finite values are in `varying`; the
            // division below depends on that.
            const double width = (s.max - s.min) / static_cast<double>(bins);
            std::vector<long> counts(static_cast<std::size_t>(bins), 0);
            for (double x : v) {
                long b = static_cast<long>((x - s.min) / width);
                // The largest value falls just past the end and is pulled into the last bin: from
                // 0 to 10 in 5 bins of width 2, the value 10 gives 5 and is counted in bin 4.
                counts[static_cast<std::size_t>(std::clamp(b, 0L, bins - 1))] += 1;
            }
            std::string data = "value,cases\n";
            for (long b = 0; b < bins; ++b) {
                // Each bar is placed at the middle of its bin, at 1, 3, 5, 7 and 9 for five bins
                // from 0 to 10.
                data += NumberText(s.min + (static_cast<double>(b) + 0.5) * width) + "," +
                        std::to_string(counts[static_cast<std::size_t>(b)]) + "\n";
            }
            const std::string name = "$histogram" + std::to_string(k);
            layout.data.push_back({name, data});
            PlotPanel panel;
            panel.ylabel = "cases";
            panel.xlabel = Labelled(table.kpis[k], unit);
            PlotSeries series;
            series.csv = name;
            series.column = 2;
            series.x_column = 1;
            series.title = "";
            series.style = "with boxes fillstyle solid 0.5 linecolor rgb '#1f77b4'";
            panel.series.push_back(series);
            panel.marks.push_back({true, s.mean, "mean", "#d62728"});
            panel.x_from = s.min;  // the bins' outer edges
            panel.x_to = s.max;
            panel.y_from = 0.0;
            // Leaves 15 % above the tallest bar: a count of 20 ends the axis at 23.
            panel.y_to = 1.15 * static_cast<double>(*std::max_element(counts.begin(), counts.end()));
            // Four ticks, at both ends and at the thirds between, so the smallest and the largest
            // value can be read off the axis.
            for (int t = 0; t <= 3; ++t) {
                const double x = s.min + (s.max - s.min) * t / 3.0;
                panel.xtics.push_back({ShortText(x), x});
            }
            layout.panels.push_back(panel);
        }
        plots.push_back(layout);
    }

    // The rank correlations as tornado bars, the strongest on top.
    {
        PlotLayout layout = PanelGrid(title + ": rank correlation of each quantity with each varied value", csv,
                                      path("study-tornado"), varying.size());
        layout.xlabel = "rank correlation";
        for (std::size_t k : varying) {
            std::vector<std::pair<double, std::size_t>> bars;
            for (std::size_t j = 0; j < f; ++j) {
                const double rho = RankCorrelation(columns.factors[j], columns.kpis[k]);
                // A varied value that is constant over the completed cases has no correlation and
                // gets no bar.
                if (!std::isnan(rho)) bars.push_back({rho, j});
            }
            if (bars.empty()) continue;
            // Sorted from weak to strong because the row number is the height: row 0 is drawn at
            // the bottom and the last row on top. The size counts, not the sign, and equal sizes
            // keep the order of the factors.
            std::stable_sort(bars.begin(), bars.end(),
                             [](const auto& a, const auto& b) { return std::fabs(a.first) < std::fabs(b.first); });
            std::string data = "value,rho\n";
            for (const auto& [rho, j] : bars) data += factors[j].name + "," + NumberText(rho) + "\n";
            const std::string name = "$tornado" + std::to_string(k);
            layout.data.push_back({name, data});
            PlotPanel panel;
            panel.title = table.kpis[k];
            panel.x_from = -1.0;
            panel.x_to = 1.0;
            // Bars sit at heights 0, 1, 2 and so on, so half a step is added at either end: three
            // bars take -0.5 to 2.5.
            panel.y_from = -0.5;
            panel.y_to = static_cast<double>(bars.size()) - 0.5;
            PlotSeries s;
            s.csv = name;
            s.title = "";
            // A box is given by its centre and half sizes: for a rho of -0.8 the centre is -0.4
            // and the half width 0.4, so the bar runs from -0.8 to 0. Column 0 is gnuplot's row
            // number, 0.35 half the bar's height, and column 1 supplies the factor's name as the
            // tick label.
            s.using_columns = "($2/2):0:(abs($2)/2):(0.35):ytic(1)";
            s.style = "with boxxyerror fillstyle solid 0.6 noborder linecolor rgb '#1f77b4'";
            panel.series.push_back(s);
            panel.marks.push_back({true, 0.0, "", "#404040"});
            layout.panels.push_back(panel);
        }
        if (!layout.panels.empty()) {
            // Quantities without a bar were skipped, so there may be fewer panels than PanelGrid
            // was told; the columns and the width are worked out again from those that exist.
            layout.columns = layout.panels.size() >= 3 ? 3 : static_cast<int>(layout.panels.size());
            layout.width = 420 * layout.columns;
            plots.push_back(layout);
        }
    }
    return plots;
}

}  // namespace tevrak_host::study
