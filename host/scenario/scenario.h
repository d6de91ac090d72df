// A scenario: the network (nodes and elements), the named signals and characteristics
// the element's parameters may reference, the solver settings and what to record.
// Read from TOML; every item remembers the line it came from, so that the checks made
// later (against the plug-in's outputs, or the references it resolves) can name it.
#ifndef TEVRAK_HOST_SCENARIO_SCENARIO_H
#define TEVRAK_HOST_SCENARIO_SCENARIO_H

#include <string>
#include <vector>

#include "scenario/time_function.h"
#include "stepping/step_policy.h"

namespace tevrak_host {

struct SourceLine {
    std::string file;
    int line = 0;
};

// One clear message about the input: "file:line: text".
struct ScenarioError {
    SourceLine at;
    std::string message;
    std::string Text() const;
};

struct NodeDef {
    std::string name;
    double velocity = 0.0;  // initial [m/s]
    double position = 0.0;  // initial [m]
    SourceLine at;
};

enum class ElementKind {
    Mass,      // node, mass [kg]
    Fixed,     // node held at v = 0
    Force,     // force(t) [N] on node, positive along the axis
    Velocity,  // node velocity imposed: v = velocity(t) [m/s]
    Spring,    // between a and b (or ground): stiffness (x_a - x_b - length)
    Damper,    // between a and b (or ground): coefficient (v_a - v_b)
    Rigidity,  // the plug-in's element between tr1 and tr2
};

struct ElementDef {
    ElementKind kind = ElementKind::Mass;
    std::string name;   // required for rigidity elements: the instance name
    std::string node;   // mass, fixed, force, velocity; a of spring and damper; tr1
    std::string other;  // b of spring and damper ("" = ground); tr2
    double value = 0.0;     // mass [kg], stiffness [N/m], coefficient [Ns/m]
    double length = 0.0;    // spring [m]
    TimeFunction function;  // force, velocity
    std::string list;       // rigidity: the parameter list exactly as passed to the element
    // rigidity given by name instead ("set"): placed at their list positions by the network,
    // which knows the catalogue.
    struct Setting {
        std::string parameter;
        std::string text;
        SourceLine at;
    };
    std::vector<Setting> settings;
    bool by_name = false;
    SourceLine at;
    SourceLine list_at;
};

struct SignalDef {
    std::string name;
    TimeFunction function;
    SourceLine at;
};

struct CharacteristicDef {
    std::string name;
    Table1D table;
    SourceLine at;
};

struct QuantityRef {
    std::string name;  // "node.v", "instance.OUTPUT", ...
    SourceLine at;
};

// One plot panel: quantities over time, or over the quantity `x` ("" = time).
struct PanelDef {
    QuantityRef x;
    std::vector<QuantityRef> y;
    SourceLine at;
};

struct OutputDef {
    std::vector<QuantityRef> record;  // empty: the host's default set
    std::vector<PanelDef> plot;       // empty: the host's default panels
    double interval = 0.0;            // [s]; 0 = a row at every accepted step
    SourceLine interval_at;
};

struct Scenario {
    std::string file;   // as given (or the built-in scenario's name)
    std::string title;
    std::vector<NodeDef> nodes;
    std::vector<ElementDef> elements;
    std::vector<SignalDef> signals;
    std::vector<CharacteristicDef> characteristics;
    SolverSettings solver;  // max_step and min_step completed by the reader
    OutputDef output;

    const NodeDef* FindNode(const std::string& name) const;
};

// Parses and checks a scenario text; `file` names it in the messages.
bool ParseScenario(const std::string& text, const std::string& file, Scenario& scenario, ScenarioError& error);

// A number of the scenario text replaced before it is read and checked (simulate --set):
// `key` of [solver] (target "solver"), the mass of the mass element at the node `target`
// (key "mass"), or `key` of the time function of the force or velocity source or the
// signal named `target` ("value" of a constant). The target is found by whoever makes
// the override; one that is not there is an error.
struct ScenarioOverride {
    std::string target;
    std::string key;
    double value = 0.0;
};
bool ParseScenario(const std::string& text, const std::string& file, const std::vector<ScenarioOverride>& overrides,
                   Scenario& scenario, ScenarioError& error);
// Reads and parses a scenario file.
bool ReadScenarioFile(const std::string& path, Scenario& scenario, ScenarioError& error);

const char* ElementKindName(ElementKind kind);

// "FILE: the scenario has no rigidity element 'ger' (did you mean 'gear'?)", with the
// rigidity elements it has when none is near; without `instance`, that it has none.
std::string NoRigidityElementText(const Scenario& scenario, const std::string& instance);
// "FILE has 2 rigidity elements ('gear', 'mount'): name one with --instance".
std::string SeveralRigidityElementsText(const Scenario& scenario);

}  // namespace tevrak_host

#endif
