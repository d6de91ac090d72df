// tevrak-trajectory: drives the built plug-in through a fixed script and writes every
// value that crosses the interface, one line per item, so that two builds of the same
// sources (Linux and Windows) can be compared line by line.
//
//   tevrak_trajectory <plug-in library> [output file]      (standard output by default)
//
// The script: the catalogue (all entries as raw bytes), then one instance per scenario,
// each created with its own parameter list, initialised, and stepped by a small host step
// controller through a scripted motion whose position difference crosses the range
// limits; refused steps are repeated with the requested step. Every evaluation writes its
// result code, its reply, the 16 coefficients, the 6 right-hand-side values and all 56
// outputs; every message and every service call is written where it happens.
//
// Line format: "<scenario> <call> <kind> <item> <value>". Doubles are written as their
// 64-bit patterns in hex ("0x3ff0000000000000"), never through a decimal formatter, so
// that the lines do not depend on the C runtime. The host's answers and the motion use
// arithmetic only (no library mathematics), so both builds feed the plug-in the same bits.
//
// Exit code: 0 when the script ran through with every lock released after every call;
// 1 when a lock was left or an action returned an unexpected code; 2 when the plug-in
// could not be loaded.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "instance_blocks.h"
#include "loader/plugin_loader.h"
#include "tevrak/tevrak_functions.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using tevrak_blocks::InstanceBlocks;

constexpr double kReplySentinel = -7777.25;  // reply doubles before each call
constexpr int kParameterCount = 31;
constexpr int kOutputCount = 56;
constexpr int kFirstOutputEntry = 33;

constexpr const char* kParameterNames[kParameterCount] = {
    "C",      "KVSC",    "CMUL",   "CEXP",   "KMUL",    "KEXP",   "KVSCMUL", "KVSCEXP",
    "CPGR",   "KPGR",    "CDGR",   "KDGR",   "DSBKLU",  "DSBKLL", "CBKL",    "KBKL",
    "KBKLEXP", "KBKLCND", "DSSTPU", "DSSTPL", "CSTP",    "KSTP",   "KSTPEXP", "KSTPCND",
    "FSTFCH", "KSTFCH",  "FFRCCH", "KFRCCH", "FEXT",    "KEXT",   "DS0"};

// ---- Output ---------------------------------------------------------------------------

FILE* g_out = nullptr;
std::string g_prefix = "-";  // "<scenario> <call>" of the current line
int g_failures = 0;

std::string Hex(double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    char text[19] = "0x";
    for (int i = 0; i < 16; ++i) {
        text[2 + i] = "0123456789abcdef"[(bits >> (60 - 4 * i)) & 0xFu];
    }
    text[18] = '\0';
    return text;
}

// Bytes outside printable ASCII (and the backslash) as \xNN.
std::string Escaped(const char* text) {
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (*p >= 0x20 && *p < 0x7f && *p != '\\') {
            out += static_cast<char>(*p);
        } else {
            const char digits[] = "0123456789abcdef";
            out += "\\x";
            out += digits[*p >> 4];
            out += digits[*p & 0xFu];
        }
    }
    return out;
}

void Line(const std::string& kind, const std::string& rest) {
    std::fprintf(g_out, "%s %s %s\n", g_prefix.c_str(), kind.c_str(), rest.c_str());
}

void Failure(const std::string& what) {
    ++g_failures;
    Line("FAILURE", what);
}

// ---- The host's model: quantities and characteristics ---------------------------------

double g_host_time = 0.0;  // the time of the call in progress

struct Quantity {
    const char* text;
    double ref_a;  // as the host replies; the plug-in truncates both
    double ref_b;
};
constexpr Quantity kQuantities[] = {
    {"KVSC_SIG", 1.0, 0.0},      {"KF_SIG", 2.0, 0.0},       {"FORCE_SIG", 3.0, 0.0},
    {"GAP_UP", 4.75, -2.5},      {"STEP_UP", 5.0, 0.0},      {"DS_START", 6.0, 0.0},
    {"CMUL_SIG", 7.0, 0.0},      {"SPRING_CURVE", 10.0, 1.0}, {"DAMPER_CURVE", 11.0, 2.0},
};

