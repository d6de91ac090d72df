// A thousand instances in one host give the same results as each instance alone: every
// reply, every stamped coefficient and right-hand side, and every output after each
// accepted step agree to the bit, whether the instances run one at a time, each in a host
// of its own, or all together with their calls interleaved one by one.
//
// The instances differ in their parameter lists (linear, all laws, ranges with step
// requests, references, characteristics), their motions and the layout of their arrays.
// Alone, each has node and matrix blocks of its own; together, they share node and matrix
// blocks as the arrays of one network do, each instance's slice next to its neighbours', so
// a write outside its slice shows as a neighbour's difference. Each runs 20 accepted steps
// driven like a host's solver: two iterations per step, a refused step repeated from the
// last accepted point with the requested step.
//
// The test host's checks after every call walk every instance, so the calls go to the
// export directly; the locks are checked after every round of calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "catalogue_table.h"
#include "host_blocks.h"
#include "test_host.h"

namespace tevrak_test {
namespace {

constexpr int kInstances = 1000;
constexpr int kAcceptedSteps = 20;
constexpr double kStep = 1e-3;      // the host's step, restored after each accepted step
constexpr double kHmin = kStep / 8;   // three halvings reach it
constexpr double kPi = 3.14159265358979323846;

const std::vector<std::string> kLists = {
    ParameterList({{"C", "1000"}, {"KVSC", "5"}}),
    ParameterList({{"C", "1000"}, {"KVSC", "5"}, {"CMUL", "100"}, {"CEXP", "2.5"}, {"KMUL", "10"},
                   {"KEXP", "1.5"}, {"KVSCMUL", "3"}, {"KVSCEXP", "2"}, {"CPGR", "50"}, {"KPGR", "0.5"},
                   {"CDGR", "20"}, {"KDGR", "0.5"}, {"DSBKLU", "0.01"}, {"DSBKLL", "-0.01"},
                   {"CBKL", "200"}, {"KBKL", "8"}, {"KBKLEXP", "2"}, {"DSSTPU", "0.02"},
                   {"DSSTPL", "-0.02"}, {"CSTP", "5000"}, {"KSTP", "12"}, {"KSTPEXP", "2"}}),
    ParameterList({{"C", "2000"}, {"KVSC", "3"}, {"DSBKLU", "0.004"}, {"DSBKLL", "-0.006"},
                   {"CBKL", "100"}, {"KBKL", "1"}, {"DSSTPU", "0.012"}, {"DSSTPL", "-0.015"},
                   {"CSTP", "8000"}, {"KSTP", "20"}}),
    ParameterList({{"C", "stiffness"}, {"KVSC", "damping"}, {"CPGR", "progression"},
                   {"DSBKLU", "gap"}, {"DSBKLL", "-0.003"}, {"FEXT", "force"}, {"KEXT", "-0.5"}}),
    ParameterList({{"C", "500"}, {"KVSC", "2"}, {"DSBKLU", "0.005"}, {"DSBKLL", "-0.005"},
                   {"FSTFCH", "curve_ds"}, {"KSTFCH", "0.5"}, {"FFRCCH", "curve_dv"}, {"FEXT", "7"}}),
    ParameterList({{"C", "800"}, {"KMUL", "4"}, {"KEXP", "3"}, {"CDGR", "30"}, {"KPGR", "2"},
                   {"KVSCMUL", "1"}, {"KVSCEXP", "1"}, {"DS0", "0.002"}}),
};

// The host's quantities: each reference names (n, 0) and reads a value of its own.
const std::map<std::string, std::pair<double, double>> kResolve = {
    {"stiffness", {1, 0}}, {"damping", {2, 0}}, {"progression", {3, 0}}, {"gap", {4, 0}},
    {"force", {5, 0}},     {"curve_ds", {6, 0}}, {"curve_dv", {7, 0}}};

double ValueOf(double ref_a, double) {
    switch (static_cast<int>(ref_a)) {
    case 1: return 1500.0;
    case 2: return 4.0;
    case 3: return 40.0;
    case 4: return 0.002;
    case 5: return 12.5;
    default: return 0.0;
    }
}

double CharacteristicOf(double ref_a, double, double x) {
    return ref_a == 6 ? 3000.0 * x + 1e5 * x * std::fabs(x) : 15.0 * std::tanh(x);
}

// Where the host keeps one instance: its instance and exchange blocks, and its arrays (the
// two blocks and the byte offsets in them).
struct Slice {
    TevrakHandle instance;
    TevrakHandle exchange;
    TevrakHandle node;
    TevrakHandle matrix;
    uint16_t value, derivative, rhs;
    uint16_t column, row, coefficient, flag;
};

Slice SliceOf(const Instance& in) {
    const BlockLayout& l = in.layout();
    return {in.instance_handle(), in.exchange_handle(), in.node_handle(), in.matrix_handle(), l.value_offset, l.derivative_offset, l.rhs_offset,
            l.column_offset, l.row_offset, l.coefficient_offset, l.flag_offset};
}

BlockLayout LayoutFor(int k) {
    switch (k % 3) {
    case 0: return BlockLayout{};
    case 1: return BlockLayout{0, 48, 96, 144, 0, 64, 128, 256, 272, 40};
    default: return BlockLayout{301, 401, 501, 601, 1001, 2001, 3001, 4001, 4017, 64};
    }
}

// Everything the host sees of one instance, in call order: the reply of each evaluate with
// the 16 coefficients and 6 right-hand-side values after it, and the outputs after each
// accepted step (one of them in turn, all after the last step).
using Trace = std::vector<double>;

// Drives one instance like a host's solver, one UDMMain call per Next().
class Driver {
public:
    Driver(TestHost& host, const Slice& slice, int k) : host_(host), slice_(slice), k_(k) {
        amplitude_ = 0.004 + 0.03 * ((k * 37) % 100) / 100.0;
        omega_ = 2.0 * kPi * (20.0 + 5.0 * (k % 7));
        phase_ = 0.1 * k;
    }

