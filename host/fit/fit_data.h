// Measured data for a fit: a CSV table of the position difference DS [m], optionally the
// velocity difference DV [m/s], and a measured force [N] (each in the unit its header
// names in brackets or parentheses, converted to SI): the element force DF, or the
// rigidity force FSTF of a pure spring curve, or the friction force FFRC of a pure damper
// curve. Any input is read without crashing or hanging: every fault gives one message
// with the file and the line.
#ifndef TEVRAK_HOST_FIT_FIT_DATA_H
#define TEVRAK_HOST_FIT_FIT_DATA_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tevrak_host::fit {

// What the force column measures.
enum class ForceQuantity { DF, FSTF, FFRC };
const char* QuantityName(ForceQuantity quantity);
// "DF", "FSTF" or "FFRC" (any case); false for any other text.
bool QuantityFromName(const std::string& name, ForceQuantity& quantity);

// The columns to read, by header name or by 1-based number ("" = the default: the
// column named DS, DV, and DF, FSTF or FFRC).
struct ColumnChoice {
    std::string ds;
    std::string dv;
    std::string force;
};
// "ds=NAME,dv=NAME,force=NAME" (any subset, any order); false with `error`.
bool ParseColumnChoice(const std::string& text, ColumnChoice& choice, std::string& error);

struct DataRow {
    double ds = 0.0;     // [m]
    double dv = 0.0;     // [m/s]
    double force = 0.0;  // [N]
    long line = 0;       // line of the file, from 1
};

struct FitData {
    std::string file;          // as the messages name it
    std::vector<DataRow> rows;
    bool has_ds = false;       // without a DS column every row is at DS = DS0
    bool has_dv = false;       // without a DV column every row is at DV = 0
    bool ds_varies = false;
    bool dv_varies = false;
    std::string ds_column;     // the header texts of the columns read ("" = none)
    std::string dv_column;
    std::string force_column;
    ForceQuantity quantity = ForceQuantity::DF;
    std::string conversions;   // the units converted to SI, as the report says it ("DS from mm to m")
    long header_line = 0;      // 0 when the file has no header line
};

// Limits that keep any input finite in time and memory.
inline constexpr std::size_t kMaxDataBytes = std::size_t{256} << 20;  // 256 MiB
inline constexpr std::size_t kMaxLineLength = std::size_t{1} << 20;   // characters
inline constexpr std::size_t kMaxDataRows = 50000;     // a fit of so many takes about a minute

// Reads the next block of the input into `buffer` (at most `size` bytes); 0 at its end.
using ByteSource = std::function<std::size_t(char* buffer, std::size_t size)>;

// Reads the table row by row from `read` (the contents of `file`), holding one line at a
// time: the first fault, or the row limit, ends the reading. `quantity_given` says
// whether `quantity` was chosen by the user; otherwise the force column's name decides
// (DF when it is none of the three).
bool ParseFitStream(const ByteSource& read, const std::string& file, const ColumnChoice& columns,
                    bool quantity_given, ForceQuantity quantity, FitData& data, std::string& error);

// Reads the table from `text` (the contents of `file`). `quantity_given` says whether
// `quantity` was chosen by the user; otherwise the force column's name decides (DF when
// it is none of the three).
bool ParseFitData(const std::string& text, const std::string& file, const ColumnChoice& columns,
                  bool quantity_given, ForceQuantity quantity, FitData& data, std::string& error);

// Reads the file ("-" = standard input) and parses it.
bool ReadFitData(const std::string& path, const ColumnChoice& columns, bool quantity_given, ForceQuantity quantity,
                 FitData& data, std::string& error);

}  // namespace tevrak_host::fit

#endif