// Current value of a quantity: arithmetic of the host time only.
double QuantityValue(double ref_a) {
    const double t = g_host_time;
    if (ref_a == 1.0) return 6.0 + 4.0 * t;                 // KVSC_SIG [Ns/m]
    if (ref_a == 2.0) return 1.5 - t;                       // KF_SIG
    if (ref_a == 3.0) return 50.0 * t * (1.0 - t);          // FORCE_SIG [N]
    if (ref_a == 4.0) return 0.002 + 0.001 * t;             // GAP_UP [m]
    if (ref_a == 5.0) return (t >= 0.30 && t < 0.34) ? 0.0015 : 0.006;  // STEP_UP [m]
    if (ref_a == 6.0) return 0.0005;                        // DS_START [m]
    if (ref_a == 7.0) return 1.0e5 + 2.0e5 * t;             // CMUL_SIG [N/m]
    return 0.0;
}

double CharacteristicValue(double ref_a, double x) {
    if (ref_a == 10.0) return 3.0e3 * x + 2.0e6 * x * x * x;             // SPRING_CURVE [N]
    if (ref_a == 11.0) return 2.0 * x + 0.5 * x * (x < 0.0 ? -x : x);    // DAMPER_CURVE [N]
    return 0.0;
}

std::string g_instance_name;  // answer of the name query

void TEVRAK_CALL OnMessage(int32_t severity, char* text) {
    Line("msg", std::to_string(severity) + " " + (text != nullptr ? Escaped(text) : "(null)"));
}

int32_t TEVRAK_CALL OnService(int32_t code, char* text, void* request, void* reply) {
    double req[3] = {0.0, 0.0, 0.0};
    double answer[2] = {0.0, 0.0};
    int32_t result = 0;
    switch (code) {
    case SVC_QUERY: {
        unsigned char bytes[TEVRAK_QUERY_REQUEST_SIZE];
        std::memcpy(bytes, request, sizeof bytes);
        double selector = 0.0;
        std::memcpy(&selector, bytes + TEVRAK_QUERY_SELECTOR_OFFSET, sizeof selector);
        const auto size = reinterpret_cast<uintptr_t>(reply);
        Line("svc", "query " + Hex(selector) + " size " + std::to_string(size));
        const std::size_t length = g_instance_name.size() + 1;
        if (text != nullptr && length <= size) std::memcpy(text, g_instance_name.c_str(), length);
        return 0;
    }
    case SVC_RESOLVE: {
        result = 1;
        for (const Quantity& q : kQuantities) {
            if (text != nullptr && std::strcmp(text, q.text) == 0) {
                answer[0] = q.ref_a;
                answer[1] = q.ref_b;
                result = 0;
            }
        }
        Line("svc", std::string("resolve '") + (text != nullptr ? Escaped(text) : "(null)") +
                        "' " + Hex(answer[0]) + " " + Hex(answer[1]) + " result " +
                        std::to_string(result));
        break;
    }
    case SVC_VALUE:
        std::memcpy(req, request, 2 * sizeof(double));
        answer[0] = QuantityValue(req[0]);
        Line("svc", "value " + Hex(req[0]) + " " + Hex(req[1]) + " " + Hex(answer[0]));
        break;
    case SVC_CHARACTERISTIC:
        std::memcpy(req, request, 3 * sizeof(double));
        answer[0] = CharacteristicValue(req[0], req[2]);
        Line("svc", "characteristic " + Hex(req[0]) + " " + Hex(req[1]) + " " + Hex(req[2]) +
                        " " + Hex(answer[0]));
        break;
    default:
        Line("svc", "unknown " + std::to_string(code));
        return 1;
    }
    std::memcpy(reply, answer, sizeof answer);
    return result;
}

// ---- The scripted motion --------------------------------------------------------------

// A smoothed triangle wave of amplitude `amplitude` and period `period`, plus `jump`
// from `jump_time` on (a jump that no step refinement can resolve).
struct Motion {
    double amplitude = 0.008;  // [m]
    double period = 0.2;       // [s]
    double jump = 0.0075;      // [m]
    double jump_time = 0.17;   // [s]
};

struct NodeState {
    double v1, v2, force, ds, aux, acc1, acc2;
};

NodeState MotionAt(const Motion& m, double t, int iteration) {
    const double u = t / m.period;
    const double f = u - std::floor(u);
    const double tri = f < 0.5 ? 4.0 * f - 1.0 : 3.0 - 4.0 * f;
    const double slope = (f < 0.5 ? 4.0 : -4.0) / m.period;
    const double shape = tri * (1.5 - 0.5 * tri * tri);
    double ds = m.amplitude * shape + (t >= m.jump_time ? m.jump : 0.0);
    const double dv = m.amplitude * (1.5 - 1.5 * tri * tri) * slope;
    if (iteration > 0) ds += 1.0e-7 * ds;  // the solver's next iterate moves a little
    NodeState s{};
    s.v2 = 0.2 + 0.5 * t;
    s.v1 = s.v2 + dv;
    s.force = 1000.0 * ds - 2.0;
    s.ds = ds;
    s.aux = 0.5 * ds;
    s.acc1 = 1.0 + 30.0 * dv;
    s.acc2 = 0.5 - t;
    return s;
}

