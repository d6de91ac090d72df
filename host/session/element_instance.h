// One instance of the plug-in's element with the four blocks a host owns for it: the
// instance block, the exchange block and the node and matrix blocks it points to, all
// movable memory. Every call goes through UDMMain with the action codes; nothing here
// knows the element's physics.
#ifndef TEVRAK_HOST_SESSION_ELEMENT_INSTANCE_H
#define TEVRAK_HOST_SESSION_ELEMENT_INSTANCE_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "session/plugin_session.h"

namespace tevrak_host {

inline constexpr int kElementVariables = TEVRAK_VARIABLE_COUNT;  // 2 pins + 4 internal
inline constexpr int kElementEntries = TEVRAK_ENTRY_COUNT;

// One matrix entry as the element stamped it.
struct StampedEntry {
    int32_t row = 0;
    int32_t column = 0;
    double coefficient = 0.0;
    bool derivative = false;  // DERIVATIVE_ENTRY: acts on d/dt of the column's variable
};

struct EvaluateResult {
    int32_t result = UDM_OK;
    bool step_request = false;
    double requested_step = 0.0;
};

class ElementInstance {
public:
    ElementInstance(PluginSession& session, std::string name, std::string list);
    ~ElementInstance();
    ElementInstance(const ElementInstance&) = delete;
    ElementInstance& operator=(const ElementInstance&) = delete;

    const std::string& name() const { return name_; }
    const std::string& list() const { return list_; }

    // UDM_CREATE with a writable copy of the list; checks the announced counts.
    bool Create(std::string& error);
    // UDM_INITIALISE; reads back the pattern and the initial values. A name that the
    // services could not resolve shows in the session's unresolved list, not here.
    bool Initialise(std::string& error);

    // The variables and their time derivatives for the next evaluation.
    void SetVariables(const std::array<double, kElementVariables>& values,
                      const std::array<double, kElementVariables>& derivatives);
    // UDM_EVALUATE. Without a step request the stamped coefficients and the right-hand
    // side are read back into entries() and rhs().
    EvaluateResult Evaluate(double time, double step, double derivative_coefficient,
                            double restart_mark, double hmin);
    int32_t AcceptStep();
    // 1..56, or 0 when the element knows no output of that name.
    int OutputIndex(const std::string& output);
    // UDM_OUTPUT_VALUE; false when the call fails.
    bool OutputValue(int index, double& value);
    // Frees the element's parameter texts; the destructor does it when not done.
    void Release();

    const std::array<StampedEntry, kElementEntries>& entries() const { return entries_; }
    const std::array<double, kElementVariables>& rhs() const { return rhs_; }
    // The variable values after initialise (the element writes DS0 into 4 and 5).
    const std::array<double, kElementVariables>& initial_values() const { return initial_values_; }
    TevrakHandle instance_handle() const { return instance_; }

private:
    int32_t Call(int32_t action, char* text, double* call, double* reply);
    bool ReadPattern(std::string& error);
    void ReadStamps();

    PluginSession& session_;
    std::string name_;
    std::string list_;
    TevrakHandle instance_ = 0;
    TevrakHandle exchange_ = 0;
    TevrakHandle node_ = 0;
    TevrakHandle matrix_ = 0;
    bool created_ = false;
    bool released_ = false;
    std::array<StampedEntry, kElementEntries> entries_{};
    std::array<double, kElementVariables> rhs_{};
    std::array<double, kElementVariables> initial_values_{};
};

// Starts an instance that is driven alone, outside a network (a sweep, a describing
// function): the session's time set to `time`, then create and initialise. A reference the
// services could not resolve fails it, with the message that names the reference and the
// session's signals and characteristics it could have named.
bool StartAlone(PluginSession& session, ElementInstance& element, double time, std::string& error);

}  // namespace tevrak_host

#endif
