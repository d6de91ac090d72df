#include "fit/fit_data.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "io/number_text.h"
#include "os/os.h"

namespace tevrak_host::fit {

namespace {

std::string Lower(std::string text) {
    // The cast matters: std::tolower is undefined for negative values, which a plain char above
    // 0x7f can be.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Strips blanks, then one pair of enclosing quotes; blanks inside the quotes stay. A tab counts as
// blank unless it is the separator.
std::string Trim(const std::string& text, char separator) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    auto blank = [separator](char c) { return c == ' ' || (c == '\t' && separator != '\t'); };
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    // The length test keeps a lone quote character from being taken as both the opening and the
    // closing one.
    if (end - begin >= 2 && text[begin] == '"' && text[end - 1] == '"') {
        ++begin;
        --end;
    }
    return text.substr(begin, end - begin);
}

// A cell as a message shows it: at most 32 characters, anything unprintable as '?'.
std::string Shown(const std::string& cell) {
    std::string out;
    for (std::size_t i = 0; i < cell.size() && i < 32; ++i) {
        const unsigned char c = static_cast<unsigned char>(cell[i]);
        out += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    }
    if (cell.size() > 32) out += "...";
    return out;
}

bool IsBlank(char c, char separator) { return c == ' ' || (c == '\t' && separator != '\t'); }

// The cells of a line, split at the separator where it stands outside double quotes. A
// cell's blanks around it are dropped; a quoted cell's text is what the quotes hold
// ("" in it stands for one quote), the separator included. Returns the 1-based number
// of a cell whose quote is not closed, else 0.
std::size_t SplitCells(const std::string& line, char separator, std::vector<std::string>& cells) {
    cells.clear();
    const std::size_t n = line.size();
    std::size_t i = 0;
    for (;;) {
        std::string cell;
        while (i < n && IsBlank(line[i], separator)) ++i;
        if (i < n && line[i] == '"') {
            bool closed = false;
            for (++i; i < n; ++i) {
                if (line[i] != '"') {
                    cell += line[i];
                } else if (i + 1 < n && line[i + 1] == '"') {
                    cell += '"';
                    ++i;
                } else {
                    closed = true;
                    ++i;
                    break;
                }
            }
            if (!closed) return cells.size() + 1;
        }
        // The rest up to the separator (after a quoted part, what follows its quote).
        const std::size_t at = line.find(separator, i);
        const std::size_t end = at == std::string::npos ? n : at;
        std::size_t last = end;
        while (last > i && IsBlank(line[last - 1], separator)) --last;
        cell += line.substr(i, last - i);
        cells.push_back(std::move(cell));
        if (at == std::string::npos) return 0;
        i = at + 1;
    }
}

// The failures are kept apart because ParseFitData words a different message for each.
enum class CellNumber { Number, Empty, NotNumber, NotFinite };

// A decimal number: an optional sign, digits with a point (or a comma where the
// separator is not one), an exponent. Nothing else may follow.
CellNumber ParseCell(const std::string& cell, bool decimal_comma, double& value) {
    if (cell.empty()) return CellNumber::Empty;
    std::string text = cell;
    // "1,5" becomes 1.5. A cell with both signs, such as "1,234.5", becomes "1.234.5" and fails
    // below, because parsing stops at the second point.
    if (decimal_comma) std::replace(text.begin(), text.end(), ',', '.');
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // std::from_chars accepts a leading minus but no plus, so the plus is skipped by hand.
    if (*begin == '+') ++begin;
    if (begin == end || *begin == '+') return CellNumber::NotNumber;
    const std::from_chars_result r = std::from_chars(begin, end, value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) return CellNumber::NotFinite;
    // The pointer test rejects trailing text: "12mm" parses as 12 but stops before the end of the
    // cell.
    if (r.ec != std::errc() || r.ptr != end) return CellNumber::NotNumber;
    // from_chars also reads "nan" and "inf".
    if (!std::isfinite(value)) return CellNumber::NotFinite;
    return CellNumber::Number;
}

// Where a header cell's unit begins: its '[', or the '(' of a cell ending in ')'; npos
// when it has none.
std::size_t UnitStart(const std::string& cell) {
    const std::size_t bracket = cell.find('[');
    if (bracket != std::string::npos) return bracket;
    const std::size_t end = cell.find_last_not_of(' ');
    if (end == std::string::npos || cell[end] != ')') return std::string::npos;
    return cell.rfind('(', end);
}

// The name of a header cell: the text before its unit in brackets or parentheses.
std::string HeaderName(const std::string& cell) {
    const std::size_t open = UnitStart(cell);
    return Trim(open == std::string::npos ? cell : cell.substr(0, open), ',');
}

// The unit of a header cell, between its brackets or parentheses ("" = none given).
bool HeaderUnit(const std::string& cell, std::string& unit) {
    const std::size_t open = UnitStart(cell);
    unit.clear();
    if (open == std::string::npos) return false;
    const std::size_t close = cell.find(cell[open] == '[' ? ']' : ')', open);
    unit = Trim(cell.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1), ',');
    return true;
}

// A unit a rig's software writes, and how a value in it becomes SI: multiplied by
// `factor`, or divided by it where that is exact (mm: / 1000, not * 0.001).
struct Unit {
    const char* text;
    double factor;
    bool divide;
};

const Unit kLengthUnits[] = {
    {"m", 1.0, false},   {"cm", 100.0, true}, {"mm", 1e3, true},     {"\xC2\xB5m", 1e6, true},
    {"\xCE\xBCm", 1e6, true}, {"um", 1e6, true},   {"nm", 1e9, true}, {"in", 0.0254, false},
};
const Unit kVelocityUnits[] = {
    {"m/s", 1.0, false},         {"cm/s", 100.0, true},        {"mm/s", 1e3, true},   {"\xC2\xB5m/s", 1e6, true},
    {"\xCE\xBCm/s", 1e6, true},    {"um/s", 1e6, true},          {"mm/min", 6e4, true}, {"m/min", 60.0, true},
    {"in/s", 0.0254, false},
};
const Unit kForceUnits[] = {
    {"N", 1.0, false}, {"mN", 1e3, true}, {"daN", 10.0, false}, {"kN", 1e3, false}, {"KN", 1e3, false},
    {"MN", 1e6, false}, {"lbf", 4.4482216152605, false}, {"kgf", 9.80665, false},
};

template <std::size_t N>
std::string UnitNames(const Unit (&units)[N]) {
    std::string out;
    for (std::size_t i = 0; i < N; ++i) {
        if (std::string(units[i].text).find('\xCE') != std::string::npos) continue;  // as its other spelling
        out += i == 0 ? "" : ", ";
        out += units[i].text;
    }
    return out;
}

// The limit of six digits keeps std::stol in FindColumn from overflowing. A longer run of digits
// is treated as a column name.
bool AllDigits(const std::string& text) {
    return !text.empty() && text.size() < 7 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The number is the line's place in the file, counting the lines that were left out, so messages
// point to the right spot.
struct Line {
    std::string text;
    long number = 0;
};

// The lines of a table one at a time, at CR LF, LF or a lone CR; blank lines and lines
// starting with '#' are left out. Holds one line and one block of bytes, whatever the
// size of the input.
class LineSource {
public:
    LineSource(const ByteSource& read, const std::string& file) : read_(read), file_(file) {}

    // The next line; false at the end of the input or at a fault (`error` set).
    bool Next(Line& line, std::string& error) {
        for (;;) {
            if (!ReadLine(line.text, error)) return false;
            line.number = number_ - 1;
            const std::size_t first = line.text.find_first_not_of(" \t");
            if (first != std::string::npos && line.text[first] != '#') return true;
        }
    }

private:
    // The next byte, or -1 at the end.
    int Get() {
        if (at_ == size_) {
            if (ended_) return -1;
            size_ = read_(buffer_, sizeof buffer_);
            at_ = 0;
            total_ += size_;
            if (size_ == 0) {
                ended_ = true;
                return -1;
            }
        }
        return static_cast<unsigned char>(buffer_[at_++]);
    }

    bool Utf16(const std::string& text) const {
        return number_ == 1 && (text.rfind("\xFF\xFE", 0) == 0 || text.rfind("\xFE\xFF", 0) == 0);
    }

    bool ReadLine(std::string& text, std::string& error) {
        text.clear();
        const std::string where = file_ + ":" + std::to_string(number_);
        const std::string utf16 = file_ + ":1: the file is UTF-16 text; save it as UTF-8 (or plain ASCII) text";
        if (pending_ == '\n') pending_ = -1;  // the LF of a CR LF
        int c = pending_ >= 0 ? pending_ : Get();
        pending_ = -1;
        if (c < 0) return false;
        for (; c >= 0 && c != '\n' && c != '\r'; c = Get()) {
            if (total_ > kMaxDataBytes) {
                error = file_ + ": larger than " + std::to_string(kMaxDataBytes >> 20) +
                        " MiB; fit a thinned record (every n-th row)";
                return false;
            }
            if (c == 0) {
                error = Utf16(text) ? utf16 : where + ": a NUL byte: this is not a text table";
                return false;
            }
            if (text.size() == kMaxLineLength + (number_ == 1 && text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0)) {
                error = where + ": the line is longer than " + std::to_string(kMaxLineLength) + " characters";
                return false;
            }
            text += static_cast<char>(c);
        }
        if (Utf16(text)) {
            error = utf16;
            return false;
        }
        if (number_ == 1 && text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
        if (c == '\r') pending_ = Get();
        if (total_ > kMaxDataBytes) {
            error = file_ + ": larger than " + std::to_string(kMaxDataBytes >> 20) +
                    " MiB; fit a thinned record (every n-th row)";
            return false;
        }
        ++number_;
        return true;
    }

    const ByteSource& read_;
    std::string file_;
    char buffer_[65536];
    std::size_t size_ = 0;
    std::size_t at_ = 0;
    std::size_t total_ = 0;
    bool ended_ = false;
    int pending_ = -1;  // the byte after a CR, read ahead
    long number_ = 1;
};

// The separator a line uses: the semicolon, the tab or the comma, as counted outside
// double quotes.
char DetectSeparator(const std::string& line) {
    long commas = 0;
    long semicolons = 0;
    long tabs = 0;
    bool quoted = false;
    for (char c : line) {
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        commas += c == ',' ? 1 : 0;
        semicolons += c == ';' ? 1 : 0;
        tabs += c == '\t' ? 1 : 0;
    }
    if (semicolons > 0 && semicolons >= commas) return ';';
    if (tabs > 0 && commas == 0) return '\t';
    return ',';
}

struct Columns {
    long ds = -1;  // 0-based, -1 = none
    long dv = -1;
    long force = -1;
};

std::string ListOfNames(const std::vector<std::string>& header) {
    std::string out;
    // Passing each name through Shown and stopping at twelve keeps the message short and printable
    // whatever the header holds.
    for (std::size_t i = 0; i < header.size() && i < 12; ++i) out += (i > 0 ? ", " : "") + Shown(header[i]);
    if (header.size() > 12) out += ", ...";
    return out;
}

// "columns 'DS [m]' (1) and 'ds [mm]' (3)".
std::string ColumnsText(const std::vector<std::string>& header, const std::vector<std::size_t>& columns) {
    std::string out = "columns ";
    for (std::size_t k = 0; k < columns.size(); ++k) {
        out += k == 0 ? "" : k + 1 == columns.size() ? " and " : ", ";
        out += "'" + Shown(header[columns[k]]) + "' (" + std::to_string(columns[k] + 1) + ")";
    }
    return out;
}

// The column a choice names in `header` (empty when there is no header): a number, a
// name before its unit, or the whole header text; -1 with `error` when none matches.
long FindColumn(const std::string& choice, const std::vector<std::string>& header, std::size_t width,
                const std::string& where, const char* role, std::string& error) {
    if (AllDigits(choice)) {
        const long number = std::stol(choice);
        if (number < 1 || static_cast<std::size_t>(number) > width) {
            error = where + ": --columns " + role + "=" + choice + ": the table has " + std::to_string(width) +
                    " columns";
            return -1;
        }
        return number - 1;
    }
    for (int pass = 0; pass < 3; ++pass) {
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < header.size(); ++i) {
            const std::string name = HeaderName(header[i]);
            const bool match = pass == 0 ? name == choice : pass == 1 ? Lower(name) == Lower(choice) : header[i] == choice;
            if (match) found.push_back(i);
        }
        if (found.size() > 1) {
            error = where + ": --columns " + role + "=" + Shown(choice) + " names " + ColumnsText(header, found) +
                    "; choose one by number, as in --columns " + role + "=" + std::to_string(found.front() + 1);
            return -1;
        }
        if (found.size() == 1) return static_cast<long>(found.front());
    }
    if (header.empty()) {
        error = where + ": the file has no header line; choose the columns by number, as in --columns ds=1,force=2";
    } else {
        error = where + ": no column '" + Shown(choice) + "' for --columns " + role + " (the header has: " +
                ListOfNames(header) + ")";
    }
    return -1;
}

// The column named as one of `names` (any case, before its unit); -1 when none is, and
// -1 with `error` when more than one is.
long DefaultColumn(const std::vector<std::string>& header, const std::vector<const char*>& names, const char* role,
                   const std::string& where, std::string& error) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < header.size(); ++i) {
        for (const char* wanted : names) {
            if (Lower(HeaderName(header[i])) == Lower(wanted)) found.push_back(i);
        }
    }
    if (found.size() > 1) {
        error = where + ": " + ColumnsText(header, found) + " could each be the " + role + " column; choose one with " +
                "--columns " + role + "=NAME (or a column number)";
        return -1;
    }
    return found.empty() ? -1 : static_cast<long>(found.front());
}

