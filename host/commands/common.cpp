/*
 * Turns command-line texts into checked values and supplies the steps that commands share: opening
 * the plugin, reading a scenario, preparing output paths, drawing a plot and reporting on the
 * terminal. Functions named Takes... attach a transform to a CLI11 option; during parsing it reads
 * the typed text and either returns a refusal or rewrites the text into a form the option's own
 * conversion accepts. Values typed with a lone letter are also noted in one process-wide list, so
 * PrintLetterReadings has to run after parsing. The functions that open the plugin, fill a
 * Scenario or check output files print their own failure and return false, which leaves the exit
 * code to the caller.
 */
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "commands/commands.h"
#include "frequency/range.h"
#include "io/atomic_file.h"
#include "io/number_text.h"
#include "io/quantity_text.h"
#include "os/os.h"
#include "scenario/default_scenario.h"
#include "study/overrides.h"

namespace tevrak_host::commands {

// Goes to stderr, which keeps messages apart from the results on stdout. The text is passed as an
// argument, so a percent sign in a path or message is printed as it stands; the newline is added
// here.
void PrintError(const std::string& text) { std::fprintf(stderr, "tevrak-host: %s\n", text.c_str()); }

bool OpenPlugin(PluginSession& session, const std::string& path) {
    std::string error;
    if (session.Open(path, error)) return true;
    PrintError(error);
    return false;
}

// An empty path selects the built-in scenario, which goes through a parser like a file does, with
// a descriptive name in place of the path. The problem is printed here, so callers must not print
// it again.
bool ReadScenarioOrDefault(const std::string& path, Scenario& scenario) {
    ScenarioError problem;
    const bool read = path.empty()
                          ? ParseScenario(kDefaultScenarioText, "built-in drivetrain scenario", scenario, problem)
                          : ReadScenarioFile(path, scenario, problem);
    if (!read) PrintError(problem.Text());
    return read;
}

namespace {

// The length of the control character at `text[i]` (U+0000 to U+001F, U+007F to U+009F
// in UTF-8), or 0.
std::size_t ControlCharacterAt(const std::string& text, std::size_t i) {
    // Where plain char is signed, a byte such as 0xc2 would be negative and pass the test for
    // being below 0x20, so text outside ASCII would count as control characters. The cast prevents
    // that.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return 1;
    // U+0080 to U+009F are encoded as 0xc2 and a second byte from 0x80 to 0x9f, so U+0085 is c2 85
    // and gives 2. The second byte is not tested alone because it also ends ordinary letters, as
    // in c3 80. The size test covers a text that ends in 0xc2.
    if (c == 0xc2 && i + 1 < text.size()) {
        const unsigned char next = static_cast<unsigned char>(text[i + 1]);
        if (next >= 0x80 && next <= 0x9f) return 2;
    }
    return 0;
}

}  // namespace

bool HasControlCharacter(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (ControlCharacterAt(text, i) > 0) return true;
    }
    return false;
}

// Gives the raw text without parsing it, and in `file` the name that later messages use for it.
// `error` is left untouched for the built-in scenario, and unlike its neighbours this function
// prints nothing.
bool ScenarioText(const std::string& path, std::string& text, std::string& file, std::string& error) {
    if (path.empty()) {
        text = kDefaultScenarioText;
        file = "built-in drivetrain scenario";
        return true;
    }
    file = path;
    return ReadWholeFile(path, text, error);
}

// The scenario is first parsed as written into `base`, then read again from the same text with the
// settings applied. `ok` carries the first failure past the remaining steps, so `error` holds one
// reason and is printed once, at the end.
bool ReadScenarioWithSettings(const std::string& path, const std::vector<std::string>& settings,
                              PluginSession& session, Scenario& scenario) {
    std::string text, file, error;
    std::vector<study::Setting> parsed(settings.size());
    bool ok = ScenarioText(path, text, file, error);
    // Settings are parsed before the scenario, so a malformed one is reported even if the scenario
    // has problems too. The loop stops at the first refusal.
    for (std::size_t i = 0; ok && i < settings.size(); ++i) ok = study::ParseSetting(settings[i], parsed[i], error);
    Scenario base;
    ScenarioError problem;
    if (ok && !ParseScenario(text, file, base, problem)) {
        error = problem.Text();
        ok = false;
    }
    ok = ok && study::ReadWithSettings(text, file, base, parsed, session, scenario, error);
    if (!ok) PrintError(error);
    return ok;
}

