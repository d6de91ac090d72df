/*
 * Turns a simulation result into a flat list of named quantities, writes that list as JSON and
 * reads it back. SummaryOf puts the run's own values first and then each instance's under names
 * such as gear.DS_max. SummaryJson relies on that order to nest the instance values in objects,
 * and JsonReader joins the names again with a dot, so both sides of the file share one flat form.
 */
#include "study/summary.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "io/number_text.h"

namespace tevrak_host::study {

namespace {

// JSON has no NaN or infinity. The reader turns null into NaN, so an infinity does not come back
// as one.
std::string JsonNumber(double value) { return std::isfinite(value) ? NumberText(value) : std::string("null"); }

// A reader of the summary's JSON: objects, strings, numbers and null, the whole of it.
class JsonReader {
public:
    // Holds a reference, not a copy, so the text must outlive the reader.
    explicit JsonReader(const std::string& text) : text_(text) {}

    // Walks the text by nested callbacks, one Object call per level, and flattens as it goes:
    // DS_max inside gear inside instances is stored as gear.DS_max. The summary is cleared first
    // and filled while reading, so after a failure it may hold part of the values.
    bool Document(Summary& summary) {
        summary = Summary{};
        if (!Object([&](const std::string& key) {
                if (key == "status" || key == "message") return String(key == "status" ? summary.status : summary.message);
                if (key == "instances") {
                    return Object([&](const std::string& instance) {
                        return Object([&](const std::string& kpi) { return Value(instance + "." + kpi, summary); });
                    });
                }
                return Value(key, summary);
            })) {
            return false;
        }
        Space();
        return at_ == text_.size() || Fail("text after the end");
    }
    const std::string& error() const { return error_; }

private:
    bool Fail(const std::string& what) {
        // The first failure is kept, as it lies nearest the cause; positions count from 1.
        if (error_.empty()) error_ = what + " at character " + std::to_string(at_ + 1);
        return false;
    }
    void Space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) {
            ++at_;
        }
    }
    // Skips white space even when the character then does not match, so the position in an error
    // is that of the next real character.
    bool Take(char c) {
        Space();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // The empty object is handled before the loop. After a comma the loop demands another key, so
    // a trailing comma is an error.
    template <typename Member>
    bool Object(Member&& member) {
        if (!Take('{')) return Fail("'{' expected");
        if (Take('}')) return true;
        do {
            std::string key;
            if (!String(key)) return false;
            if (!Take(':')) return Fail("':' expected");
            if (!member(key)) return false;
        } while (Take(','));
        return Take('}') || Fail("'}' expected");
    }
    bool String(std::string& out) {
        if (!Take('"')) return Fail("'\"' expected");
        out.clear();
        while (at_ < text_.size() && text_[at_] != '"') {
            char c = text_[at_++];
            if (c == '\\') {
                // A backslash as the last character leaves the loop, and the missing closing quote
                // is then reported.
                if (at_ >= text_.size()) break;
                const char e = text_[at_++];
                if (e == 'u') {
                    if (at_ + 4 > text_.size()) break;
                    unsigned code = 0;
                    if (std::from_chars(text_.data() + at_, text_.data() + at_ + 4, code, 16).ec != std::errc()) {
                        return Fail("bad escape");
                    }
                    at_ += 4;
                    c = static_cast<char>(code);  // the writer escapes control characters only
                } else {
                    // An escaped quote or backslash stands for itself.
                    c = e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
                }
            }
            out += c;
        }
        return Take('"') || Fail("unterminated text");
    }
    bool Value(const std::string& name, Summary& summary) {
        Space();
        // compare stops at the end of the text, so a shorter remainder simply does not match.
        if (text_.compare(at_, 4, "null") == 0) {
            at_ += 4;
            summary.values.emplace_back(name, std::numeric_limits<double>::quiet_NaN());
            return true;
        }
        double value = 0.0;
        const std::from_chars_result read = std::from_chars(text_.data() + at_, text_.data() + text_.size(), value);
        if (read.ec != std::errc()) return Fail("a number expected");
        at_ = static_cast<std::size_t>(read.ptr - text_.data());
        summary.values.emplace_back(name, value);
        return true;
    }

    const std::string& text_;
    std::size_t at_ = 0;
    std::string error_;
};

}  // namespace

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // As a signed char, a byte of 0x80 or more would be negative and pass the test for control
        // characters; unsigned, it is written unchanged.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (u < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

Summary SummaryOf(const SimulationResult& result) {
    Summary s;
    // Completed outranks stopped, and failed is what remains when neither flag is set.
    s.status = result.completed ? "completed" : result.stopped ? "stopped" : "failed";
    s.message = result.completed ? std::string() : result.failure;
    s.values.emplace_back("end_time", result.reached_time);
    s.values.emplace_back("steps", static_cast<double>(result.stats.accepted));
    s.values.emplace_back("refused", static_cast<double>(result.stats.step_requests));
    s.values.emplace_back("energy_residual", result.energy.Residual());
    for (std::size_t i = 0; i < result.instances.size(); ++i) {
        const InstanceReport& r = result.instances[i];
        // An instance without an energy entry gets a default one, so its row still has every
        // column.
        const ElementEnergy energy = i < result.element_energy.size() ? result.element_energy[i] : ElementEnergy{};
        // Must keep the order and number of kInstanceKpis: the loop pairs them by index, and a
        // longer name list would read past this array.
        const double values[] = {r.ds_max,     r.ds_min, r.df_max_abs, r.largest_pull, static_cast<double>(r.change_count),
                                 energy.spring_work, energy.dissipated_work};
        for (std::size_t k = 0; k < kInstanceKpis.size(); ++k) s.values.emplace_back(r.name + "." + kInstanceKpis[k], values[k]);
    }
    return s;
}

Summary FailedSummary(const std::string& message) {
    Summary s;
    s.status = "failed";
    s.message = message;
    return s;
}

// Needs the run's own values before the instance values, and the values of one instance next to
// each other, because an object once closed is not reopened.
std::string SummaryJson(const Summary& summary) {
    std::string out = "{\n  \"status\": " + JsonString(summary.status) + ",\n  \"message\": " + JsonString(summary.message);
    std::string instance;  // the instance whose object is open
    for (const auto& [name, value] : summary.values) {
        const std::size_t dot = name.find('.');
        if (dot == std::string::npos) {
            out += ",\n  " + JsonString(name) + ": " + JsonNumber(value);
            continue;
        }
        const std::string owner = name.substr(0, dot);
        if (instance.empty()) out += ",\n  \"instances\": {";
        // After gear.DS_max, gear.DS_min adds just a comma, while load.DS_max closes gear's object
        // and opens one for load. The very first instance has nothing to close.
        if (owner != instance) {
            out += std::string(instance.empty() ? "" : "\n    },") + "\n    " + JsonString(owner) + ": {";
        } else {
            out += ",";
        }
        out += "\n      " + JsonString(name.substr(dot + 1)) + ": " + JsonNumber(value);
        instance = owner;
    }
    // Closes the last instance and the object around them; with no instance values neither was
    // opened.
    if (!instance.empty()) out += "\n    }\n  }";
    return out + "\n}\n";
}

bool ParseSummaryJson(const std::string& text, Summary& summary, std::string& error) {
    JsonReader reader(text);
    if (reader.Document(summary)) return true;
    error = "not a run summary: " + reader.error();
    return false;
}

}  // namespace tevrak_host::study