std::string ColumnLabel(const std::vector<std::string>& header, long column) {
    if (column >= 0 && static_cast<std::size_t>(column) < header.size() && !header[static_cast<std::size_t>(column)].empty()) {
        return "'" + Shown(header[static_cast<std::size_t>(column)]) + "'";
    }
    // Without usable header text the column is shown by its number from 1, the same count that
    // --columns takes.
    return std::to_string(column + 1);
}

// How a column's values become SI.
struct Conversion {
    std::string unit;  // as the header writes it ("" = none given: SI)
    double factor = 1.0;
    bool divide = false;
    double Apply(double value) const { return divide ? value / factor : value * factor; }
    bool Converts() const { return factor != 1.0; }
};

// The conversion of a column of lengths, velocities or forces from its header's unit;
// false with `error` for a unit fit does not know.
template <std::size_t N>
bool ConversionOf(const std::vector<std::string>& header, long column, const Unit (&units)[N], const char* kind,
                  const char* si, const std::string& where, Conversion& conversion, std::string& error) {
    conversion = Conversion{};
    if (column < 0 || static_cast<std::size_t>(column) >= header.size()) return true;
    const std::string& cell = header[static_cast<std::size_t>(column)];
    std::string unit;
    if (!HeaderUnit(cell, unit)) return true;
    for (const Unit& u : units) {
        if (unit == u.text) {
            conversion.unit = unit;
            conversion.factor = u.factor;
            conversion.divide = u.divide;
            return true;
        }
    }
    error = where + ": column '" + Shown(cell) + "' is in '" + Shown(unit) + "', which fit does not know as a unit of " +
            kind + " (it reads " + UnitNames(units) + "; no unit is " + si + "); convert the column to one of them";
    return false;
}