    bool done() const { return accepted_ == kAcceptedSteps && phase_step_ == Phase::FirstIteration; }
    const Trace& trace() const { return trace_; }

    void Start() {
        std::string list = kLists[k_ % kLists.size()];
        Call(UDM_CREATE, list.data(), nullptr);
        Call(UDM_INITIALISE, nullptr, nullptr);
    }

    void Next() {
        switch (phase_step_) {
        case Phase::FirstIteration:
        case Phase::SecondIteration: {
            const bool second = phase_step_ == Phase::SecondIteration;
            const double time = accepted_time_ + step_;
            SetMotion(time, second ? 1e-7 : 0.0);
            const double call[TEVRAK_CALL_RECORD_DOUBLES] = {0.0, time, step_, 1.0 / step_, second ? 1.0 : 0.0, kHmin};
            double reply[TEVRAK_REPLY_RECORD_DOUBLES] = {kReplySentinel, kReplySentinel};
            Call(UDM_EVALUATE, nullptr, call, reply);
            trace_.insert(trace_.end(), reply, reply + TEVRAK_REPLY_RECORD_DOUBLES);
            Record(slice_.matrix, slice_.coefficient, TEVRAK_ENTRY_COUNT);
            Record(slice_.node, slice_.rhs, TEVRAK_VARIABLE_COUNT);
            if (reply[TEVRAK_REPLY_REPEAT_REQUEST] == 1.0) {
                step_ = reply[TEVRAK_REPLY_REQUESTED_STEP];
                phase_step_ = Phase::FirstIteration;
            } else {
                phase_step_ = second ? Phase::Accept : Phase::SecondIteration;
            }
            break;
        }
        case Phase::Accept: {
            Call(UDM_ACCEPT_STEP, nullptr, nullptr);
            accepted_time_ += step_;
            step_ = kStep;
            ++accepted_;
            phase_step_ = Phase::Outputs;
            break;
        }
        case Phase::Outputs:
            // One output after each step, in turn (the instances start at different ones),
            // and all of them after the last step.
            for (int index = 1; index <= kOutputCount; ++index) {
                if (accepted_ != kAcceptedSteps && index != 1 + (accepted_ + k_) % kOutputCount) continue;
                const double call[TEVRAK_CALL_RECORD_DOUBLES] = {static_cast<double>(index), 0, 0, 0, 0, 0};
                double reply[TEVRAK_REPLY_RECORD_DOUBLES] = {kReplySentinel, kReplySentinel};
                Call(UDM_OUTPUT_VALUE, nullptr, call, reply);
                trace_.push_back(reply[0]);
            }
            phase_step_ = Phase::FirstIteration;
            break;
        }
    }

