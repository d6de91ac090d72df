// One loaded plug-in and the host side of its two callbacks: the message sink and the
// services (name resolution, signal values, characteristics, instance names).
//
// The plug-in keeps its callback pointers process-wide, so one session is the active one
// at a time: every call into the plug-in goes through a CallScope that makes its
// session (and the instance being called) the current one.
#ifndef TEVRAK_HOST_SESSION_PLUGIN_SESSION_H
#define TEVRAK_HOST_SESSION_PLUGIN_SESSION_H

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "loader/plugin_loader.h"
#include "scenario/time_function.h"
#include "tevrak/tevrak_functions.h"

namespace tevrak_host {

// A message the element sent, with the instance that was being called and its time.
struct ElementMessage {
    int32_t severity = 0;
    std::string text;
    std::string instance;  // empty when no instance call was under way
    double time = 0.0;
};

// A name the element asked the host to resolve and the host could not.
struct UnresolvedReference {
    std::string instance;
    std::string parameter;  // the parameter whose list item holds the text
    std::string text;
    std::string reason;
};

// One call into UDMMain, for the optional call trace.
struct CallTrace {
    std::string instance;
    int32_t action = 0;
    double time = 0.0;
    double step = 0.0;
    double restart_mark = 0.0;
    double hmin = 0.0;
    int32_t result = 0;
    bool step_request = false;
    double requested_step = 0.0;
};

// One entry of the catalogue, copied out of the plug-in's single record.
struct CatalogueRow {
    int32_t kind = 0;  // ENTRY_PIN, ENTRY_PARAMETER or ENTRY_OUTPUT
    std::string name;
    std::string description;
    std::string default_text;  // parameters
    std::string nature;        // pins
};

// The unit in the first brackets of a catalogue description ("[N/m]" gives "N/m"), or "".
std::string UnitOfDescription(const std::string& description);

// What a session's services answer. The two numbers of a resolved name are the kind
// (1 signal, 2 characteristic) and the position in its list plus one.
struct ServiceTables {
    struct Signal {
        std::string name;
        TimeFunction function;
    };
    struct Characteristic {
        std::string name;
        Table1D table;
    };
    std::vector<Signal> signals;
    std::vector<Characteristic> characteristics;
};

inline constexpr double kReferenceSignal = 1.0;
inline constexpr double kReferenceCharacteristic = 2.0;

class PluginSession {
public:
    PluginSession() = default;
    ~PluginSession();
    PluginSession(const PluginSession&) = delete;
    PluginSession& operator=(const PluginSession&) = delete;

    // Loads the library and calls UDMInit. On failure `error` names the path or the
    // missing export, or says what UDMInit answered.
    bool Open(const std::string& path, std::string& error);
    const PluginExports& exports() const { return plugin_.exports(); }
    // The catalogue as ListNodeInfo2 gave it when the session was opened.
    const std::vector<CatalogueRow>& catalogue() const { return catalogue_; }
    // The parameter names in list order.
    const std::vector<std::string>& parameter_names() const { return parameter_names_; }
    const std::string& path() const { return plugin_.path(); }
    uint16_t instance_size() const { return model_info_[1]; }
    const uint16_t* model_info() const { return model_info_; }

    ServiceTables& tables() { return tables_; }
    const ServiceTables& tables() const { return tables_; }
    // The time that SVC_VALUE answers for.
    void set_time(double time) { time_ = time; }
    double time() const { return time_; }

    // Instances announce themselves so that the name query and the messages find them.
    // `items` are the items of the instance's parameter list, in list order.
    void RegisterInstance(TevrakHandle handle, const std::string& name, std::vector<std::string> items);
    void UnregisterInstance(TevrakHandle handle);

    // The parameters of an instance that SVC_RESOLVE mapped, in list order.
    std::vector<std::string> ResolvedParameters(TevrakHandle handle) const;

    // The first kKeptMessages messages, in order; every message also goes to `on_message`
    // when it is set, and is counted.
    static constexpr std::size_t kKeptMessages = 1000;
    const std::vector<ElementMessage>& messages() const { return messages_; }
    std::function<void(const ElementMessage&)> on_message;
    long message_count(int32_t severity) const;
    // While held, messages are dropped: neither kept, counted nor passed on (an instance
    // the host walks for its own inquiry has nothing to say about the run).
    void set_messages_held(bool held) { messages_held_ = held; }
    bool messages_held() const { return messages_held_; }

    // References that SVC_RESOLVE could not map, since the session was opened.
    const std::vector<UnresolvedReference>& unresolved() const { return unresolved_; }

    // Optional trace of every UDMMain call.
    std::function<void(const CallTrace&)> on_call;

    // Makes this session and one of its instances current for the duration of a call.
    class CallScope {
    public:
        CallScope(PluginSession& session, TevrakHandle instance);
        ~CallScope();
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

    private:
        PluginSession* previous_session_;
        TevrakHandle previous_instance_;
    };

    // The callbacks handed to UDMInit. No exception leaves them into the plug-in: an
    // allocation failure inside is kept, and ThrowIfOutOfMemory throws it again once the
    // plug-in's call has returned.
    static void TEVRAK_CALL OnMessage(int32_t severity, char* text);
    static int32_t TEVRAK_CALL OnService(int32_t code, char* text, void* request, void* reply);

    void ThrowIfOutOfMemory();

private:
    struct InstanceEntry {
        TevrakHandle handle = 0;
        std::string name;
        std::vector<std::string> items;
        std::size_t next_item = 0;  // where the next resolve request is matched from
        std::vector<std::string> resolved;
    };
    InstanceEntry* FindInstance(TevrakHandle handle);
    int32_t Resolve(const char* text, double* reply);
    int32_t Value(const double* request, double* reply) const;
    int32_t Characteristic(const double* request, double* reply) const;
    int32_t Query(char* buffer, const unsigned char* request, std::uintptr_t size);

    LoadedPlugin plugin_;
    std::vector<CatalogueRow> catalogue_;
    std::vector<std::string> parameter_names_;
    uint16_t model_info_[TEVRAK_MODEL_INFO_WORDS] = {0, 0, 0};
    ServiceTables tables_;
    double time_ = 0.0;
    std::unordered_map<TevrakHandle, InstanceEntry> instances_;  // by handle: many instances, looked up per call
    std::vector<ElementMessage> messages_;
    std::vector<std::pair<int32_t, long>> message_counts_;  // severity, count
    std::vector<UnresolvedReference> unresolved_;
    TevrakHandle current_instance_ = 0;
    bool out_of_memory_ = false;
    bool messages_held_ = false;
};

// The items of a parameter list as the element cuts it: at every comma, blanks kept.
std::vector<std::string> SplitParameterList(const std::string& list);

// The two parameters that name characteristics (functions of DS and of DV); every other
// parameter given as a name refers to a signal.
bool IsCharacteristicParameter(const std::string& name);

}  // namespace tevrak_host

#endif