std::string StemOf(const std::string& path) {
    // No path means the built-in scenario, which has a name of its own.
    if (path.empty()) return kDefaultScenarioName;
    const std::string name = os::PathToUtf8(os::PathFromUtf8(path).stem());
    // A control character in a file name (a newline, say) becomes '_' in the names derived from it.
    std::string stem;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const std::size_t length = ControlCharacterAt(name, i);
        if (length == 0) {
            stem += name[i];
        } else {
            stem += '_';
            // A two-byte control character becomes a single underscore: for a, c2, 85, b the
            // length is 2, the loop skips the second byte and the stem is a_b. Without the skip,
            // half a UTF-8 sequence would be copied.
            i += length - 1;
        }
    }
    // Callers build file names on this result, so it must not be empty.
    return stem.empty() ? std::string("scenario") : stem;
}

// CLI11 takes an empty string as acceptance and any other as the refusal, a convention the
// validators below follow too.
const CLI::Validator kNoControlCharacters(
    [](std::string& text) {
        return HasControlCharacter(text) ? std::string("must not hold a control character (a newline, a tab, ...)")
                                         : std::string();
    },
    "");

// CLI11 keeps references to the members of `options`, and the --no-plot callback captures it by
// reference, so the object must outlive the parsing of the command.
void AddOutputOptions(CLI::App& command, OutputOptions& options, const std::string& stem_default) {
    command.add_option("--out", options.out_dir, "the folder the files are written into (created when missing)")
        ->type_name("DIR")
        ->check(kNoControlCharacters)
        ->capture_default_str();
    // The default is spelled out in the description because the stem stays empty when not given,
    // and the command then derives one.
    command.add_option("--name", options.stem, "the files' common stem (default: " + stem_default + ")")
        ->type_name("STEM")
        ->check(kNoControlCharacters);
    command.add_flag_callback(
        "--no-plot", [&options] { options.plot = false; }, "write no plot (PNG, SVG and the gnuplot script)");
}

const CLI::Validator kSettingValidator(
    [](std::string& text) {
        const std::size_t equals = text.find('=');
        // Checks the shape and nothing more: =5 is refused for its missing name, while C= and
        // C=1=2 pass, since the first equals sign alone is looked at. What the name and value mean
        // is judged where the setting is used.
        return equals == std::string::npos || equals == 0 ? std::string("takes NAME=VALUE") : std::string();
    },
    "");

bool MakeOutputDirectory(const std::string& directory) {
    std::error_code error;
    // Creates missing parent folders as well. A folder that exists already is no error, so
    // repeated runs into the same place succeed.
    std::filesystem::create_directories(os::PathFromUtf8(directory), error);
    if (!error) return true;
    PrintError("cannot create '" + directory + "': " + error.message());
    return false;
}

// The result says whether the command may still succeed, not whether a plot exists: a skipped plot
// returns true and leaves its reason in `note`. File names are added to `written` for a finished
// plot alone, so the closing report doesn't list files that were not made.
bool DrawPlot(const PlotLayout& layout, std::vector<std::string>& written, std::string& note) {
    std::string message;
    switch (RenderPlot(layout, message)) {
        case PlotOutcome::Written:
            written.push_back(layout.png);
            written.push_back(layout.svg);
            return true;
        case PlotOutcome::Skipped: note = message; return true;
        case PlotOutcome::Failed: note = message; return false;
    }
    // Reached if the outcome is none of the three values above; it then counts as a failure.
    return false;
}

namespace {

// One text per file, whatever the path that names it: absolute, normal, its links resolved.
std::string PathKey(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code failed;
    fs::path p = fs::absolute(os::PathFromUtf8(path), failed);
    // Without an absolute form the path is used as given, so a key still comes out.
    if (failed) p = os::PathFromUtf8(path);
    // A link is followed also where it leads to nothing yet (writing through it creates that).
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p, failed)); ++hops) {
        // A relative target counts from the folder that holds the link: /a/b/link pointing to ../x
        // gives /a/b/../x, which is normalised at the end. The limit of 40 hops ends a ring of
        // links.
        const fs::path target = fs::read_symlink(p, failed);
        if (failed) break;
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    // Resolves the part of the path that exists and keeps the rest, which suits outputs not yet
    // written. If that fails, the path reached so far is normalised as text.
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(p, failed);
    return os::PathToUtf8((failed ? p : resolved).lexically_normal());
}

}  // namespace