// ---- The scenarios --------------------------------------------------------------------

struct Scenario {
    const char* name;  // also the instance name the host gives
    std::vector<std::pair<const char*, const char*>> items;  // parameter -> list item
    const char* raw_list;                                    // used instead when not null
    double end_time;                                         // [s]
    int max_evaluations;
};

std::string ParameterList(const Scenario& s) {
    if (s.raw_list != nullptr) return s.raw_list;
    std::string items[kParameterCount];
    int last = -1;
    for (const auto& [name, text] : s.items) {
        for (int k = 0; k < kParameterCount; ++k) {
            if (std::strcmp(kParameterNames[k], name) == 0) {
                items[k] = text;
                if (k > last) last = k;
            }
        }
    }
    std::string list;
    for (int k = 0; k <= last; ++k) list += (k > 0 ? "," : "") + items[k];
    return list;
}

const std::vector<Scenario>& Scenarios() {
    static const std::vector<Scenario> scenarios = {
        {"LINEAR", {{"C", "1k"}, {"KVSC", "5"}, {"FEXT", "3"}, {"KEXT", "-1"}, {"DS0", "1m"}},
         nullptr, 0.5, 400},
        {"BKL_POLY",
         {{"C", "2e4"}, {"KVSC", "10"}, {"CMUL", "5e5"}, {"CEXP", "2.5"}, {"KMUL", "20"},
          {"KEXP", "1.5"}, {"DSBKLU", "2m"}, {"DSBKLL", "-1.5m"}, {"CBKL", "500"},
          {"KBKL", "1"}, {"KBKLEXP", "4"}, {"KBKLCND", "1.5"}, {"DSSTPU", "6m"},
          {"DSSTPL", "-5m"}, {"CSTP", "8e4"}, {"KSTP", "40"}, {"KSTPEXP", "2"},
          {"KSTPCND", "0.8"}},
         nullptr, 0.5, 700},
        {"BKL_PGR_DGR",
         {{"C", "1.5e4"}, {"KVSC", "8"}, {"KVSCMUL", "40"}, {"KVSCEXP", "1.5"},
          {"CPGR", "300"}, {"KPGR", "3"}, {"CDGR", "150"}, {"KDGR", "2"}, {"DSBKLU", "1m"},
          {"DSBKLL", "-1m"}, {"CBKL", "100"}, {"KBKL", "2"}, {"DSSTPU", "4m"},
          {"DSSTPL", "-3m"}, {"CSTP", "6e4"}, {"KSTP", "30"}, {"DS0", "-0.5m"}},
         nullptr, 0.5, 700},
        {"REFERENCES",
         {{"C", "5000"}, {"KVSC", "KVSC_SIG"}, {"CMUL", "CMUL_SIG"}, {"CEXP", "2"},
          {"DSBKLU", "GAP_UP"}, {"DSBKLL", "-2m"}, {"CBKL", "200"}, {"DSSTPU", "STEP_UP"},
          {"DSSTPL", "-4m"}, {"CSTP", "2e4"}, {"FSTFCH", "SPRING_CURVE"}, {"KSTFCH", "0.5"},
          {"FFRCCH", "DAMPER_CURVE"}, {"KFRCCH", "KF_SIG"}, {"FEXT", "FORCE_SIG"},
          {"KEXT", "2"}, {"DS0", "DS_START"}},
         nullptr, 0.5, 700},
        {"LIST_EDGES", {},
         " 2 K,5-,,1e-3 , 0.5k, ,NO_SUCH,1..2,+-1,9.99E307,1e-309,1E308,1 e 2,0001,.005,"
         "3M,4u,5n,2.5E+3,-,+,0,1,2,3,4,5,6,7,8,9,10,11",
         0.05, 60},
    };
    return scenarios;
}

// ---- One instance through the script --------------------------------------------------

class Run {
public:
    Run(const tevrak_host::PluginExports& plugin, const Scenario& scenario)
        : plugin_(plugin), scenario_(scenario) {}

    void Go() {
        g_instance_name = scenario_.name;
        g_host_time = 0.0;
        Create();
        Initialise();
        StepThrough();
        Release();
    }

private:
    void Begin(const char* call) {
        char counter[16];
        std::snprintf(counter, sizeof counter, "%05d", call_number_++);
        g_prefix = std::string(scenario_.name) + " " + counter + call;
    }

