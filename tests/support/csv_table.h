// The CSV tables the reference host writes (trajectories, sweeps, fit curves) as the test
// tools read them: a header of column names, each with its unit in brackets or without
// ("time [s],motor.v [m/s],..."), then one row of numbers per line. One reader for the IDA
// driver's comparison, the Windows stage's comparer of two hosts' outputs and the host's
// tests. Header only, without a test framework.
#ifndef TEVRAK_TESTS_SUPPORT_CSV_TABLE_H
#define TEVRAK_TESTS_SUPPORT_CSV_TABLE_H

#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tevrak_csv {

struct CsvTable {
    std::string header;              // the header line as written
    std::vector<std::string> names;  // each column's name, without its unit
    std::vector<std::string> units;  // one per name, "" when none
    std::vector<std::vector<double>> rows;

    // Index of the named column, or -1.
    long Column(const std::string& name) const {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) return static_cast<long>(i);
        }
        return -1;
    }
};

inline std::vector<std::string> SplitCommas(const std::string& line) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find(',', start);
        items.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return items;
        start = comma + 1;
    }
}

inline std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The table of `text`; false with `error` ("line 3: 'x' is not a number", "line 4: 2 values
// for 3 columns") for a text that is not one. Blank lines are skipped, blanks and a
// carriage return around an item ignored.
inline bool ParseCsv(const std::string& text, CsvTable& table, std::string& error) {
    table = CsvTable{};
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line)) {
        error = "no header line";
        return false;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    table.header = line;
    for (const std::string& item : SplitCommas(line)) {
        const std::string header = Trimmed(item);
        const std::size_t open = header.find(" [");
        if (open != std::string::npos && header.back() == ']') {
            table.names.push_back(header.substr(0, open));
            table.units.push_back(header.substr(open + 2, header.size() - open - 3));
        } else {
            table.names.push_back(header);
            table.units.push_back("");
        }
    }
    long number = 1;
    while (std::getline(in, line)) {
        ++number;
        if (Trimmed(line).empty()) continue;
        const std::vector<std::string> items = SplitCommas(line);
        if (items.size() != table.names.size()) {
            error = "line " + std::to_string(number) + ": " + std::to_string(items.size()) + " values for " +
                    std::to_string(table.names.size()) + " columns";
            return false;
        }
        std::vector<double> row;
        row.reserve(items.size());
        for (const std::string& item : items) {
            const std::string value = Trimmed(item);
            char* end = nullptr;
            const double x = std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0') {
                error = "line " + std::to_string(number) + ": '" + value + "' is not a number";
                return false;
            }
            row.push_back(x);
        }
        table.rows.push_back(std::move(row));
    }
    return true;
}

}  // namespace tevrak_csv

#endif
