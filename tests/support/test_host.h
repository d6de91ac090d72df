// The test host of every integration test: loads the built plug-in with dlopen, hands it
// recording callbacks and movable memory of its own (instrumented_memory.h), and lays out each
// instance's blocks the way a host does, with every array at an odd offset and guard
// bytes around and between them.
//
//   tevrak_test::TestHost host;                  // loads, UDMInit with the recorders
//   host.Create(tevrak_test::ParameterList({{"C", "1000"}, {"KVSC", "5"}}));
//   host.Initialise();
//   auto r = host.Evaluate({.time = 0.0, .step = 1e-3, .derivative_coefficient = 2.0,
//                           .restart_mark = 0.0, .hmin = 1e-9});
//   EXPECT_EQ(host.instance().Coefficient(4), 1000.0);
//   EXPECT_EQ(host.Output("FSTF"), 0.0);
//
// HostMemory::Get().Log() holds the lock calls of the latest UDMMain call.
// Every call through the host checks afterwards that all locks were released, that no
// unlock hit an unlocked handle, and that no byte outside the arrays was written; a
// breach is reported as a test failure naming the call.
#ifndef TEVRAK_TESTS_SUPPORT_TEST_HOST_H
#define TEVRAK_TESTS_SUPPORT_TEST_HOST_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue_table.h"
#include "instrumented_memory.h"
#include "loader/plugin_loader.h"
#include "tevrak/tevrak_functions.h"

namespace tevrak_test {

inline constexpr unsigned char kGarbageByte = 0xCD;   // instance and exchange block before create
inline constexpr double kReplySentinel = -7777.25;     // reply doubles before a call

// Where the host places one instance's arrays. Defaults: distinct, non-zero, not
// multiples of 8, with guard bytes between and after them.
struct BlockLayout {
    uint16_t value_offset = 13;        // 6 doubles
    uint16_t derivative_offset = 77;   // 6 doubles
    uint16_t rhs_offset = 141;         // 6 doubles
    std::size_t node_block_size = 205;
    uint16_t column_offset = 7;        // 16 int32
    uint16_t row_offset = 85;          // 16 int32
    uint16_t coefficient_offset = 163; // 16 doubles
    uint16_t flag_offset = 305;        // 16 bytes
    std::size_t matrix_block_size = 337;
    std::size_t exchange_block_size = 48;
};

// One instance: its four blocks in the host's memory and typed access to the arrays.
class Instance {
public:
    // `suffix` tells the blocks of several instances apart in the lock log ("node#2").
    explicit Instance(const BlockLayout& layout = BlockLayout{}, const std::string& suffix = {});
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    TevrakHandle instance_handle() const { return instance_; }
    TevrakHandle exchange_handle() const { return exchange_; }
    TevrakHandle node_handle() const { return node_; }
    TevrakHandle matrix_handle() const { return matrix_; }
    const BlockLayout& layout() const { return layout_; }

    // Node block arrays, variables 0..5.
    double Value(int i) const;
    void SetValue(int i, double v);
    double Derivative(int i) const;
    void SetDerivative(int i, double v);
    double Rhs(int i) const;
    void SetRhs(int i, double v);
    // Matrix block arrays, entries 0..15.
    int32_t Row(int k) const;
    void SetRow(int k, int32_t v);
    int32_t Column(int k) const;
    void SetColumn(int k, int32_t v);
    double Coefficient(int k) const;
    void SetCoefficient(int k, double v);
    uint8_t Flag(int k) const;
    void SetFlag(int k, uint8_t v);

    // Exchange block: a 16-bit word at a byte offset (the counts sit at 2, 4, 6).
    uint16_t ExchangeWord(std::size_t offset) const;
    // Rewrites the handle fields of the exchange block (0 makes a null inner handle).
    void SetNodeBlockField(TevrakHandle handle);
    void SetMatrixBlockField(TevrakHandle handle);

    // Byte copies of the blocks, for before/after comparisons.
    std::vector<unsigned char> InstanceBytes() const;
    std::vector<unsigned char> ExchangeBytes() const;
    std::vector<unsigned char> NodeBytes() const;
    std::vector<unsigned char> MatrixBytes() const;
    // Direct view of the instance block (valid until the next call).
    const unsigned char* InstanceData() const;

    // "" when every guard byte of the node and matrix blocks and every byte of the
    // exchange block that the element must not write is as the host left it.
    // `create` admits the three counts at offsets 2..7.
    std::string CheckGuards(bool create) const;
    // Takes the exchange block as it is now as the host's expected content.
    void AcceptExchange();

    // Created and not yet released: the host releases it when it goes.
    bool live() const { return live_; }
    void set_live(bool live) { live_ = live; }

    // The list text of the latest Create, as the plug-in left the writable copy.
    const std::string& list_after_create() const { return list_after_create_; }
    void set_list_after_create(std::string text) { list_after_create_ = std::move(text); }

private:
    bool IsNodeArrayByte(std::size_t at) const;
    bool IsMatrixArrayByte(std::size_t at) const;
    unsigned char* Node() const;
    unsigned char* Matrix() const;
    unsigned char* Exchange() const;

