// The benchmark's calls, each run a fixed number of times, for counting instructions
// under callgrind (bench/callgrind.sh): instructions are repeatable where wall time on a
// shared machine is not. Each case is warmed up with collection off, then run kCalls
// times with collection on, and its counts are dumped under the case's name, so every
// dump holds exactly kCalls calls of one case (and the loop around them).
//
//   valgrind --tool=callgrind --collect-atstart=no ./tevrak_bench_calls [case...]
//   valgrind --tool=callgrind ./tevrak_bench_calls --profile <case>   (where it goes)
//
// Without valgrind the program only runs the calls.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_TOGGLE_COLLECT
#define CALLGRIND_DUMP_STATS_AT(name) ((void)(name))
#endif

namespace {

using namespace tevrak_bench;

constexpr int kWarmUp = 200;
constexpr int kCalls = 10000;

volatile double g_sink = 0.0;

struct Case {
    const char* name;
    void (*run)();  // one call
};

BenchInstance& Linear() {
    static BenchInstance& in = Prepared(kLinearList, kLinearDs);
    return in;
}
BenchInstance& AllLaws() {
    static BenchInstance& in = Prepared(kAllLawsList, kAllLawsDs);
    return in;
}
BenchInstance& Characteristics() {
    static BenchInstance& in = Prepared(kCharacteristicsList, kLinearDs);
    return in;
}

void EvaluateLinear() { g_sink = Linear().Main(UDM_EVALUATE); }
void EvaluateAllLaws() { g_sink = AllLaws().Main(UDM_EVALUATE); }
void EvaluateCharacteristics() { g_sink = Characteristics().Main(UDM_EVALUATE); }
void AcceptStep() { g_sink = AllLaws().Main(UDM_ACCEPT_STEP); }

void OutputValue() {
    BenchInstance& in = AllLaws();
    in.call[0] = 8.0;
    g_sink = in.Main(UDM_OUTPUT_VALUE);
}

void OutputIndexFirst() {
    static char text[] = "dDACC";
    g_sink = AllLaws().Main(UDM_OUTPUT_INDEX, text);
}
void OutputIndexLast() {
    static char text[] = "DS0";
    g_sink = AllLaws().Main(UDM_OUTPUT_INDEX, text);
}

BenchInstance& Spare() {
    static BenchInstance in;
    return in;
}

// A fresh copy of the full list (create cuts it at the commas).
char* FullList() {
    static char text[256];
    std::memcpy(text, kAllLawsList, std::strlen(kAllLawsList) + 1);
    return text;
}

void CreateFullList() { g_sink = Spare().Main(UDM_CREATE, FullList()); }

void LifeCycle() {
    BenchInstance& in = Spare();
    in.Main(UDM_CREATE, FullList());
    in.Main(UDM_INITIALISE);
    in.SetValue(4, kAllLawsDs);
    in.Main(UDM_EVALUATE);
    in.Main(UDM_ACCEPT_STEP);
    in.call[0] = 8.0;
    in.Main(UDM_OUTPUT_VALUE);
    g_sink = in.Main(UDM_RELEASE);
}

void StampingFloorCase() {
    static BenchInstance in;
    g_sink = StampingFloor(in);
}

void LawMathFloorCase() {
    static volatile LawMathArguments arguments;
    g_sink = LawMathFloor(arguments);
}

// An empty call: the cost of the loop and the indirect call around every case.
void Nothing() { g_sink = 0.0; }

constexpr Case kCases[] = {
    {"loop", &Nothing},
    {"stamping_floor", &StampingFloorCase},
    {"law_math_floor", &LawMathFloorCase},
    {"evaluate_linear", &EvaluateLinear},
    {"evaluate_all_laws", &EvaluateAllLaws},
    {"evaluate_characteristics", &EvaluateCharacteristics},
    {"accept_step", &AcceptStep},
    {"output_value", &OutputValue},
    {"output_index_first", &OutputIndexFirst},
    {"output_index_last", &OutputIndexLast},
    {"create_full_list", &CreateFullList},
    {"life_cycle", &LifeCycle},
};

// With `dumps` the case's calls are counted alone and dumped under its name; without,
// they are run plainly, for a whole-program profile (callgrind_annotate) of one case.
void RunCase(const Case& c, bool dumps) {
    for (int i = 0; i < kWarmUp; ++i) c.run();
    if (dumps) {
        CALLGRIND_ZERO_STATS;
        CALLGRIND_TOGGLE_COLLECT;
    }
    for (int i = 0; i < kCalls; ++i) c.run();
    if (dumps) {
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS_AT(c.name);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> wanted;
    bool dumps = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--profile") == 0) {
            dumps = false;
        } else {
            wanted.emplace_back(argv[i]);
        }
    }
    std::printf("calls per case: %d\n", kCalls);
    for (const Case& c : kCases) {
        bool run = wanted.empty();
        for (const std::string& w : wanted) run = run || w == c.name;
        if (run) RunCase(c, dumps);
    }
    return 0;
}