// The conversions of the columns read, from their headers' units.
struct Conversions {
    Conversion ds;
    Conversion dv;
    Conversion force;
};

// Each column's unit read from its header and turned into a conversion to SI; the
// conversions made are said in `data.conversions`.
bool ReadUnits(const std::vector<std::string>& header, const Columns& columns, const std::string& where,
               Conversions& conversions, FitData& data, std::string& error) {
    if (!ConversionOf(header, columns.ds, kLengthUnits, "length", "m", where, conversions.ds, error) ||
        !ConversionOf(header, columns.dv, kVelocityUnits, "velocity", "m/s", where, conversions.dv, error) ||
        !ConversionOf(header, columns.force, kForceUnits, "force", "N", where, conversions.force, error)) {
        return false;
    }
    struct Said {
        const char* what;
        const Conversion& conversion;
        const char* si;
    };
    for (const Said& said : {Said{"DS", conversions.ds, "m"}, Said{"DV", conversions.dv, "m/s"},
                             Said{"the force", conversions.force, "N"}}) {
        if (!said.conversion.Converts()) continue;
        data.conversions += std::string(data.conversions.empty() ? "" : ", ") + said.what + " from " +
                            said.conversion.unit + " to " + said.si;
    }
    return true;
}

// The table's form as its first line shows it.
struct Table {
    char separator = ',';
    bool decimal_comma = false;
    std::vector<std::string> header;  // empty when the first line is data
    std::size_t width = 0;            // cells in the first line
    std::string where;                // "FILE:LINE" of the first line, for messages
};

