// What the benchmarks and the instruction-count driver share: the plug-in loaded once,
// one instance with its four blocks in the platform's movable memory, the benchmark's
// parameter lists, and the two floors every configuration is divided by:
//   - StampingFloor: lock the four blocks, read the array offsets, six values and two
//     derivatives, write eight coefficients and six right-hand-side values, unlock; what
//     any element of this shape must do per evaluation;
//   - LawMathFloor: the pow, sinh, sqrt, log and exp calls that one all-laws evaluation
//     makes, on the same arguments, read at run time so that none is folded away.
#ifndef TEVRAK_BENCH_BENCH_SUPPORT_H
#define TEVRAK_BENCH_BENCH_SUPPORT_H

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host_blocks.h"
#include "loader/plugin_loader.h"
#include "movable_memory.h"

namespace tevrak_bench {

// Node block: values, derivatives, rhs; matrix block: columns, rows, coefficients, flags.
inline constexpr uint16_t kValueOffset = 8;
inline constexpr uint16_t kDerivativeOffset = 64;
inline constexpr uint16_t kRhsOffset = 120;
inline constexpr std::size_t kNodeSize = 176;
inline constexpr uint16_t kColumnOffset = 0;
inline constexpr uint16_t kRowOffset = 64;
inline constexpr uint16_t kCoefficientOffset = 128;
inline constexpr uint16_t kFlagOffset = 256;
inline constexpr std::size_t kMatrixSize = 272;

inline const tevrak_host::PluginExports& Plugin() {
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

inline void TEVRAK_CALL OnMessage(int32_t, char*) {}

// References resolve to (1, 2); a quantity's value is 0.5, a characteristic 1000 * x.
inline int32_t TEVRAK_CALL OnService(int32_t code, char* text, void* request, void* reply) {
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

// The benchmark's callbacks, again: a host session of the reference host replaces them.
inline void UseBenchCallbacks() {
    uint16_t info[TEVRAK_MODEL_INFO_WORDS];
    Plugin().udm_init(&OnMessage, &OnService, info);
}

// Writes one value into a block, locked for the write.
template <class T>
void Put(TevrakHandle handle, std::size_t offset, T value) {
    unsigned char* base = static_cast<unsigned char*>(GlobalLock(handle));
    tevrak_blocks::StoreAt(base, offset, value);
    GlobalUnlock(handle);
}

// One instance with its four blocks.
struct BenchInstance {
    TevrakHandle instance = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, TEVRAK_INSTANCE_SIZE);
    TevrakHandle exchange = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, TEVRAK_EXCHANGE_BLOCK_SIZE);
    TevrakHandle node = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kNodeSize);
    TevrakHandle matrix = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kMatrixSize);
    // time 1 ms, step = hmin = 0.1 ms: no step is ever refused, every evaluation stamps.
    double call[TEVRAK_CALL_RECORD_DOUBLES] = {0.0, 0.001, 1e-4, 1.0, 1.0, 1e-4};
    double reply[TEVRAK_REPLY_RECORD_DOUBLES] = {0.0, 0.0};

    BenchInstance() {
        unsigned char* bytes = static_cast<unsigned char*>(GlobalLock(exchange));
        tevrak_blocks::WriteExchangeLayout(bytes, {node, kValueOffset, kDerivativeOffset, kRhsOffset, matrix,
                                                   kColumnOffset, kRowOffset, kCoefficientOffset, kFlagOffset});
        GlobalUnlock(exchange);
        UseBenchCallbacks();
    }
    ~BenchInstance() {
        GlobalFree(instance);
        GlobalFree(exchange);
        GlobalFree(node);
        GlobalFree(matrix);
    }
    BenchInstance(const BenchInstance&) = delete;
    BenchInstance& operator=(const BenchInstance&) = delete;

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
    // V1 = 0.3, V2 = 0.1 (DV = 0.2), DS as given; one evaluation and its acceptance.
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

inline const char* const kLinearList = "1000,5";
// Backlash and second step, polynomial, progressive and degressive rigidity and friction,
// the position-dependent viscous coefficient and both blends; DS = 0.015 lies above the
// backlash range and inside the second-step range, so every rigidity law is evaluated.
inline const char* const kAllLawsList =
    "1000,5,100,2.5,10,1.5,3,2,50,0.5,20,0.5,0.01,-0.01,200,8,2,1,0.02,-0.02,5000,12,2,1,"
    "0,1,0,1,0,1,0.015";
// Both characteristics and the external force as host references.
inline const char* const kCharacteristicsList =
    "1000,5,,,,,,,,,,,,,,,,,,,,,,,curve_ds,1,curve_dv,1,force,1,0";
inline constexpr double kAllLawsDs = 0.015;
inline constexpr double kLinearDs = 0.001;

// An instance created from `list`, initialised and evaluated once at `ds`; one per list
// for the whole process. The benchmark's callbacks are put back on every request.
inline BenchInstance& Prepared(const char* list, double ds) {
    static std::map<std::string, BenchInstance*> prepared;
    BenchInstance*& slot = prepared[list];
    if (slot == nullptr) {
        slot = new BenchInstance;
        slot->Create(list);
        slot->Main(UDM_INITIALISE);
        slot->StartEvaluating(ds);
    }
    UseBenchCallbacks();
    return *slot;
}