    int32_t Main(int32_t action, char* text, const double* call, double* reply) {
        double call_copy[TEVRAK_CALL_RECORD_DOUBLES] = {};
        if (call != nullptr) std::memcpy(call_copy, call, sizeof call_copy);
        const int32_t rc = plugin_.udm_main(action, text, call_copy, reply, blocks_.instance(),
                                            blocks_.exchange());
        if (!blocks_.AllUnlocked()) Failure("a block is still locked after action " +
                                            std::to_string(action));
        return rc;
    }

    void ExpectOk(int32_t rc, const char* what) {
        Line("rc", std::to_string(rc));
        if (rc != UDM_OK) Failure(std::string(what) + " returned " + std::to_string(rc));
    }

    void Create() {
        Begin(":create");
        const std::string list = ParameterList(scenario_);
        std::vector<char> text(list.begin(), list.end());
        text.push_back('\0');
        Line("list", "'" + Escaped(text.data()) + "'");
        ExpectOk(Main(UDM_CREATE, text.data(), nullptr, nullptr), "create");
        Line("list-after", "'" + Escaped(text.data()) + "'");
        for (std::size_t offset : {TEVRAK_XB_INTERNAL_COUNT, TEVRAK_XB_ENTRY_COUNT,
                                   TEVRAK_XB_AUX_COUNT}) {
            Line("count", std::to_string(offset) + " " +
                              std::to_string(blocks_.ExchangeWord(offset)));
        }
        WriteOutputs();
    }

    void Initialise() {
        Begin(":initialise");
        ExpectOk(Main(UDM_INITIALISE, nullptr, nullptr, nullptr), "initialise");
        for (int k = 0; k < TEVRAK_ENTRY_COUNT; ++k) {
            Line("entry", std::to_string(k) + " " + std::to_string(blocks_.Row(k)) + " " +
                              std::to_string(blocks_.Column(k)) + " " +
                              std::to_string(blocks_.Flag(k)) + " " +
                              Hex(blocks_.Coefficient(k)));
        }
        Line("value", "4 " + Hex(blocks_.Value(4)));
        Line("value", "5 " + Hex(blocks_.Value(5)));
        WriteOutputs();
    }

    // Returns true when the plug-in asked for a smaller step; `requested` is that step.
    bool Evaluate(double time, double step, double restart_mark, int iteration,
                  double& requested) {
        Begin(":evaluate");
        g_host_time = time;
        const NodeState s = MotionAt(kMotion, time, iteration);
        blocks_.SetValue(0, s.v1);
        blocks_.SetValue(1, s.v2);
        blocks_.SetValue(2, s.v1);
        blocks_.SetValue(3, s.force);
        blocks_.SetValue(4, s.ds);
        blocks_.SetValue(5, s.aux);
        blocks_.SetDerivative(0, s.acc1);
        blocks_.SetDerivative(1, s.acc2);
        const double call[TEVRAK_CALL_RECORD_DOUBLES] = {0.0,         time, step, 0.5 * step,
                                                         restart_mark, kHmin};
        Line("call", Hex(time) + " " + Hex(step) + " " + Hex(restart_mark));
        double reply[TEVRAK_REPLY_RECORD_DOUBLES] = {kReplySentinel, kReplySentinel};
        ExpectOk(Main(UDM_EVALUATE, nullptr, call, reply), "evaluate");
        Line("reply", "0 " + Hex(reply[0]));
        Line("reply", "1 " + Hex(reply[1]));
        for (int k = 0; k < TEVRAK_ENTRY_COUNT; ++k) {
            Line("coef", std::to_string(k) + " " + Hex(blocks_.Coefficient(k)));
        }
        for (int i = 0; i < TEVRAK_VARIABLE_COUNT; ++i) {
            Line("rhs", std::to_string(i) + " " + Hex(blocks_.Rhs(i)));
        }
        WriteOutputs();
        ++evaluations_;
        if (reply[0] == 1.0) {
            requested = reply[1];
            return true;
        }
        return false;
    }

    void Accept() {
        Begin(":accept");
        ExpectOk(Main(UDM_ACCEPT_STEP, nullptr, nullptr, nullptr), "accept");
    }