// Meant to run before anything is written, since it protects files by refusing. Inputs are not
// compared with each other, because reading one file twice does no harm.
bool DistinctFiles(const std::vector<NamedFile>& outputs, const std::vector<NamedFile>& inputs) {
    std::vector<std::string> keys;
    for (const NamedFile& f : outputs) keys.push_back(PathKey(f.path));
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        // Comparing with earlier outputs alone visits each pair once, and the message names the
        // two in the order given.
        for (std::size_t j = 0; j < i; ++j) {
            if (keys[i] != keys[j]) continue;
            PrintError(outputs[j].what + " and " + outputs[i].what + " are both '" + outputs[i].path +
                       "': give each output a file of its own");
            return false;
        }
        for (const NamedFile& input : inputs) {
            if (keys[i] != PathKey(input.path)) continue;
            PrintError(outputs[i].what + " '" + outputs[i].path + "' is " + input.what +
                       ": an output must not replace what the command reads");
            return false;
        }
    }
    return true;
}

void PrintWrittenFiles(const std::vector<std::string>& written, const std::string& plot_note) {
    for (const std::string& file : written) std::printf("  wrote %s\n", file.c_str());
    if (!plot_note.empty()) std::printf("  %s\n", plot_note.c_str());
}

// Joined as paths, so the separator comes out right whether or not the folder ends in one. The
// result has no extension; the caller appends .csv, .png and so on.
std::string OutputBase(const OutputOptions& options) {
    return os::PathToUtf8(os::PathFromUtf8(options.out_dir) / os::PathFromUtf8(options.stem));
}

// --- options that take numbers ---

