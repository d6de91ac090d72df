// Per-call cost of the plug-in as a host meets it: every call goes through the exports of
// the built library, with the platform's movable memory locked and unlocked as a host's
// would be. Two floors to divide by:
//   - StampingFloor: lock the four blocks, read six values and two derivatives, write
//     eight coefficients and six right-hand-side values, unlock;
//   - LawMathFloor: the sinh, log, sqrt, exp and pow calls of the all-laws configuration
//     on the same arguments.
// After the run each configuration's ratio to its floor is printed.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "movable_memory.h"
#include "plugin_loader.h"

namespace {

// Node block: values, derivatives, rhs; matrix block: columns, rows, coefficients, flags.
constexpr uint16_t kValueOffset = 8;
constexpr uint16_t kDerivativeOffset = 64;
constexpr uint16_t kRhsOffset = 120;
constexpr std::size_t kNodeSize = 176;
constexpr uint16_t kColumnOffset = 0;
constexpr uint16_t kRowOffset = 64;
constexpr uint16_t kCoefficientOffset = 128;
constexpr uint16_t kFlagOffset = 256;
constexpr std::size_t kMatrixSize = 272;

const tevrak_host::PluginExports& Plugin() {
    static tevrak_host::LoadedPlugin plugin;
    static bool loaded = false;
    if (!loaded) {
        std::string error;
        if (!plugin.Load(TEVRAK_PLUGIN_PATH, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
        loaded = true;
    }
    return plugin.exports();
}

void TEVRAK_CALL OnMessage(int32_t, char*) {}

// References resolve to (1, 2); a quantity's value is 0.5, a characteristic 1000 * x.
int32_t TEVRAK_CALL OnService(int32_t code, char* text, void* request, void* reply) {
    double* out = static_cast<double*>(reply);
    switch (code) {
        case SVC_RESOLVE: out[0] = 1.0; out[1] = 2.0; return 0;
        case SVC_VALUE: out[0] = 0.5; out[1] = 0.0; return 0;
        case SVC_CHARACTERISTIC: {
            double in[3];
            std::memcpy(in, request, sizeof in);
            out[0] = 1000.0 * in[2];
            out[1] = 0.0;
            return 0;
        }
        case SVC_QUERY: std::snprintf(text, TEVRAK_INSTANCE_NAME_SIZE, "BENCH"); return 0;
        default: return 1;
    }
}

template <class T>
void Put(TevrakHandle handle, std::size_t offset, T value) {
    unsigned char* base = static_cast<unsigned char*>(GlobalLock(handle));
    std::memcpy(base + offset, &value, sizeof value);
    GlobalUnlock(handle);
}

// One instance with its four blocks.
struct BenchInstance {
    TevrakHandle instance = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, TEVRAK_INSTANCE_SIZE);
    TevrakHandle exchange = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, TEVRAK_EXCHANGE_BLOCK_SIZE);
    TevrakHandle node = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kNodeSize);
    TevrakHandle matrix = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kMatrixSize);
    double call[TEVRAK_CALL_RECORD_DOUBLES] = {0.0, 0.001, 1e-4, 1.0, 1.0, 1e-4};
    double reply[TEVRAK_REPLY_RECORD_DOUBLES] = {0.0, 0.0};

    BenchInstance() {
        Put<uint32_t>(exchange, TEVRAK_XB_NODE_BLOCK, node);
        Put<uint16_t>(exchange, TEVRAK_XB_VALUE_OFFSET, kValueOffset);
        Put<uint16_t>(exchange, TEVRAK_XB_DERIVATIVE_OFFSET, kDerivativeOffset);
        Put<uint16_t>(exchange, TEVRAK_XB_RHS_OFFSET, kRhsOffset);
        Put<uint32_t>(exchange, TEVRAK_XB_MATRIX_BLOCK, matrix);
        Put<uint16_t>(exchange, TEVRAK_XB_COLUMN_OFFSET, kColumnOffset);
        Put<uint16_t>(exchange, TEVRAK_XB_ROW_OFFSET, kRowOffset);
        Put<uint16_t>(exchange, TEVRAK_XB_COEFFICIENT_OFFSET, kCoefficientOffset);
        Put<uint16_t>(exchange, TEVRAK_XB_FLAG_OFFSET, kFlagOffset);
        uint16_t info[TEVRAK_MODEL_INFO_WORDS];
        Plugin().udm_init(&OnMessage, &OnService, info);
    }
    ~BenchInstance() {
        GlobalFree(instance);
        GlobalFree(exchange);
        GlobalFree(node);
        GlobalFree(matrix);
    }
    int32_t Main(int32_t action, char* text = nullptr) {
        return Plugin().udm_main(action, text, call, reply, instance, exchange);
    }
    void Create(const std::string& list) {
        std::vector<char> text(list.begin(), list.end());
        text.push_back('\0');
        Main(UDM_CREATE, text.data());
    }
    void SetValue(int variable, double v) { Put<double>(node, kValueOffset + 8u * variable, v); }
    void SetDerivative(int variable, double v) { Put<double>(node, kDerivativeOffset + 8u * variable, v); }
    // Every evaluation runs to the stamping: step == hmin, so no step is ever refused.
    void StartEvaluating(double ds) {
        SetValue(0, 0.3);
        SetValue(1, 0.1);
        SetValue(2, 0.3);
        SetValue(3, 1.0);
        SetValue(4, ds);
        SetDerivative(0, 2.0);
        SetDerivative(1, 1.0);
        Main(UDM_EVALUATE);
        Main(UDM_ACCEPT_STEP);
    }
};