// A line's cells; false with `error` when a quote is not closed.
bool SplitLine(const Line& line, const Table& table, const std::string& file, std::vector<std::string>& cells,
               std::string& error) {
    const std::size_t open = SplitCells(line.text, table.separator, cells);
    if (open == 0) return true;
    error = file + ":" + std::to_string(line.number) + ": the quote that opens cell " + std::to_string(open) +
            " is not closed on its line";
    return false;
}

// The separator and whether the first line is the header: a first line that holds only
// numbers is data. Header cells are split with the same quoting as rows.
bool ReadFirstLine(const Line& line, const std::string& file, Table& table, std::string& error) {
    table.separator = DetectSeparator(line.text);
    table.decimal_comma = table.separator != ',';
    table.where = file + ":" + std::to_string(line.number);
    std::vector<std::string> first;
    if (!SplitLine(line, table, file, first, error)) return false;
    bool numeric = true;
    for (const std::string& cell : first) {
        double ignored = 0.0;
        if (ParseCell(cell, table.decimal_comma, ignored) != CellNumber::Number) numeric = false;
    }
    table.width = first.size();
    if (!numeric) table.header = std::move(first);
    return true;
}

// The columns of DS, DV and the force, as chosen or by the header's names.
bool ChooseColumns(const ColumnChoice& choice, const Table& table, Columns& columns, std::string& error) {
    const std::vector<std::string>& header = table.header;
    const std::string& where = table.where;
    const bool by_number_only = (choice.ds.empty() || AllDigits(choice.ds)) && (choice.dv.empty() || AllDigits(choice.dv)) &&
                                !choice.force.empty() && AllDigits(choice.force);
    if (header.empty() && !by_number_only) {
        error = where + ": the first line holds numbers, not column names; name the columns (DS, DV and DF, FSTF or "
                        "FFRC) in a header line, or choose them by number, as in --columns ds=1,force=2";
        return false;
    }
    if (!choice.ds.empty()) {
        columns.ds = FindColumn(choice.ds, header, table.width, where, "ds", error);
        if (columns.ds < 0) return false;
    } else if (!header.empty()) {
        columns.ds = DefaultColumn(header, {"DS"}, "ds", where, error);
        if (!error.empty()) return false;
    }
    if (!choice.dv.empty()) {
        columns.dv = FindColumn(choice.dv, header, table.width, where, "dv", error);
        if (columns.dv < 0) return false;
    } else if (!header.empty()) {
        columns.dv = DefaultColumn(header, {"DV"}, "dv", where, error);
        if (!error.empty()) return false;
    }
    if (!choice.force.empty()) {
        columns.force = FindColumn(choice.force, header, table.width, where, "force", error);
        if (columns.force < 0) return false;
    } else {
        columns.force = DefaultColumn(header, {"DF", "FSTF", "FFRC"}, "force", where, error);
        if (!error.empty()) return false;
        if (columns.force < 0) {
            error = where + ": no force column: the header has none of DF, FSTF, FFRC (it has: " + ListOfNames(header) +
                    "); choose one with --columns force=NAME";
            return false;
        }
    }
    if (columns.ds < 0 && columns.dv < 0) {
        error = where + ": no column DS or DV (the header has: " + ListOfNames(header) +
                "); choose one with --columns ds=NAME or dv=NAME";
        return false;
    }
    if (columns.ds == columns.force || columns.dv == columns.force || (columns.ds >= 0 && columns.ds == columns.dv)) {
        error = where + ": the same column is chosen twice (ds, dv and force must be different columns)";
        return false;
    }
    return true;
}