namespace {

// The option values read with a lone letter, as PrintLetterReadings shows them.
std::vector<std::string>& LetterReadings() {
    // A local static is built on first use, so the option transforms can add to it whatever the
    // order in which other globals are set up.
    static std::vector<std::string> readings;
    return readings;
}

// "in s: 0.5, 2ms, 10us": the unit and examples, for an option's description.
std::string UnitPhrase(UnitKind kind) {
    switch (kind) {
        case UnitKind::Time: return "in s: 0.5, 2ms, 10us";
        case UnitKind::Frequency: return "in Hz: 50, 2kHz";
        case UnitKind::Length: return "in m: 0.002, 2mm, 5um";
        case UnitKind::Velocity: return "in m/s: 0.5, 10mm/s";
        case UnitKind::Force: return "in N: 20, 5kN";
        case UnitKind::Mass: return "in kg: 2, 500g";
        case UnitKind::Plain: break;
    }
    return "";
}

// Appends to what is there, so this should be called once per option.
void AddToDescription(CLI::Option* option, const std::string& phrase) {
    option->description(option->get_description() + " [" + phrase + "]");
}

// The text CLI11 converts to a double without a second rounding (it reads through long
// double): the value's exact hexadecimal form.
std::string ExactText(double value) {
    char text[40] = {};
    std::size_t at = 0;
    // The sign must stand before 0x, and std::to_chars writes no such prefix, so sign and prefix
    // go in by hand and the magnitude follows: -0.5 becomes -0x1p-1. Testing signbit rather than a
    // comparison with 0 keeps the sign of a negative zero.
    if (std::signbit(value)) text[at++] = '-';
    text[at++] = '0';
    text[at++] = 'x';
    // The longest finite double needs 21 characters in this form, such as 1.fffffffffffffp-1022.
    // With sign and prefix that makes 24, well within the buffer.
    const std::to_chars_result written =
        std::to_chars(text + at, text + sizeof text - 1, std::fabs(value), std::chars_format::hex);
    return std::string(text, written.ptr);
}

// Reads a quantity and checks what is allowed; "" or the refusal.
std::string ReadAllowed(const std::string& text, UnitKind kind, Allowed allowed, QuantityText& read) {
    read = ReadQuantity(text, kind);
    if (!read.ok) return read.error;
    // Written as a negated comparison so that NaN is refused too. Allowed::Finite gets no test of
    // its own here.
    if (allowed == Allowed::Positive && !(read.value > 0.0)) {
        return "'" + text + "' must be above 0 (" + KindName(kind) + (kind == UnitKind::Plain ? "" : " in ") +
               UnitName(kind) + ")";
    }
    if (allowed == Allowed::NonNegative && !(read.value >= 0.0)) {
        return "'" + text + "' must be 0 or more (" + KindName(kind) + (kind == UnitKind::Plain ? "" : " in ") +
               UnitName(kind) + ")";
    }
    return {};
}

std::string Unit(UnitKind kind) { return kind == UnitKind::Plain ? std::string() : " " + std::string(UnitName(kind)); }

// `value` is the text already formatted for the reader. UnitKind::Plain adds no unit, which suits
// callers whose text carries one already.
void NoteLetterReading(const CLI::Option* option, const std::string& text, const std::string& value, UnitKind kind) {
    LetterReadings().push_back(option->get_name() + " " + text + " reads as " + value + Unit(kind));
}

std::string WholeWords(unsigned long long least, unsigned long long most) {
    // A limit of kAnyCount or above stands for no upper limit, so it isn't shown as a number.
    if (most >= kAnyCount) return "a whole number of at least " + std::to_string(least);
    return "a whole number from " + std::to_string(least) + " to " + std::to_string(most);
}

// A whole number from `least` to `most`; false with the words of the refusal. Digits alone
// are read exactly; a number with an exponent or a letter through its value.
bool ReadWhole(const std::string& text, unsigned long long least, unsigned long long most, unsigned long long& n) {
    std::string digits;
    for (char c : text) {
        if (c != ' ') digits += c;
    }
    // std::from_chars accepts no plus sign, so one is dropped. Spaces were removed above, which
    // makes "1 000" read as 1000.
    if (!digits.empty() && digits[0] == '+') digits.erase(0, 1);
    const bool plain = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
    if (plain) {
        const std::from_chars_result read = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        // A number too large for the type sets an error code instead of wrapping round, and so is
        // refused. `n` may have been written even when the result is false.
        return read.ec == std::errc() && n >= least && n <= most;
    }
    // Takes texts such as 2k, which gives 2000, or 1e3. A fraction such as 2.5 differs from its
    // floor and is refused.
    const QuantityText read = ReadQuantity(text, UnitKind::Plain);
    // Up to 2^53 every whole double is exact, so the cast below is too.
    if (!read.ok || read.value != std::floor(read.value) || !(read.value >= static_cast<double>(least)) ||
        !(read.value <= static_cast<double>(most)) || !(read.value <= 9007199254740992.0)) {
        return false;
    }
    // The limit of 2^53 also keeps the cast defined: `most` may round up when turned into a
    // double, so comparing with it alone could let a value through that the integer can't hold.
    n = static_cast<unsigned long long>(read.value);
    return true;
}

}  // namespace

// The check sees the text as typed, so refusals quote the user's words, and the note is taken
// before `text` is overwritten. The rewritten text is what CLI11 converts into the bound variable.
CLI::Option* TakesQuantity(CLI::Option* option, UnitKind kind, Allowed allowed) {
    option->transform(CLI::Validator(
        [option, kind, allowed](std::string& text) {
            QuantityText read;
            std::string error = ReadAllowed(text, kind, allowed, read);
            if (!error.empty()) return error;
            if (read.lone_letter) NoteLetterReading(option, text, ShortNumberText(read.value), kind);
            text = ExactText(read.value);
            return std::string();
        },
        ""));
    if (kind != UnitKind::Plain) AddToDescription(option, UnitPhrase(kind));
    return option;
}

