// tevrak_host_compare: compares a file that the Windows host wrote (the candidate) with the
// one the Linux host wrote for the same command (the reference): a CSV, a summary, a
// message text.
//
//   tevrak_host_compare [--close] [--reason] [--mask TEXT]... REFERENCE CANDIDATE
//
// Both files are read with "\r\n" made "\n", every backslash made "/" (the separator of
// Windows paths), each --mask TEXT replaced by "@" (the folders the two runs worked in),
// and the time a run took and the work a fit took left out (kVolatile).
//
// Without --close, the two must then be the same text. With --close (a scenario whose
// element laws go through the C runtime's sinh, log, exp or pow, which round the last
// bits differently on the two platforms; the solver carries such differences on):
//   - a CSV (REFERENCE ends in .csv) must have the same header, and every value of one
//     file must lie within the values that the other takes around the same time (within
//     kTimeTolerance of the time the run spans; linear between its rows), widened by
//     kCurveTolerance of the column's largest magnitude. A row that lands on the other
//     side of a range limit than its twin (the limit is met within the smallest step)
//     passes so, and so does a run that took a step more or less. A table whose first
//     column is no time (a sweep) is compared row by row, within kCurveTolerance;
//   - other text must have the same lines apart from the numbers in them, and each number
//     must agree with its twin within kNumberTolerance (the summary prints six digits), of
//     the larger of the two or of kLineShare of the largest number on the line.
// With --reason, a line that agrees up to the first "': " passes: what follows is the
// operating system's reason (the texts of the two systems differ).
//
// Prints one line on the outcome; exit code 0 when the files agree, 1 otherwise, 2 on a
// wrong command line or a file that cannot be read.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "csv_table.h"