const char* kLinearList = "1000,5";
// Backlash and second step, polynomial, progressive and degressive rigidity and friction,
// both blends; DS = 0.015 lies above the backlash range and inside the second-step range.
const char* kAllLawsList =
    "1000,5,100,2.5,10,1.5,3,2,50,0.5,20,0.5,0.01,-0.01,200,8,2,1,0.02,-0.02,5000,12,2,1,"
    "0,1,0,1,0,1,0.015";
const char* kCharacteristicsList = "1000,5,,,,,,,,,,,,,,,,,,,,,,,curve_ds,1,curve_dv,1,force,1,0";
constexpr double kAllLawsDs = 0.015;

BenchInstance& Prepared(const char* list, double ds) {
    static std::map<std::string, BenchInstance*> prepared;
    BenchInstance*& slot = prepared[list];
    if (slot == nullptr) {
        slot = new BenchInstance;
        slot->Create(list);
        slot->Main(UDM_INITIALISE);
        slot->StartEvaluating(ds);
    }
    return *slot;
}

void BM_EvaluateLinear(benchmark::State& state) {
    BenchInstance& in = Prepared(kLinearList, 0.001);
    for (auto _ : state) benchmark::DoNotOptimize(in.Main(UDM_EVALUATE));
}
BENCHMARK(BM_EvaluateLinear);

void BM_EvaluateAllLaws(benchmark::State& state) {
    BenchInstance& in = Prepared(kAllLawsList, kAllLawsDs);
    for (auto _ : state) benchmark::DoNotOptimize(in.Main(UDM_EVALUATE));
}
BENCHMARK(BM_EvaluateAllLaws);

void BM_EvaluateCharacteristics(benchmark::State& state) {
    BenchInstance& in = Prepared(kCharacteristicsList, 0.001);
    for (auto _ : state) benchmark::DoNotOptimize(in.Main(UDM_EVALUATE));
}
BENCHMARK(BM_EvaluateCharacteristics);

void BM_AcceptStep(benchmark::State& state) {
    BenchInstance& in = Prepared(kAllLawsList, kAllLawsDs);
    for (auto _ : state) benchmark::DoNotOptimize(in.Main(UDM_ACCEPT_STEP));
}
BENCHMARK(BM_AcceptStep);

void BM_OutputValue(benchmark::State& state) {
    BenchInstance& in = Prepared(kAllLawsList, kAllLawsDs);
    in.call[0] = 8.0;
    for (auto _ : state) benchmark::DoNotOptimize(in.Main(UDM_OUTPUT_VALUE));
}
BENCHMARK(BM_OutputValue);

void OutputIndex(benchmark::State& state, const char* name) {
    BenchInstance& in = Prepared(kAllLawsList, kAllLawsDs);
    char text[16];
    std::snprintf(text, sizeof text, "%s", name);
    for (auto _ : state) benchmark::DoNotOptimize(in.Main(UDM_OUTPUT_INDEX, text));
}
void BM_OutputIndexFirst(benchmark::State& state) { OutputIndex(state, "dDACC"); }
void BM_OutputIndexLast(benchmark::State& state) { OutputIndex(state, "DS0"); }
BENCHMARK(BM_OutputIndexFirst);
BENCHMARK(BM_OutputIndexLast);

void BM_CreateFullList(benchmark::State& state) {
    BenchInstance in;
    const std::string list(kAllLawsList);
    std::vector<char> text(list.size() + 1);
    for (auto _ : state) {
        std::memcpy(text.data(), list.c_str(), list.size() + 1);  // create cuts it at the commas
        benchmark::DoNotOptimize(in.Main(UDM_CREATE, text.data()));
    }
}
BENCHMARK(BM_CreateFullList);

void BM_LifeCycle(benchmark::State& state) {
    BenchInstance in;
    const std::string list(kAllLawsList);
    std::vector<char> text(list.size() + 1);
    for (auto _ : state) {
        std::memcpy(text.data(), list.c_str(), list.size() + 1);
        in.Main(UDM_CREATE, text.data());
        in.Main(UDM_INITIALISE);
        in.SetValue(4, kAllLawsDs);
        in.Main(UDM_EVALUATE);
        in.Main(UDM_ACCEPT_STEP);
        in.call[0] = 8.0;
        in.Main(UDM_OUTPUT_VALUE);
        benchmark::DoNotOptimize(in.Main(UDM_RELEASE));
    }
}
BENCHMARK(BM_LifeCycle);