// The columns' header texts, and what the force measures: as given, else as the force
// column is named (DF when it is none of the three).
void DescribeColumns(const Table& table, const Columns& columns, bool quantity_given, ForceQuantity quantity,
                     FitData& data) {
    auto header_text = [&table](long column) {
        return column >= 0 && static_cast<std::size_t>(column) < table.header.size()
                   ? table.header[static_cast<std::size_t>(column)]
                   : std::string();
    };
    data.has_ds = columns.ds >= 0;
    data.has_dv = columns.dv >= 0;
    data.ds_column = header_text(columns.ds);
    data.dv_column = header_text(columns.dv);
    data.force_column = header_text(columns.force);
    data.quantity = quantity;
    if (!quantity_given && !QuantityFromName(HeaderName(data.force_column), data.quantity)) {
        data.quantity = ForceQuantity::DF;
    }
}

// One data line into a row; false with `error` at the first cell that is no number.
bool ReadRow(const Line& line, const Table& table, const Columns& columns, const Conversions& conversions,
             const std::string& file, DataRow& row, std::string& error) {
    const std::string at = file + ":" + std::to_string(line.number);
    const std::size_t needed = static_cast<std::size_t>(std::max({columns.ds, columns.dv, columns.force})) + 1;
    std::vector<std::string> cells;
    if (!SplitLine(line, table, file, cells, error)) return false;
    if (cells.size() < needed) {
        error = at + ": " + std::to_string(cells.size()) + (cells.size() == 1 ? " cell" : " cells") + ", but column " +
                std::to_string(needed) + " is read" +
                (table.separator == ',' ? std::string() : std::string(" (separator '") + table.separator + "')");
        return false;
    }
    row.line = line.number;
    struct Wanted {
        long column;
        double* value;
        const Conversion& conversion;
    };
    for (const Wanted& w : {Wanted{columns.ds, &row.ds, conversions.ds}, Wanted{columns.dv, &row.dv, conversions.dv},
                            Wanted{columns.force, &row.force, conversions.force}}) {
        if (w.column < 0) continue;
        const std::string& cell = cells[static_cast<std::size_t>(w.column)];
        const std::string label = "column " + ColumnLabel(table.header, w.column);
        switch (ParseCell(cell, table.decimal_comma, *w.value)) {
            case CellNumber::Number: *w.value = w.conversion.Apply(*w.value); break;
            case CellNumber::Empty:
                error = at + ": " + label + " is empty";
                return false;
            case CellNumber::NotNumber:
                error = at + ": " + label + " holds '" + Shown(cell) + "', which is not a number";
                return false;
            case CellNumber::NotFinite:
                error = at + ": " + label + " holds '" + Shown(cell) + "', which is not a finite number";
                return false;
        }
    }
    return true;
}