namespace {

constexpr double kCurveTolerance = 1e-5;   // of a CSV column's largest magnitude
constexpr double kTimeTolerance = 1e-6;    // of the time a run spans
constexpr double kNumberTolerance = 1e-5;  // relative, for the numbers of a text
// ... relative to the larger of the two numbers, or to this share of the largest number on
// their line where that is larger: a residual printed beside the terms it is the difference
// of (the energy balance's 2.5e-6 J beside 0.41 J exchanged) carries their rounding, not its own.
constexpr double kLineShare = 1e-4;

// What differs from run to run, or with the last bits of the C runtimes' functions: the
// time taken, and the work a fit took to converge. The number at "#" is left out.
constexpr const char* kVolatile[] = {"in # s of computing", "# element evaluations in # s"};

bool IsNumberCharacter(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == '-' || c == '+';
}

// Replaces the numbers of one pattern's occurrences by "#".
void MaskPattern(std::string& text, const std::string& pattern) {
    std::vector<std::string> pieces;  // the texts around the "#"s
    std::size_t start = 0;
    for (std::size_t hash = pattern.find('#'); hash != std::string::npos; hash = pattern.find('#', start)) {
        pieces.push_back(pattern.substr(start, hash - start));
        start = hash + 1;
    }
    pieces.push_back(pattern.substr(start));
    std::size_t from = 0;
    for (;;) {
        // An occurrence: a number before each "#" piece that follows.
        const std::size_t anchor = pieces[1].empty() ? std::string::npos : text.find(pieces[1], from);
        if (anchor == std::string::npos) return;
        std::size_t begin = anchor;
        while (begin > 0 && IsNumberCharacter(text[begin - 1])) --begin;
        if (begin == anchor || text.compare(begin - std::min(begin, pieces[0].size()), pieces[0].size(), pieces[0]) != 0) {
            from = anchor + 1;
            continue;
        }
        std::string masked = "#" + pieces[1];
        std::size_t end = anchor + pieces[1].size();
        bool whole = true;
        for (std::size_t k = 2; k < pieces.size(); ++k) {
            std::size_t number_end = end;
            while (number_end < text.size() && IsNumberCharacter(text[number_end])) ++number_end;
            if (number_end == end || text.compare(number_end, pieces[k].size(), pieces[k]) != 0) {
                whole = false;
                break;
            }
            masked += "#" + pieces[k];
            end = number_end + pieces[k].size();
        }
        if (!whole) {
            from = anchor + 1;
            continue;
        }
        text.replace(begin, end - begin, masked);
        from = begin + masked.size();
    }
}

bool ReadText(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return true;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

void Normalise(std::string& text, const std::vector<std::string>& masks) {
    ReplaceAll(text, "\r\n", "\n");
    std::replace(text.begin(), text.end(), '\\', '/');
    for (std::string mask : masks) {
        std::replace(mask.begin(), mask.end(), '\\', '/');
        ReplaceAll(text, mask, "@");
    }
    for (const char* pattern : kVolatile) MaskPattern(text, pattern);
}

// The lines of a text; `normalise` as the header says.
std::vector<std::string> NormalisedLines(std::string text, const std::vector<std::string>& masks, bool normalise) {
    if (normalise) Normalise(text, masks);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A number starting at `at` (sign, digits, point, exponent); its length, 0 when none.
std::size_t NumberAt(const std::string& line, std::size_t at, double& value) {
    const char c = line[at];
    const bool starts = std::isdigit(static_cast<unsigned char>(c)) ||
                        ((c == '-' || c == '+' || c == '.') && at + 1 < line.size() &&
                         (std::isdigit(static_cast<unsigned char>(line[at + 1])) || line[at + 1] == '.'));
    if (!starts) return 0;
    const char* begin = line.c_str() + at;
    char* end = nullptr;
    value = std::strtod(begin, &end);
    return static_cast<std::size_t>(end - begin);
}

// The largest magnitude of the numbers in a line.
double LargestNumber(const std::string& line) {
    double largest = 0.0;
    for (std::size_t i = 0; i < line.size();) {
        double x = 0.0;
        const bool boundary = i == 0 || !std::isalnum(static_cast<unsigned char>(line[i - 1]));
        const std::size_t n = boundary ? NumberAt(line, i, x) : 0;
        if (n > 0 && std::isfinite(x)) largest = std::max(largest, std::fabs(x));
        i += n > 0 ? n : 1;
    }
    return largest;
}

// Whether the lines agree with the numbers in them compared within the tolerance.
bool CloseLine(const std::string& a, const std::string& b, double& largest) {
    const double line_scale = kLineShare * std::max(LargestNumber(a), LargestNumber(b));
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        double x = 0.0;
        double y = 0.0;
        const bool boundary_a = i == 0 || !std::isalnum(static_cast<unsigned char>(a[i - 1]));
        const bool boundary_b = j == 0 || !std::isalnum(static_cast<unsigned char>(b[j - 1]));
        const std::size_t n = boundary_a ? NumberAt(a, i, x) : 0;
        const std::size_t m = boundary_b ? NumberAt(b, j, y) : 0;
        if (n > 0 && m > 0) {
            const double scale = std::max({std::fabs(x), std::fabs(y), line_scale});
            const double relative = scale > 0.0 ? std::fabs(x - y) / scale : 0.0;
            largest = std::max(largest, relative);
            if (!(relative <= kNumberTolerance)) return false;
            i += n;
            j += m;
            continue;
        }
        if (a[i] != b[j]) return false;
        ++i;
        ++j;
    }
    return i == a.size() && j == b.size();
}

bool AgreesUpToReason(const std::string& a, const std::string& b) {
    const std::size_t at = a.find("': ");
    return at != std::string::npos && b.compare(0, at + 3, a, 0, at + 3) == 0;
}

using Table = tevrak_csv::CsvTable;

bool ParseCsv(const std::vector<std::string>& lines, Table& table, std::string& problem) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return tevrak_csv::ParseCsv(text, table, problem);
}

// Whether the first column never falls (a time; a sweep's DS goes up and down again).
bool Ordered(const Table& table) {
    for (std::size_t r = 1; r < table.rows.size(); ++r) {
        if (table.rows[r][0] < table.rows[r - 1][0]) return false;
    }
    return true;
}

// Column c of an ordered `reference`, linear between its rows, at time t (its first or
// last value outside).
double ValueAt(const Table& reference, std::size_t c, double t) {
    const auto& rows = reference.rows;
    const auto after = std::lower_bound(rows.begin(), rows.end(), t,
                                        [](const std::vector<double>& row, double time) { return row[0] < time; });
    if (after == rows.begin()) return rows.front()[c];
    if (after == rows.end()) return rows.back()[c];
    const std::vector<double>& high = *after;
    const std::vector<double>& low = *(after - 1);
    if (high[0] == low[0]) return high[c];
    const double w = (t - low[0]) / (high[0] - low[0]);
    return low[c] + w * (high[c] - low[c]);
}

// Every value of `candidate` within the values that `reference` takes within `window`
// of the same time (all of its values between the two ends of the window, linear between
// its rows), or, when the first column is no time, within the value of the same row.
// Returns the number of values outside; `largest` is the largest excess found, in units
// of the column's largest magnitude.
std::size_t Outside(const Table& reference, const Table& candidate, const std::vector<double>& scale, double window,
                    bool by_time, double& largest, std::string& first) {
    std::size_t outside = 0;
    const auto& rows = reference.rows;
    for (std::size_t r = 0; r < candidate.rows.size() && r < (by_time ? candidate.rows.size() : rows.size()); ++r) {
        const std::vector<double>& row = candidate.rows[r];
        const double t = row[0];
        std::size_t from = r;
        std::size_t to = r;
        if (by_time) {
            const auto inside = [](const std::vector<double>& x, double time) { return x[0] < time; };
            from = static_cast<std::size_t>(std::lower_bound(rows.begin(), rows.end(), t - window, inside) - rows.begin());
            to = static_cast<std::size_t>(std::upper_bound(rows.begin(), rows.end(), t + window,
                                                           [](double time, const std::vector<double>& x) {
                                                               return time < x[0];
                                                           }) -
                                          rows.begin());
        }
        for (std::size_t c = by_time ? 1 : 0; c < row.size(); ++c) {
            double low = by_time ? ValueAt(reference, c, t - window) : rows[r][c];
            double high = low;
            if (by_time) {
                const double end = ValueAt(reference, c, t + window);
                low = std::min(low, end);
                high = std::max(high, end);
                for (std::size_t k = from; k < to; ++k) {
                    low = std::min(low, rows[k][c]);
                    high = std::max(high, rows[k][c]);
                }
            }
            const double excess = std::max(low - row[c], row[c] - high);
            const double relative = scale[c] > 0.0 ? std::max(0.0, excess) / scale[c] : (excess > 0.0 ? 1.0 : 0.0);
            largest = std::max(largest, relative);
            if (!(relative <= kCurveTolerance)) {
                if (outside++ == 0) {
                    char text[200];
                    std::snprintf(text, sizeof text, "row %zu (%.12g), column %zu: %.12g outside [%.12g, %.12g]", r + 2,
                                  t, c + 1, row[c], low, high);
                    first = text;
                }
            }
        }
    }
    return outside;
}

int CompareCsv(const std::vector<std::string>& a, const std::vector<std::string>& b, const std::string& name) {
    Table reference;
    Table candidate;
    std::string problem;
    if (!ParseCsv(a, reference, problem) || !ParseCsv(b, candidate, problem)) {
        std::printf("%s: %s\n", name.c_str(), problem.c_str());
        return 1;
    }
    if (reference.header != candidate.header) {
        std::printf("%s: the headers differ:\n  %s\n  %s\n", name.c_str(), reference.header.c_str(),
                    candidate.header.c_str());
        return 1;
    }
    const std::size_t columns = reference.rows.empty() ? 0 : reference.rows.front().size();
    for (const Table* table : {&reference, &candidate}) {
        for (const std::vector<double>& row : table->rows) {
            if (row.size() != columns) {
                std::printf("%s: a row of %zu values in a table of %zu columns\n", name.c_str(), row.size(), columns);
                return 1;
            }
        }
    }
    if (reference.rows.empty() || candidate.rows.empty()) {
        std::printf("%s: %zu and %zu rows\n", name.c_str(), reference.rows.size(), candidate.rows.size());
        return reference.rows.size() == candidate.rows.size() ? 0 : 1;
    }
    std::vector<double> scale(columns, 0.0);
    for (const std::vector<double>& row : reference.rows) {
        for (std::size_t c = 0; c < columns; ++c) scale[c] = std::max(scale[c], std::fabs(row[c]));
    }
    // A time: the runs may take their steps a little apart; otherwise the same rows.
    const bool by_time = Ordered(reference) && Ordered(candidate);
    if (!by_time && reference.rows.size() != candidate.rows.size()) {
        std::printf("%s: %zu and %zu rows\n", name.c_str(), reference.rows.size(), candidate.rows.size());
        return 1;
    }
    const double window = kTimeTolerance * (reference.rows.back()[0] - reference.rows.front()[0]);
    double largest = 0.0;
    std::string first;
    std::size_t outside = Outside(reference, candidate, scale, window, by_time, largest, first);
    outside += Outside(candidate, reference, scale, window, by_time, largest, first);
    const bool same_end = !by_time || (std::fabs(reference.rows.back()[0] - candidate.rows.back()[0]) <= window &&
                                       std::fabs(reference.rows.front()[0] - candidate.rows.front()[0]) <= window);
    std::printf("%s: %zu and %zu rows of %zu columns, %s; the largest deviation %.3g of a column's largest magnitude "
                "(tolerance %.0e)\n",
                name.c_str(), reference.rows.size(), candidate.rows.size(), columns,
                outside == 0 ? "close" : "NOT close", largest, kCurveTolerance);
    if (!same_end) std::printf("  the runs start or end at different times\n");
    if (outside > 0) std::printf("  %zu values outside, the first: %s\n", outside, first.c_str());
    return outside == 0 && same_end ? 0 : 1;
}

int CompareText(const std::vector<std::string>& a, const std::vector<std::string>& b, const std::string& name,
                bool close, bool reason) {
    double largest = 0.0;
    std::size_t reasons = 0;
    const std::size_t lines = std::max(a.size(), b.size());
    for (std::size_t l = 0; l < lines; ++l) {
        const std::string& x = l < a.size() ? a[l] : std::string();
        const std::string& y = l < b.size() ? b[l] : std::string();
        bool same = l < a.size() && l < b.size() && (x == y || (close && CloseLine(x, y, largest)));
        if (!same && l < a.size() && l < b.size() && reason && AgreesUpToReason(x, y)) {
            same = true;
            ++reasons;
        }
        if (!same) {
            std::printf("%s: line %zu differs:\n  Linux:   %s\n  Windows: %s\n", name.c_str(), l + 1,
                        l < a.size() ? x.c_str() : "(none)", l < b.size() ? y.c_str() : "(none)");
            return 1;
        }
    }
    if (reasons > 0) {
        std::printf("%s: %zu lines, the same but for the system's reason in %zu\n", name.c_str(), lines, reasons);
    } else if (close && largest > 0.0) {
        std::printf("%s: %zu lines, the same but for numbers within %.3g (tolerance %.0e)\n", name.c_str(), lines,
                    largest, kNumberTolerance);
    } else {
        std::printf("%s: %zu lines, the same\n", name.c_str(), lines);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool close = false;
    bool reason = false;
    std::vector<std::string> masks;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--close") {
            close = true;
        } else if (argument == "--reason") {
            reason = true;
        } else if (argument == "--mask" && i + 1 < argc) {
            masks.push_back(argv[++i]);
        } else {
            files.push_back(argument);
        }
    }
    if (files.size() != 2) {
        std::fprintf(stderr, "usage: tevrak_host_compare [--close] [--reason] [--mask TEXT]... REFERENCE CANDIDATE\n");
        return 2;
    }
    std::string reference_text;
    std::string candidate_text;
    for (std::size_t k = 0; k < 2; ++k) {
        if (!ReadText(files[k], k == 0 ? reference_text : candidate_text)) {
            std::fprintf(stderr, "tevrak_host_compare: cannot read %s\n", files[k].c_str());
            return 2;
        }
    }
    const std::string name = files[0].substr(files[0].find_last_of('/') + 1);
    if (reference_text == candidate_text) {
        std::printf("%s: identical\n", name.c_str());
        return 0;
    }
    const bool csv = name.size() > 4 && name.compare(name.size() - 4, 4, ".csv") == 0;
    if (csv) {
        // The CSV as it was written, byte for byte: no normalisation.
        const std::vector<std::string> a = NormalisedLines(reference_text, {}, false);
        const std::vector<std::string> b = NormalisedLines(candidate_text, {}, false);
        if (close) return CompareCsv(a, b, name);
        for (std::size_t l = 0; l < std::max(a.size(), b.size()); ++l) {
            if (l >= a.size() || l >= b.size() || a[l] != b[l]) {
                std::printf("%s: not the same bits, first at line %zu:\n  Linux:   %s\n  Windows: %s\n", name.c_str(),
                            l + 1, l < a.size() ? a[l].c_str() : "(none)", l < b.size() ? b[l].c_str() : "(none)");
                return 1;
            }
        }
        std::printf("%s: not the same bytes\n", name.c_str());
        return 1;
    }
    const std::vector<std::string> a = NormalisedLines(reference_text, masks, true);
    const std::vector<std::string> b = NormalisedLines(candidate_text, masks, true);
    return CompareText(a, b, name, close, reason);
}
