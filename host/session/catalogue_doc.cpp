/*
 * Renders the session's catalogue rows as a fixed-width listing or as a Markdown block, and swaps
 * such a block inside an existing document. The bounds in the Markdown come from the plug-in
 * itself: a short-lived instance is created with an extreme number for every parameter, and the
 * values then in force are read back through the outputs of the same names. Pins, parameters and
 * outputs share one sequence of rows, so positions and indices are counted while the rows of one
 * kind are picked out. Extraction and replacement rely on the two markers that enclose the block.
 */
#include "session/catalogue_doc.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "session/element_instance.h"

namespace tevrak_host {

namespace {

std::string FormatG(double value) {
    char text[64];
    // Six significant digits at most: 0.1234567 becomes 0.123457 and 1e300 becomes 1e+300.
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

const char* KindName(int32_t kind) {
    switch (kind) {
        case ENTRY_PIN: return "pin";
        case ENTRY_PARAMETER: return "par";
        case ENTRY_OUTPUT: return "out";
        default: return "?";
    }
}

std::string OrDash(const std::string& text) { return text.empty() ? std::string("—") : text; }

// The value each parameter holds after a create whose every item is `item`; NaN for a
// parameter that has no output of its own.
bool ProbeParameters(PluginSession& session, const std::string& item, std::vector<double>& values,
                     std::string& error) {
    const std::vector<std::string>& names = session.parameter_names();
    std::string list;
    // One copy of the item per parameter: three parameters and "1e300" give "1e300,1e300,1e300".
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) list += ',';
        list += item;
    }
    ElementInstance probe(session, "CATALOGUE_PROBE", list);
    // Create is enough to read the values back, so the probe is never initialised; its destructor
    // releases it on every return path.
    if (!probe.Create(error)) return false;
    // NaN stays wherever the output is unknown or its call fails, which the Markdown shows as a
    // dash.
    values.assign(names.size(), std::nan(""));
    for (std::size_t i = 0; i < names.size(); ++i) {
        const int index = probe.OutputIndex(names[i]);
        double value = 0.0;
        if (index > 0 && probe.OutputValue(index, value)) values[i] = value;
    }
    return true;
}

}  // namespace

std::string CatalogueListing(const PluginSession& session) {
    std::string out;
    char line[512];
    std::snprintf(line, sizeof line, "%-4s %-10s %-48s %s\n", "kind", "name", "description", "default / nature");
    out += line;
    for (const CatalogueRow& row : session.catalogue()) {
        // The last alternative is a temporary, so the whole expression yields one; binding it to a
        // const reference keeps it alive for the loop body.
        const std::string& extra = row.kind == ENTRY_PIN ? row.nature : row.kind == ENTRY_PARAMETER ? row.default_text : std::string();
        std::snprintf(line, sizeof line, "%-4s %-10s %-48s %s\n", KindName(row.kind), row.name.c_str(),
                      row.description.c_str(), extra.c_str());
        out += line;
    }
    return out;
}

bool CatalogueMarkdown(PluginSession& session, std::string& block, std::string& error) {
    std::vector<double> lower;
    std::vector<double> upper;
    // Probed before `block` is touched, so a failure leaves the caller's text as it was.
    if (!ProbeParameterBounds(session, lower, upper, error)) return false;

    block = kGeneratedBegin;
    block += "\n\n### Pins\n\n| Pin | Description | Nature |\n|---|---|---|\n";
    for (const CatalogueRow& row : session.catalogue()) {
        if (row.kind != ENTRY_PIN) continue;
        block += "| `" + row.name + "` | " + row.description + " | " + row.nature + " |\n";
    }
    block += "\n### Parameters\n\nIn list order: position k (from 0) of the comma-separated list fills the "
             "parameter at k. Bounds are the values the element holds a number in; \"—\" where the element "
             "reports no value for the parameter.\n\n";
    block += "| Position | Name | Description | Unit | Default | Lower bound | Upper bound |\n";
    block += "|---|---|---|---|---|---|---|\n";
    // Counts parameter rows only. It also indexes the bounds, so these rows must stand in the same
    // order as parameter_names().
    std::size_t position = 0;
    for (const CatalogueRow& row : session.catalogue()) {
        if (row.kind != ENTRY_PARAMETER) continue;
        // A position beyond the probed bounds counts as not reported instead of being read out of
        // range. The lower bound decides for both columns.
        const bool reported = position < lower.size() && !std::isnan(lower[position]);
        block += "| " + std::to_string(position) + " | `" + row.name + "` | " + row.description + " | " +
                 OrDash(UnitOfDescription(row.description)) + " | " + row.default_text + " | " +
                 (reported ? FormatG(lower[position]) : std::string("—")) + " | " +
                 (reported ? FormatG(upper[position]) : std::string("—")) + " |\n";
        ++position;
    }
    block += "\n### Outputs\n\nBy index (what the output-index action returns) and name; the outputs from "
             "index 29 on report the parameter of the same name as it is in force.\n\n";
    block += "| Index | Name | Description | Unit |\n|---|---|---|---|\n";
    int index = 0;
    for (const CatalogueRow& row : session.catalogue()) {
        if (row.kind != ENTRY_OUTPUT) continue;
        // Incremented before use: the first output is 1, since OutputIndex keeps 0 for an unknown
        // name.
        ++index;
        block += "| " + std::to_string(index) + " | `" + row.name + "` | " + row.description + " | " +
                 OrDash(UnitOfDescription(row.description)) + " |\n";
    }
    block += "\n";
    block += kGeneratedEnd;
    // ExtractGeneratedBlock takes this newline with the block, so repeated replacement neither
    // adds nor drops a line.
    block += "\n";
    return true;
}

bool ProbeParameterBounds(PluginSession& session, std::vector<double>& lower, std::vector<double>& upper,
                          std::string& error) {
    // The element pulls -1e300 up to the lower bound and 1e300 down to the upper one. Each probe
    // is an instance of its own, and the second runs only if the first succeeded.
    return ProbeParameters(session, "-1e300", lower, error) && ProbeParameters(session, "1e300", upper, error);
}

bool ExtractGeneratedBlock(const std::string& document, std::string& block) {
    const std::size_t begin = document.find(kGeneratedBegin);
    if (begin == std::string::npos) return false;
    // Searching from the begin marker ignores an end marker that stands before it.
    const std::size_t end = document.find(kGeneratedEnd, begin);
    if (end == std::string::npos) return false;
    std::size_t stop = end + std::string(kGeneratedEnd).size();
    // The newline is optional, so a document that ends right at the marker is accepted too.
    if (stop < document.size() && document[stop] == '\n') ++stop;
    block = document.substr(begin, stop - begin);
    return true;
}

bool ReplaceGeneratedBlock(const std::string& document, const std::string& block, std::string& result) {
    std::string old;
    if (!ExtractGeneratedBlock(document, old)) return false;
    // Cannot fail here, because the extraction has just found the same first marker; old.size()
    // then spans both markers and the newline taken with them.
    const std::size_t begin = document.find(kGeneratedBegin);
    result = document.substr(0, begin) + block + document.substr(begin + old.size());
    return true;
}

}  // namespace tevrak_host