    // The host's step control: two iterations per attempt (the first from the committed
    // state), a refused attempt repeated with the requested step, the step doubled after
    // every accepted one up to the largest.
    void StepThrough() {
        double requested = 0.0;
        double t = 0.0;
        double h = kFirstStep;
        if (!Evaluate(0.0, h, 0.0, 0, requested)) Accept();
        while (t < scenario_.end_time && evaluations_ < scenario_.max_evaluations) {
            const double next = t + h;
            bool refused = false;
            for (int iteration = 0; iteration < 2 && !refused; ++iteration) {
                refused = Evaluate(next, h, iteration == 0 ? 0.0 : 1.0, iteration, requested);
            }
            if (refused) {
                if (!(requested > 0.0 && requested < h)) {
                    Failure("requested step " + Hex(requested) + " after " + Hex(h));
                    return;
                }
                h = requested;
                continue;
            }
            Accept();
            t = next;
            h = h * 2.0 < kLargestStep ? h * 2.0 : kLargestStep;
        }
    }

    void Release() {
        Begin(":release");
        ExpectOk(Main(UDM_RELEASE, nullptr, nullptr, nullptr), "release");
    }

    void WriteOutputs() {
        for (int k = 1; k <= kOutputCount; ++k) {
            const double call[TEVRAK_CALL_RECORD_DOUBLES] = {static_cast<double>(k)};
            double reply[TEVRAK_REPLY_RECORD_DOUBLES] = {kReplySentinel, kReplySentinel};
            const int32_t rc = Main(UDM_OUTPUT_VALUE, nullptr, call, reply);
            if (rc != UDM_OK) Failure("output value " + std::to_string(k) + " returned " +
                                      std::to_string(rc));
            const TevrakCatalogueEntry* entry = plugin_.list_node_info(kFirstOutputEntry + k - 1);
            Line("out", std::string(entry != nullptr ? entry->name : "?") + " " + Hex(reply[0]));
        }
    }

    static constexpr Motion kMotion{};
    static constexpr double kFirstStep = 0.004;    // [s]
    static constexpr double kLargestStep = 0.008;  // [s]
    static constexpr double kHmin = 1.0e-4;        // [s]

    const tevrak_host::PluginExports& plugin_;
    const Scenario& scenario_;
    InstanceBlocks blocks_;
    int call_number_ = 0;
    int evaluations_ = 0;
};

void WriteCatalogue(const tevrak_host::PluginExports& plugin) {
    g_prefix = "CATALOGUE 00000";
    for (int32_t index = -1; index <= TEVRAK_CATALOGUE_ENTRY_COUNT; ++index) {
        const TevrakCatalogueEntry* entry = plugin.list_node_info(index);
        if (entry == nullptr) {
            Line("entry", std::to_string(index) + " null");
            continue;
        }
        unsigned char bytes[TEVRAK_CATALOGUE_ENTRY_SIZE];
        std::memcpy(bytes, entry, sizeof bytes);
        std::string hex;
        for (unsigned char b : bytes) {
            hex += "0123456789abcdef"[b >> 4];
            hex += "0123456789abcdef"[b & 0xFu];
        }
        Line("entry", std::to_string(index) + " " + hex);
    }
    Line("options", std::to_string(plugin.model_opt()) + " " +
                        std::to_string(plugin.version_number()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tevrak_trajectory <plug-in library> [output file]\n");
        return 2;
    }
    tevrak_host::LoadedPlugin plugin;
    std::string error;
    if (!plugin.Load(argv[1], error)) {
        std::fprintf(stderr, "tevrak_trajectory: %s\n", error.c_str());
        return 2;
    }
    g_out = argc > 2 ? std::fopen(argv[2], "wb") : stdout;
    if (g_out == nullptr) {
        std::fprintf(stderr, "tevrak_trajectory: cannot write %s\n", argv[2]);
        return 2;
    }
#if defined(_WIN32)
    if (g_out == stdout) _setmode(_fileno(stdout), _O_BINARY);
#endif
    uint16_t model_info[TEVRAK_MODEL_INFO_WORDS] = {};
    g_prefix = "INIT 00000";
    Line("init", std::to_string(plugin.exports().udm_init(&OnMessage, &OnService, model_info)) +
                     " " + std::to_string(model_info[0]) + " " + std::to_string(model_info[1]) +
                     " " + std::to_string(model_info[2]));
    WriteCatalogue(plugin.exports());
    for (const Scenario& scenario : Scenarios()) Run(plugin.exports(), scenario).Go();
    g_prefix = "END 00000";
    Line("failures", std::to_string(g_failures));
    if (g_out != stdout) std::fclose(g_out);
    return g_failures == 0 ? 0 : 1;
}