// Whether DS, DV and the force vary over the rows; refuses data without a curve in it.
bool CheckVariation(const Table& table, const Columns& columns, FitData& data, std::string& error) {
    const std::string& where = table.where;
    if (data.rows.empty()) {
        error = where + ": a header line and no data rows";
        return false;
    }
    auto varies = [&data](double DataRow::*member) {
        for (const DataRow& row : data.rows) {
            if (row.*member != data.rows.front().*member) return true;
        }
        return false;
    };
    data.ds_varies = data.has_ds && varies(&DataRow::ds);
    data.dv_varies = data.has_dv && varies(&DataRow::dv);
    if (!varies(&DataRow::force)) {
        error = where + ": column " + ColumnLabel(table.header, columns.force) + " holds " +
                ShortNumberText(data.rows.front().force) + " in every row: there is no curve to fit";
        return false;
    }
    if (!data.ds_varies && !data.dv_varies) {
        const long column = data.has_ds ? columns.ds : columns.dv;
        error = where + ": column " + ColumnLabel(table.header, column) + " holds " +
                ShortNumberText(data.has_ds ? data.rows.front().ds : data.rows.front().dv) + " in every row" +
                (data.has_ds && data.has_dv ? " and so does the DV column" : "") +
                ": the force cannot be fitted against it";
        return false;
    }
    return true;
}

}  // namespace

const char* QuantityName(ForceQuantity quantity) {
    switch (quantity) {
        case ForceQuantity::FSTF: return "FSTF";
        case ForceQuantity::FFRC: return "FFRC";
        case ForceQuantity::DF: break;
    }
    return "DF";
}

// Leaves quantity untouched when the name is unknown.
bool QuantityFromName(const std::string& name, ForceQuantity& quantity) {
    const std::string lower = Lower(name);
    if (lower == "df") quantity = ForceQuantity::DF;
    else if (lower == "fstf") quantity = ForceQuantity::FSTF;
    else if (lower == "ffrc") quantity = ForceQuantity::FFRC;
    else return false;
    return true;
}