// One pass of the stamping floor over the blocks of `in`; returns a value that depends on
// what was read, for the caller to keep.
inline double StampingFloor(BenchInstance& in) {
    unsigned char* instance = static_cast<unsigned char*>(GlobalLock(in.instance));
    unsigned char* exchange = static_cast<unsigned char*>(GlobalLock(in.exchange));
    using tevrak_blocks::LoadAt;
    const auto node_handle = LoadAt<uint32_t>(exchange, TEVRAK_XB_NODE_BLOCK);
    const auto matrix_handle = LoadAt<uint32_t>(exchange, TEVRAK_XB_MATRIX_BLOCK);
    // The offsets of the values, derivatives, right-hand side and coefficients.
    const uint16_t offsets[4] = {
        LoadAt<uint16_t>(exchange, TEVRAK_XB_VALUE_OFFSET), LoadAt<uint16_t>(exchange, TEVRAK_XB_DERIVATIVE_OFFSET),
        LoadAt<uint16_t>(exchange, TEVRAK_XB_RHS_OFFSET), LoadAt<uint16_t>(exchange, TEVRAK_XB_COEFFICIENT_OFFSET)};
    unsigned char* node = static_cast<unsigned char*>(GlobalLock(node_handle));
    unsigned char* matrix = static_cast<unsigned char*>(GlobalLock(matrix_handle));
    double values[8];
    std::memcpy(values, node + offsets[0], 6 * sizeof(double));
    std::memcpy(values + 6, node + offsets[1], 2 * sizeof(double));
    const double c = values[4];
    const double a = -in.call[TEVRAK_CALL_DERIVATIVE_COEFF];
    const double coefficients[8] = {c, -c, a, c, -c, -c, c, a};
    constexpr int kStamped[8] = {4, 6, 8, 9, 10, 11, 12, 15};
    for (int k = 0; k < 8; ++k) {
        std::memcpy(matrix + offsets[3] + 8 * kStamped[k], &coefficients[k], sizeof(double));
    }
    const double s = values[0] - values[1] + values[6] - values[7];
    const double rhs[6] = {0.0, s, -s, 0.0, 0.0, 0.0};
    std::memcpy(node + offsets[2], rhs, sizeof rhs);
    const double kept = s + static_cast<double>(instance[0]);
    GlobalUnlock(node_handle);
    GlobalUnlock(matrix_handle);
    GlobalUnlock(in.exchange);
    GlobalUnlock(in.instance);
    return kept;
}

// The arguments of the transcendental calls of one all-laws evaluation (kAllLawsList at
// DS = 0.015, DV = 0.2), in the order the evaluation makes them.
struct LawMathArguments {
    double pol_base = 0.005, cexp = 2.5;          // FSTFPOL: |DS| - DSBKLU, CEXP
    double pgr = 0.25;                            // FSTFPGR: (DS - DSBKLU) * CPGR
    double dgr = 0.1;                             // FSTFDGR: (DS - DSBKLU) * CDGR
    double bkl_cnd = 1.0, bkl_q = 100.0, bkl_exp = 2.0, bkl_x = 0.015;  // KVSCBKL blend
    double stp_cnd = 1.0, stp_q = 50.0, stp_exp = 2.0, stp_x = 0.015;   // KVSCSTP blend
    double kvsc_base = 0.015, kvscexp = 2.0;      // KVSCPOL: |DS|, KVSCEXP
    double kmul_base = 0.2, kexp = 1.5;           // FFRCPOL: |DV|, KEXP
    double kpgr = 0.1;                            // FFRCPGR: DV * KPGR
    double kdgr = 0.1;                            // FFRCDGR: DV * KDGR
};

// asinh as the element forms it: ln(|x| + sqrt(x*x + 1)).
inline double AsinhCalls(double x) { return std::log(std::fabs(x) + std::sqrt(x * x + 1.0)); }

// The blend's calls: sqrt(cnd), pow(q, p), pow(|x|, p), exp.
inline double BlendCalls(double cnd, double q, double p, double x) {
    return std::exp(-std::pow(std::fabs(x), p) * std::pow(q / std::sqrt(cnd), p));
}

// One pass of the law-mathematics floor: 7 pow, 2 sinh, 4 sqrt, 2 log, 2 exp.
inline double LawMathFloor(const volatile LawMathArguments& a) {
    double r = std::pow(a.pol_base, a.cexp);
    r += std::sinh(a.pgr);
    r += AsinhCalls(a.dgr);
    r += BlendCalls(a.bkl_cnd, a.bkl_q, a.bkl_exp, a.bkl_x);
    r += BlendCalls(a.stp_cnd, a.stp_q, a.stp_exp, a.stp_x);
    r += std::pow(a.kvsc_base, a.kvscexp);
    r += std::pow(a.kmul_base, a.kexp);
    r += std::sinh(a.kpgr);
    r += AsinhCalls(a.kdgr);
    return r;
}

}  // namespace tevrak_bench

#endif