// `unit_given` is captured by reference and filled during parsing, so it must outlive that;
// `kinds` is copied.
CLI::Option* TakesQuantityOfEither(CLI::Option* option, const std::vector<UnitKind>& kinds, std::string& unit_given) {
    option->transform(CLI::Validator(
        [option, kinds, &unit_given](std::string& text) {
            std::string units;
            for (const UnitKind kind : kinds) units += (units.empty() ? "" : " or ") + std::string(UnitName(kind));
            // The order of `kinds` matters: the first one under which the text reads wins. Once
            // one does, a value of 0 or below is refused without trying the others.
            for (const UnitKind kind : kinds) {
                const QuantityText read = ReadQuantity(text, kind);
                if (!read.ok) continue;
                if (!(read.value > 0.0)) return "'" + text + "' must be above 0 (in " + units + ")";
                if (read.lone_letter) NoteLetterReading(option, text, ShortNumberText(read.value), UnitKind::Plain);
                unit_given = read.unit;
                text = ExactText(read.value);
                return std::string();
            }
            return "'" + text + "' is no number in " + units + " (20, 5k, 5kN, 10mm/s)";
        },
        ""));
    return option;
}

// Rewriting to digits lets the option's own integer conversion accept 2k as 2000.
CLI::Option* TakesWholeNumber(CLI::Option* option, unsigned long long least, unsigned long long most) {
    option->transform(CLI::Validator(
        [least, most](std::string& text) {
            unsigned long long n = 0;
            if (!ReadWhole(text, least, most, n)) return "must be " + WholeWords(least, most) + ", not '" + text + "'";
            text = std::to_string(n);
            return std::string();
        },
        ""));
    return option;
}

namespace {

// Reads each of `parts` as a quantity: their values' texts (shortest, for the option's own
// parser) into `values`, and whether one had a lone letter; "" or the refusal.
std::string ReadParts(const std::vector<std::string>& parts, UnitKind kind, Allowed allowed, char separator,
                      std::vector<std::string>& values, std::string& shown, bool& lone) {
    for (const std::string& part : parts) {
        // The three outputs are added to, so callers pass them empty. A refusal leaves those of
        // the earlier parts in place, and callers drop them.
        QuantityText read;
        const std::string error = ReadAllowed(part, kind, allowed, read);
        if (!error.empty()) return error;
        values.push_back(NumberText(read.value));
        shown += (shown.empty() ? "" : std::string(1, separator)) + ShortNumberText(read.value);
        lone = lone || read.lone_letter;
    }
    return {};
}

std::string Join(const std::vector<std::string>& parts, char separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) text += (i > 0 ? std::string(1, separator) : "") + parts[i];
    return text;
}

}  // namespace

CLI::Option* TakesPointRange(CLI::Option* option, UnitKind kind, bool positive) {
    option->transform(CLI::Validator(
        [option, kind, positive](std::string& text) {
            std::vector<std::string> parts = SplitAt(text, ':');
            // With 0.1m:10m:5:log the fourth part must be exactly log; another word, or a fifth
            // part, leads to the refusal below.
            const bool log = parts.size() == 4 && parts[3] == "log";
            if (parts.size() != 3 && !log) {
                return "takes MIN:MAX:N or MIN:MAX:N:log, not '" + text + "'";
            }
            std::vector<std::string> values;
            std::string shown;
            bool lone = false;
            // The sign of the bounds is not judged here; ParseRange does that below with
            // `positive`.
            const std::string error = ReadParts({parts[0], parts[1]}, kind, Allowed::Finite, ':', values, shown, lone);
            if (!error.empty()) return error;
            unsigned long long count = 0;
            if (!ReadWhole(parts[2], 0, 100000000ULL, count)) {
                return "N, the number of points, must be a whole number, not '" + parts[2] + "'";
            }
            values.push_back(std::to_string(count));
            if (log) values.push_back("log");
            const std::string rewritten = Join(values, ':');
            frequency::PointRange range;
            std::string refusal;
            // A trial run: `range` is dropped and the command parses the rewritten text again
            // later. Checking here makes a bad range a usage error during parsing.
            if (!frequency::ParseRange(rewritten, positive, range, refusal)) {
                // ParseRange saw the SI text and quotes that, so the quotation is exchanged for
                // what the user typed. The 2 added to the length covers the quote marks.
                const std::size_t quoted = refusal.find("'" + rewritten + "'");
                if (quoted != std::string::npos) refusal.replace(quoted, rewritten.size() + 2, "'" + text + "'");
                return refusal;
            }
            if (lone)
                NoteLetterReading(option, text, shown + Unit(kind) + ", " + values[2] + " points", UnitKind::Plain);
            text = rewritten;
            return std::string();
        },
        ""));
    AddToDescription(option, UnitPhrase(kind));
    return option;
}