// The floor of every evaluation: what any element of this shape must do per call.
void BM_StampingFloor(benchmark::State& state) {
    BenchInstance in;
    for (auto _ : state) {
        unsigned char* instance = static_cast<unsigned char*>(GlobalLock(in.instance));
        unsigned char* exchange = static_cast<unsigned char*>(GlobalLock(in.exchange));
        uint32_t node_handle;
        uint32_t matrix_handle;
        std::memcpy(&node_handle, exchange + TEVRAK_XB_NODE_BLOCK, 4);
        std::memcpy(&matrix_handle, exchange + TEVRAK_XB_MATRIX_BLOCK, 4);
        unsigned char* node = static_cast<unsigned char*>(GlobalLock(node_handle));
        unsigned char* matrix = static_cast<unsigned char*>(GlobalLock(matrix_handle));
        double values[8];
        std::memcpy(values, node + kValueOffset, 6 * sizeof(double));
        std::memcpy(values + 6, node + kDerivativeOffset, 2 * sizeof(double));
        benchmark::DoNotOptimize(values);
        const double c = values[4];
        const double coefficients[8] = {c, -c, -1.0, c, -c, -c, c, -1.0};
        constexpr int kStamped[8] = {4, 6, 8, 9, 10, 11, 12, 15};
        for (int k = 0; k < 8; ++k) {
            std::memcpy(matrix + kCoefficientOffset + 8 * kStamped[k], &coefficients[k], sizeof(double));
        }
        const double rhs[6] = {0.0, values[0], -values[0], 0.0, 0.0, 0.0};
        std::memcpy(node + kRhsOffset, rhs, sizeof rhs);
        benchmark::DoNotOptimize(instance);
        benchmark::ClobberMemory();
        GlobalUnlock(node_handle);
        GlobalUnlock(matrix_handle);
        GlobalUnlock(in.exchange);
        GlobalUnlock(in.instance);
    }
}
BENCHMARK(BM_StampingFloor);

// The transcendental calls of one all-laws evaluation, on its arguments.
void BM_LawMathFloor(benchmark::State& state) {
    volatile double in[8] = {0.005, 0.25, 0.1, 0.015, 0.2, 0.5, 2.5, 1.5};
    for (auto _ : state) {
        const double d = in[0], t = in[1], x = in[2], ds = in[3], dv = in[4], p = in[5];
        const double cexp = in[6], kexp = in[7];
        double r = std::pow(d, cexp);                                   // polynomial rigidity
        r += std::sinh(t);                                              // progressive rigidity
        r += std::log(std::fabs(x) + std::sqrt(x * x + 1.0));           // degressive rigidity
        r += std::exp(-std::pow(std::fabs(ds), 2.0) *
                      std::pow(1.0 / (std::sqrt(1.0) * 0.02 * 0.5), 2.0)); // backlash blend
        r += std::exp(-std::pow(std::fabs(ds), 2.0) *
                      std::pow(1.0 / (std::sqrt(1.0) * 0.04 * 0.5), 2.0)); // second-step blend
        r += std::pow(std::fabs(ds), 2.0);                              // position-dependent friction
        r += std::pow(std::fabs(dv), kexp);                             // polynomial friction
        r += std::sinh(dv * p);                                         // progressive friction
        r += std::log(std::fabs(dv * p) + std::sqrt(dv * p * dv * p + 1.0)); // degressive friction
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_LawMathFloor);

// Collects each benchmark's time per iteration for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                ns_[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        const double stamping = Get("BM_StampingFloor");
        const double math = Get("BM_LawMathFloor");
        if (stamping <= 0.0) return;
        std::printf("\nratio to floor (target):\n");
        Ratio("BM_EvaluateLinear", stamping, 1.5);
        Ratio("BM_EvaluateAllLaws", stamping + math, 1.25);
        Ratio("BM_EvaluateCharacteristics", stamping, 0.0);
        Ratio("BM_AcceptStep", stamping, 0.0);
        Ratio("BM_OutputValue", stamping, 0.0);
    }

private:
    double Get(const std::string& name) const {
        const auto it = ns_.find(name);
        return it == ns_.end() ? 0.0 : it->second;
    }
    void Ratio(const char* name, double floor, double target) const {
        const double value = Get(name);
        if (value <= 0.0) return;
        if (target > 0.0) {
            std::printf("  %-28s %6.2f x floor (target %.2f): %s\n", name, value / floor, target,
                        value / floor <= target ? "met" : "MISSED");
        } else {
            std::printf("  %-28s %6.2f x stamping floor\n", name, value / floor);
        }
    }
    std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