    BlockLayout layout_;
    TevrakHandle instance_ = 0;
    TevrakHandle exchange_ = 0;
    TevrakHandle node_ = 0;
    TevrakHandle matrix_ = 0;
    std::vector<unsigned char> exchange_expected_;
    std::string list_after_create_;
    bool live_ = false;
};

struct MessageRecord {
    int32_t severity;
    std::string text;
};

struct ServiceRecord {
    int32_t code;
    bool text_null;                   // the text argument was null
    std::string text;                 // copy of the text (SVC_QUERY: the buffer up to its first NUL)
    std::vector<unsigned char> name_buffer;  // SVC_QUERY: the 260 buffer bytes as the call found them
    bool request_null;
    std::vector<double> request;      // SVC_VALUE 2, SVC_CHARACTERISTIC 3 doubles
    std::array<unsigned char, TEVRAK_QUERY_REQUEST_SIZE> query_request{};  // SVC_QUERY bytes
    uintptr_t reply_value;            // the reply argument as a number (SVC_QUERY: 260)
};

// How the host answers the instance-name query.
struct QueryScript {
    std::string name = "RIGID_1";  // bytes written into the buffer (at most 260)
    bool terminate = true;         // write a NUL after the name when it fits
    bool write = true;             // false: leave the buffer as the plug-in passed it
    int32_t result = 0;            // 0 = success
};

// The call record of an evaluate, by name: designated in this order, so that no two of
// the numbers can change places unnoticed.
struct EvaluateCall {
    double time = 0.0;                    // simulation time [s]
    double step = 0.0;                    // current step size [s]
    double derivative_coefficient = 0.0;  // coefficient of the derivative entries [1/s]
    double restart_mark = 0.0;            // 0 at the first iteration of a step attempt
    double hmin = 0.0;                    // smallest step the host allows [s]
};

// Result of an action that writes the reply record.
struct CallResult {
    int32_t rc;
    std::array<double, TEVRAK_REPLY_RECORD_DOUBLES> reply;
};

class TestHost {
public:
    // Loads the plug-in (once per process), resets the movable memory, calls UDMInit with
    // the recording callbacks and creates one instance with the default layout. When the
    // host goes, it releases every instance that was created and not released, as a
    // host does before it frees the blocks.
    TestHost();
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    bool loaded() const { return exports_ != nullptr; }
    const std::string& load_error() const;
    const tevrak_host::PluginExports& exports() const { return *exports_; }
    // The built library, or the one the environment variable TEVRAK_TEST_PLUGIN names.
    static const char* PluginPath();

    Instance& instance() { return *instances_.front(); }
    Instance& AddInstance(const BlockLayout& layout = BlockLayout{});

    // Moves every unlocked block before each call (on by default).
    bool move_blocks_between_calls = true;

    // Recorded callbacks, in call order.
    std::vector<MessageRecord> messages;
    std::vector<ServiceRecord> services;
    void ClearRecords() {
        messages.clear();
        services.clear();
    }
    std::vector<ServiceRecord> ServicesWithCode(int32_t code) const;

    // Scripted answers. SVC_RESOLVE: the text's pair, result 0; an unknown text gets
    // (0, 0) and result 1. SVC_VALUE and SVC_CHARACTERISTIC: reply {f(...), 0}, result 0.
    std::map<std::string, std::pair<double, double>> resolve_replies;
    std::function<double(double ref_a, double ref_b)> value_reply = [](double, double) {
        return 0.0;
    };
    std::function<double(double ref_a, double ref_b, double x)> characteristic_reply =
        [](double, double, double) { return 0.0; };
    QueryScript query;

    // UDMMain with the checks; the handles default to the instance's.
    int32_t Main(int32_t action, char* text, const double* call, double* reply, Instance& in);
    int32_t MainWithHandles(int32_t action, char* text, const double* call, double* reply,
                            TevrakHandle instance_handle, TevrakHandle exchange_handle);

    // The actions. `list` is passed as a writable copy (null when `list` is null).
    int32_t Create(const char* list);
    int32_t Create(const std::string& list) { return Create(list.c_str()); }
    int32_t Create(Instance& in, const char* list);
    int32_t Initialise(Instance& in);
    int32_t Initialise() { return Initialise(instance()); }
    CallResult Evaluate(Instance& in, const EvaluateCall& call);
    CallResult Evaluate(const EvaluateCall& call) { return Evaluate(instance(), call); }
    int32_t Accept(Instance& in);
    int32_t Accept() { return Accept(instance()); }
    CallResult OutputIndex(Instance& in, const std::string& name);
    CallResult OutputIndex(const std::string& name) { return OutputIndex(instance(), name); }
    CallResult OutputValue(Instance& in, double index);
    CallResult OutputValue(double index) { return OutputValue(instance(), index); }
    int32_t Release(Instance& in);
    int32_t Release() { return Release(instance()); }
    // Value of a named output; a failure if the name is unknown or a call fails.
    double Output(Instance& in, const std::string& name);
    double Output(const std::string& name) { return Output(instance(), name); }

    // Callback entry points (reach the current host through a process-wide pointer).
    static void TEVRAK_CALL OnMessage(int32_t severity, char* text);
    static int32_t TEVRAK_CALL OnService(int32_t code, char* text, void* request, void* reply);
    static TestHost* Current();

private:
    void CheckAfter(const char* what, const Instance* in, bool create);

    const tevrak_host::PluginExports* exports_ = nullptr;
    std::vector<std::unique_ptr<Instance>> instances_;
};

// Fixtures: a loaded plug-in and a fresh host per test.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host.loaded()) << host.load_error(); }
    TestHost host;
};

template <class Param>
class HostTestWithParam : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override { ASSERT_TRUE(host.loaded()) << host.load_error(); }
    TestHost host;
};

// Case name of a parameterised test whose cases carry a `label` text.
struct CaseLabel {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return info.param.label;
    }
};

// A parameter list text with the given items at their list positions and empty items
// elsewhere, up to the last given position: {{"C", "1000"}, {"DS0", "0.5"}}.
std::string ParameterList(const std::vector<std::pair<std::string, std::string>>& items);

// A short description of a lock log, for failure messages: "L 0x..A10010 ok, U ...".
std::string DescribeLog(const std::vector<LockEvent>& log);

}  // namespace tevrak_test

#endif