    void Finish() { Call(UDM_RELEASE, nullptr, nullptr); }

private:
    enum class Phase { FirstIteration, SecondIteration, Accept, Outputs };

    // DS = a sin(wt + p) (+ a small correction in the second iteration), V2 = 0.1 and
    // V1 - V2 = dDS/dt, with the accelerations that go with it. Written straight into the
    // node block (the host's own view of it).
    void SetMotion(double time, double correction) {
        const double angle = omega_ * time + phase_;
        const double v1 = 0.1 + amplitude_ * omega_ * std::cos(angle);
        const double values[TEVRAK_VARIABLE_COUNT] = {v1, 0.1, v1, 100.0 * std::sin(angle),
                                                      amplitude_ * std::sin(angle) + correction, 0.0};
        const double derivatives[2] = {-amplitude_ * omega_ * omega_ * std::sin(angle), 0.0};
        unsigned char* node = HostMemory::Get().Bytes(slice_.node);
        std::memcpy(node + slice_.value, values, sizeof values);
        std::memcpy(node + slice_.derivative, derivatives, sizeof derivatives);
    }

    // `count` doubles at `offset` of a block, appended to the trace.
    void Record(TevrakHandle block, std::size_t offset, int count) {
        const unsigned char* bytes = HostMemory::Get().Bytes(block) + offset;
        const std::size_t at = trace_.size();
        trace_.resize(at + static_cast<std::size_t>(count));
        std::memcpy(trace_.data() + at, bytes, static_cast<std::size_t>(count) * sizeof(double));
    }

    void Call(int32_t action, char* text, const double* call, double* reply = nullptr) {
        double none[TEVRAK_REPLY_RECORD_DOUBLES] = {};
        const double no_call[TEVRAK_CALL_RECORD_DOUBLES] = {};
        const int32_t rc = host_.exports().udm_main(action, text, const_cast<double*>(call != nullptr ? call : no_call),
                                                    reply != nullptr ? reply : none, slice_.instance,
                                                    slice_.exchange);
        if (rc != UDM_OK) ADD_FAILURE() << "instance " << k_ << ": action " << action << " returned " << rc;
    }

    TestHost& host_;
    Slice slice_;
    int k_;
    double amplitude_ = 0.0;
    double omega_ = 0.0;
    double phase_ = 0.0;
    double accepted_time_ = 0.0;
    double step_ = kStep;
    int accepted_ = 0;
    Phase phase_step_ = Phase::FirstIteration;
    Trace trace_;
};

// The blocks of a whole network: each node block holds the node arrays of kPerNodeBlock
// instances, each matrix block the matrix arrays of kPerMatrixBlock, slice after slice,
// filled as the test host fills an instance's own arrays (values 0, the rest 0xCD, flags 0);
// each instance has its instance and exchange blocks. (The test host's lock looks a handle
// up block by block, so fewer blocks make a faster test.)
constexpr int kPerNodeBlock = 400;     // 144 bytes each, within the 16-bit offsets
constexpr int kPerMatrixBlock = 200;   // 272 bytes each
constexpr std::size_t kNodeSlice = 144;
constexpr std::size_t kMatrixSlice = 272;

class SharedArrays {
public:
    SharedArrays() {
        HostMemory& memory = HostMemory::Get();
        for (int b = 0; b < (kInstances + kPerNodeBlock - 1) / kPerNodeBlock; ++b) {
            node_.push_back(memory.Allocate(kPerNodeBlock * kNodeSlice, 0, "shared node"));
        }
        for (int b = 0; b < (kInstances + kPerMatrixBlock - 1) / kPerMatrixBlock; ++b) {
            matrix_.push_back(memory.Allocate(kPerMatrixBlock * kMatrixSlice, 0, "shared matrix"));
        }
    }