CLI::Option* TakesSpan(CLI::Option* option, UnitKind kind) {
    option->transform(CLI::Validator(
        [option, kind](std::string& text) {
            const std::vector<std::string> parts = SplitAt(text, ':');
            if (parts.size() != 2) return "takes MIN:MAX, not '" + text + "'";
            std::vector<std::string> values;
            std::string shown;
            bool lone = false;
            const std::string error = ReadParts(parts, kind, Allowed::Finite, ':', values, shown, lone);
            if (!error.empty()) return error;
            // Reads back the very texts that are handed on, so the check applies to the values the
            // option will get.
            const double low = std::strtod(values[0].c_str(), nullptr);
            const double high = std::strtod(values[1].c_str(), nullptr);
            // The width is tested too because two finite ends can be too far apart: -1e308:1e308
            // has a width that overflows to infinity. Equal ends are refused.
            if (!(low < high) || !std::isfinite(high - low)) {
                return "'" + text + "' is no span: MIN must be below MAX, with a finite width";
            }
            if (lone) NoteLetterReading(option, text, shown, kind);
            text = Join(values, ':');
            return std::string();
        },
        ""));
    AddToDescription(option, UnitPhrase(kind));
    return option;
}

CLI::Option* TakesOneOrTwo(CLI::Option* option, UnitKind kind) {
    option->transform(CLI::Validator(
        [option, kind](std::string& text) {
            const std::vector<std::string> parts = SplitAt(text, ',');
            // One value stays one; what a missing second value means is left to the command.
            if (parts.size() > 2) return "takes one value or two separated by a comma, not '" + text + "'";
            std::vector<std::string> values;
            std::string shown;
            bool lone = false;
            const std::string error = ReadParts(parts, kind, Allowed::Positive, ',', values, shown, lone);
            if (!error.empty()) return error;
            if (lone) NoteLetterReading(option, text, shown, kind);
            text = Join(values, ',');
            return std::string();
        },
        ""));
    AddToDescription(option, UnitPhrase(kind));
    return option;
}

CLI::Option* TakesTimeOrWord(CLI::Option* option, const std::vector<std::string>& words, const std::string& refusal) {
    option->transform(CLI::Validator(
        [option, words, refusal](std::string& text) {
            // Words are compared exactly, case included, and before the text is tried as a time,
            // so a word wins over a reading as a number. It passes on unchanged.
            for (const std::string& word : words) {
                if (text == word) return std::string();
            }
            QuantityText read;
            const std::string error = ReadAllowed(text, UnitKind::Time, Allowed::Positive, read);
            // The caller's `refusal` can name the accepted words, and the reason from the number
            // reader follows it.
            if (!error.empty()) return refusal + ": " + error;
            if (read.lone_letter) NoteLetterReading(option, text, ShortNumberText(read.value), UnitKind::Time);
            text = NumberText(read.value);
            return std::string();
        },
        ""));
    AddToDescription(option, "a time " + UnitPhrase(UnitKind::Time));
    return option;
}

void AddNumbersNote(CLI::App& command, bool settings) {
    // Given as a callback, with `settings` copied into it because it runs after this function has
    // returned.
    command.footer([settings] {
        return std::string(
                   "Numbers: 2.5, -0.3, 1e-3, or a letter after the digits as in parameter lists: k 1e3, m 1e-3, u "
                   "1e-6, n 1e-9, p 1e-12\n(either case; a lone m or M is milli, also for a length: 0.3m is 0.3 mm, "
                   "and the value read is shown in SI units).\nThe option's unit may follow a lower-case letter: 2ms, "
                   "10us, 2kHz, 0.3mm, 10mm/s, 5kN, 500g; N alone is the newton (5N).\nA unit of another kind is "
                   "refused (3N for a time).\n") +
               (settings ? "The values of --set and --vary are read as the element reads a list's items: the letters "
                           "above, N among them (nano), and no unit.\n"
                         : "");
    });
}

// Readings come out in the order in which the options were parsed. The list isn't emptied, so a
// second call would print them again.
void PrintLetterReadings() {
    for (const std::string& reading : LetterReadings()) PrintError(reading);
}

}  // namespace tevrak_host::commands