// Fields that the text does not name keep their values, and a repeated key overwrites the earlier
// one. On failure, the items before the bad one have already been stored.
bool ParseColumnChoice(const std::string& text, ColumnChoice& choice, std::string& error) {
    std::size_t start = 0;
    // The <= lets an empty text or a trailing comma produce one last empty item, which is then
    // refused: "ds=1," fails.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string item = text.substr(start, comma - start);
        // Only the first equals sign divides the item, so a header name may contain more of them.
        const std::size_t equals = item.find('=');
        const std::string key = Lower(Trim(item.substr(0, equals), ','));
        const std::string value = equals == std::string::npos ? std::string() : Trim(item.substr(equals + 1), ',');
        if (equals == std::string::npos || value.empty()) {
            error = "--columns takes ds=NAME,dv=NAME,force=NAME (a header name or a column number), not '" +
                    Shown(item) + "'";
            return false;
        }
        if (key == "ds") choice.ds = value;
        else if (key == "dv") choice.dv = value;
        else if (key == "force") choice.force = value;
        else {
            error = "--columns: '" + Shown(key) + "' is none of ds, dv, force";
            return false;
        }
        start = comma + 1;
    }
    return true;
}

bool ParseFitStream(const ByteSource& read, const std::string& file, const ColumnChoice& choice, bool quantity_given,
                    ForceQuantity quantity, FitData& data, std::string& error) {
    data = FitData{};
    data.file = file;
    error.clear();
    LineSource lines(read, file);
    Line line;
    if (!lines.Next(line, error)) {
        if (error.empty()) error = file + ": the file is empty: it holds no header line and no data";
        return false;
    }
    Table table;
    if (!ReadFirstLine(line, file, table, error)) return false;
    if (!table.header.empty()) data.header_line = line.number;
    Columns columns;
    if (!ChooseColumns(choice, table, columns, error)) return false;
    DescribeColumns(table, columns, quantity_given, quantity, data);
    Conversions conversions;
    if (!ReadUnits(table.header, columns, table.where, conversions, data, error)) return false;
    // Row by row: the first fault or the row limit ends the reading.
    for (bool more = table.header.empty() || lines.Next(line, error); more; more = lines.Next(line, error)) {
        if (data.rows.size() >= kMaxDataRows) {
            error = file + ":" + std::to_string(line.number) + ": more than " + std::to_string(kMaxDataRows) +
                    " data rows; fit a thinned record (every n-th row)";
            return false;
        }
        DataRow row;
        if (!ReadRow(line, table, columns, conversions, file, row, error)) return false;
        data.rows.push_back(row);
    }
    if (!error.empty()) return false;
    return CheckVariation(table, columns, data, error);
}

bool ParseFitData(const std::string& text, const std::string& file, const ColumnChoice& choice, bool quantity_given,
                  ForceQuantity quantity, FitData& data, std::string& error) {
    std::size_t at = 0;
    const ByteSource read = [&text, &at](char* buffer, std::size_t size) {
        const std::size_t n = std::min(size, text.size() - at);
        std::copy_n(text.data() + at, n, buffer);
        at += n;
        return n;
    };
    return ParseFitStream(read, file, choice, quantity_given, quantity, data, error);
}

bool ReadFitData(const std::string& path, const ColumnChoice& columns, bool quantity_given, ForceQuantity quantity,
                 FitData& data, std::string& error) {
    const bool standard_input = path == "-";
    const std::string file = standard_input ? std::string("standard input") : path;
    std::FILE* stream = standard_input ? stdin : os::OpenFile(path, "rb");
    if (stream == nullptr) {
        error = "cannot read '" + path + "': " + os::LastErrorText();
        return false;
    }
    const ByteSource read = [stream](char* buffer, std::size_t size) { return std::fread(buffer, 1, size, stream); };
    const bool parsed = ParseFitStream(read, file, columns, quantity_given, quantity, data, error);
    const bool failed = std::ferror(stream) != 0;
    if (!standard_input) std::fclose(stream);
    if (failed) {
        error = "cannot read '" + file + "'";
        return false;
    }
    return parsed;
}

}  // namespace tevrak_host::fit