    // Instance k: an instance block and an exchange block as the test host fills them,
    // the exchange block pointing at the instance's slice of the shared arrays, filled.
    Slice Place(int k) {
        HostMemory& memory = HostMemory::Get();
        const auto node_at = static_cast<uint16_t>((k % kPerNodeBlock) * kNodeSlice);
        const auto matrix_at = static_cast<uint16_t>((k % kPerMatrixBlock) * kMatrixSlice);
        const Slice slice{memory.Allocate(TEVRAK_INSTANCE_SIZE, kGarbageByte, "instance"),
                          memory.Allocate(TEVRAK_EXCHANGE_BLOCK_SIZE + 8, kGarbageByte, "exchange"),
                          node_[k / kPerNodeBlock],
                          matrix_[k / kPerMatrixBlock],
                          node_at,
                          static_cast<uint16_t>(node_at + 48),
                          static_cast<uint16_t>(node_at + 96),
                          matrix_at,
                          static_cast<uint16_t>(matrix_at + 64),
                          static_cast<uint16_t>(matrix_at + 128),
                          static_cast<uint16_t>(matrix_at + 256)};
        std::memset(memory.Bytes(slice.node) + slice.rhs, kGarbageByte, 48);
        std::memset(memory.Bytes(slice.matrix) + slice.column, kGarbageByte, 256);
        unsigned char* exchange = memory.Bytes(slice.exchange);
        tevrak_blocks::WriteExchangeLayout(
            exchange, {slice.node, slice.value, slice.derivative, slice.rhs, slice.matrix, slice.column, slice.row,
                       slice.coefficient, slice.flag});
        return slice;
    }

private:
    std::vector<TevrakHandle> node_;
    std::vector<TevrakHandle> matrix_;
};

void Answer(TestHost& host) {
    host.resolve_replies = kResolve;
    host.value_reply = ValueOf;
    host.characteristic_reply = CharacteristicOf;
}

// No handle locked, no unlock of a handle that was not locked; the records and the lock
// log are emptied for the next round.
void CheckLocksAndClear(TestHost& host, const char* when) {
    HostMemory& memory = HostMemory::Get();
    EXPECT_TRUE(memory.LockedHandles().empty()) << when << ": a handle is still locked";
    for (const LockEvent& event : memory.Log()) {
        if (!event.ok) {
            ADD_FAILURE() << when << ": " << (event.op == LockEvent::Op::Lock ? "lock" : "unlock")
                          << " of " << memory.Name(event.handle) << " failed";
            break;
        }
    }
    memory.ClearLog();
    host.ClearRecords();
}

bool SameBits(const Trace& a, const Trace& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(ManyInstances, AThousandTogetherGiveWhatEachGivesAlone) {
    // Each instance alone, in a host of its own.
    std::vector<Trace> alone(kInstances);
    for (int k = 0; k < kInstances; ++k) {
        TestHost host;
        ASSERT_TRUE(host.loaded()) << host.load_error();
        Answer(host);
        Driver driver(host, SliceOf(host.AddInstance(LayoutFor(k))), k);
        driver.Start();
        while (!driver.done()) driver.Next();
        driver.Finish();
        CheckLocksAndClear(host, "alone");
        alone[k] = driver.trace();
    }

    // All of them in one host, on shared arrays, created and initialised one after the
    // other, then driven in rounds of one call per instance.
    TestHost host;
    ASSERT_TRUE(host.loaded()) << host.load_error();
    Answer(host);
    SharedArrays arrays;
    std::vector<std::unique_ptr<Driver>> drivers;
    for (int k = 0; k < kInstances; ++k) {
        drivers.push_back(std::make_unique<Driver>(host, arrays.Place(k), k));
    }
    for (auto& driver : drivers) driver->Start();
    CheckLocksAndClear(host, "after create and initialise");
    for (bool running = true; running;) {
        running = false;
        for (auto& driver : drivers) {
            if (driver->done()) continue;
            driver->Next();
            running = true;
        }
        CheckLocksAndClear(host, "after a round");
    }
    for (auto& driver : drivers) driver->Finish();
    CheckLocksAndClear(host, "after release");

    int differing = 0;
    for (int k = 0; k < kInstances; ++k) {
        if (SameBits(drivers[k]->trace(), alone[k])) continue;
        if (++differing <= 5) {
            ADD_FAILURE() << "instance " << k << " (list " << k % kLists.size() << "): "
                          << drivers[k]->trace().size() << " values together, " << alone[k].size() << " alone";
        }
    }
    EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace tevrak_test
