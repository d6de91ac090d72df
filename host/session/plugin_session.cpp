/*
 * Loads a plug-in, copies its catalogue and answers the messages and service requests it sends
 * back. The callbacks are static and receive no session, so they find it through one file-wide
 * pointer that a CallScope sets before a call and restores afterwards. Open fills the parameter
 * names, and RegisterInstance supplies the list items; Resolve needs both to tell which parameter
 * a name belongs to and whether it wants a signal or a characteristic. Allocation failures inside
 * a callback are kept as a flag, which the host must turn back into an exception with
 * ThrowIfOutOfMemory once the call has returned.
 */
#include "session/plugin_session.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace tevrak_host {

namespace {

// Null outside a call scope; OnMessage then drops the text and OnService answers with failure.
// Access is not synchronised, so calls into the plug-in must not overlap on several threads.
PluginSession* g_current_session = nullptr;

// A catalogue text field copied up to its NUL or its width, whichever comes first.
std::string FieldText(const char* field, std::size_t width) {
    // The width is tested before the character is read, so a field filled to its last byte without
    // a NUL is not read past its end.
    std::size_t length = 0;
    while (length < width && field[length] != '\0') ++length;
    return std::string(field, length);
}

constexpr int32_t kServiceOk = 0;
constexpr int32_t kServiceFailed = 1;

// The position of a resolved name in its list, or -1 for numbers that name nothing.
long ReferenceIndex(double number, std::size_t count) {
    // The negated comparison also turns away NaN, and the range is checked before the cast because
    // converting an out-of-range double to long is undefined. With a count of 3, 1.0 gives 0 and
    // 3.0 gives 2, while 0.0 and 4.0 give -1.
    if (!(number >= 1.0) || number > static_cast<double>(count)) return -1;
    return static_cast<long>(number) - 1;
}

}  // namespace

// Empty items are kept so that each item's index stays its parameter position: "a,,b" gives "a",
// "" and "b", and an empty list gives one empty item.
std::vector<std::string> SplitParameterList(const std::string& list) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = list.find(',', start);
        if (comma == std::string::npos) {
            items.push_back(list.substr(start));
            break;
        }
        items.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return items;
}

bool IsCharacteristicParameter(const std::string& name) { return name == "FSTFCH" || name == "FFRCCH"; }

std::string UnitOfDescription(const std::string& description) {
    const std::size_t open = description.find('[');
    if (open == std::string::npos) return "";
    const std::size_t close = description.find(']', open);
    if (close == std::string::npos) return "";
    return description.substr(open + 1, close - open - 1);
}

PluginSession::~PluginSession() {
    // Keeps a later callback from reaching a destroyed session, and tells an enclosing CallScope
    // not to write into it.
    if (g_current_session == this) g_current_session = nullptr;
}

bool PluginSession::Open(const std::string& path, std::string& error) {
    if (!plugin_.Load(path, error)) return false;
    const PluginExports& x = plugin_.exports();
    catalogue_.clear();
    parameter_names_.clear();
    // The first null entry ends the catalogue; the bound ends the loop for a plug-in that never
    // returns one.
    for (int32_t index = 0; index < 1000; ++index) {
        const TevrakCatalogueEntry* entry = x.list_node_info(index);
        if (entry == nullptr) break;
        CatalogueRow row;
        row.kind = entry->kind;
        row.name = FieldText(entry->name, sizeof entry->name);
        row.description = FieldText(entry->description, sizeof entry->description);
        if (row.kind == ENTRY_PARAMETER) {
            row.default_text = FieldText(entry->default_text, sizeof entry->default_text);
            // Only parameter rows are counted here, so an index into parameter_names_ is a
            // position in the parameter list, whatever pins and outputs lie between.
            parameter_names_.push_back(row.name);
        }
        if (row.kind == ENTRY_PIN) row.nature = FieldText(entry->nature, sizeof entry->nature);
        catalogue_.push_back(std::move(row));
    }
    // The plug-in may send messages during UDMInit, so the session must already be current; handle
    // 0 stands for no instance.
    CallScope scope(*this, 0);
    const int32_t rc = x.udm_init(&PluginSession::OnMessage, &PluginSession::OnService, model_info_);
    // Runs before the return code is looked at, so an allocation failure in a callback surfaces as
    // bad_alloc and not as an init error.
    ThrowIfOutOfMemory();
    if (rc != 0) {
        error = "plug-in '" + path + "': UDMInit returned " + std::to_string(rc);
        return false;
    }
    if (model_info_[1] == 0) {
        error = "plug-in '" + path + "': UDMInit announced an instance size of 0 bytes";
        return false;
    }
    return true;
}

void PluginSession::RegisterInstance(TevrakHandle handle, const std::string& name,
                                     std::vector<std::string> items) {
    // Registering a handle again replaces its whole entry, which sets the matching position back
    // to the first item and empties the resolved list.
    instances_[handle] = InstanceEntry{handle, name, std::move(items), 0, {}};
}

void PluginSession::UnregisterInstance(TevrakHandle handle) { instances_.erase(handle); }

// The pointer survives the registration of other instances, because unordered_map does not move
// its elements, but ends when this handle is unregistered.
PluginSession::InstanceEntry* PluginSession::FindInstance(TevrakHandle handle) {
    const auto found = instances_.find(handle);
    return found == instances_.end() ? nullptr : &found->second;
}

std::vector<std::string> PluginSession::ResolvedParameters(TevrakHandle handle) const {
    const auto found = instances_.find(handle);
    return found == instances_.end() ? std::vector<std::string>{} : found->second.resolved;
}

long PluginSession::message_count(int32_t severity) const {
    for (const auto& [kind, count] : message_counts_) {
        if (kind == severity) return count;
    }
    return 0;
}

PluginSession::CallScope::CallScope(PluginSession& session, TevrakHandle instance)
    : previous_session_(g_current_session), previous_instance_(session.current_instance_) {
    // The previous values are saved first, so scopes can nest: a call for instance 7 made inside
    // one for instance 3 puts 3 back when it ends.
    g_current_session = &session;
    session.current_instance_ = instance;
}

PluginSession::CallScope::~CallScope() {
    // The instance is restored while the pointer still names this scope's session; swapping the
    // two lines would write it into the outer session.
    if (g_current_session != nullptr) g_current_session->current_instance_ = previous_instance_;
    g_current_session = previous_session_;
}

void PluginSession::ThrowIfOutOfMemory() {
    if (!out_of_memory_) return;
    // Cleared before the throw, so one failure is reported once and does not spoil the next call.
    out_of_memory_ = false;
    throw std::bad_alloc();
}

void TEVRAK_CALL PluginSession::OnMessage(int32_t severity, char* text) try {
    PluginSession* session = g_current_session;
    if (session == nullptr || session->messages_held_) return;
    ElementMessage message;
    message.severity = severity;
    if (text != nullptr) message.text = FieldText(text, 4096);
    if (const InstanceEntry* entry = session->FindInstance(session->current_instance_)) {
        message.instance = entry->name;
    }
    message.time = session->time_;
    auto& counts = session->message_counts_;
    const auto counted = std::find_if(counts.begin(), counts.end(), [severity](const auto& c) { return c.first == severity; });
    if (counted == counts.end()) {
        counts.emplace_back(severity, 1);
    } else {
        ++counted->second;
    }
    if (session->messages_.size() < kKeptMessages) session->messages_.push_back(message);
    if (session->on_message) session->on_message(message);
} catch (const std::bad_alloc&) {
    if (g_current_session != nullptr) g_current_session->out_of_memory_ = true;
}

int32_t TEVRAK_CALL PluginSession::OnService(int32_t code, char* text, void* request, void* reply) try {
    PluginSession* session = g_current_session;
    if (session == nullptr) return kServiceFailed;
    switch (code) {
        case SVC_RESOLVE:
            // A null text is let through here, since Resolve treats it as an empty name.
            if (reply == nullptr) return kServiceFailed;
            return session->Resolve(text, static_cast<double*>(reply));
        case SVC_VALUE:
            if (request == nullptr || reply == nullptr) return kServiceFailed;
            return session->Value(static_cast<const double*>(request), static_cast<double*>(reply));
        case SVC_CHARACTERISTIC:
            if (request == nullptr || reply == nullptr) return kServiceFailed;
            return session->Characteristic(static_cast<const double*>(request), static_cast<double*>(reply));
        case SVC_QUERY:
            if (text == nullptr || request == nullptr) return kServiceFailed;
            // For this service the reply argument is a byte count and not an address, so it is
            // left to Query to refuse zero.
            return session->Query(text, static_cast<const unsigned char*>(request),
                                  reinterpret_cast<std::uintptr_t>(reply));
        default: return kServiceFailed;
    }
} catch (const std::bad_alloc&) {
    if (g_current_session != nullptr) g_current_session->out_of_memory_ = true;
    return kServiceFailed;
}

// Maps the text to (kind, position + 1). The parameter it belongs to is the next item of
// the instance's list that holds this text: the element resolves in list order.
int32_t PluginSession::Resolve(const char* text, double* reply) {
    // Zeroed first so that a failed request leaves kind 0, which Value and Characteristic both
    // refuse.
    reply[0] = 0.0;
    reply[1] = 0.0;
    const std::string name = text != nullptr ? FieldText(text, 4096) : std::string();
    std::string parameter;
    std::string instance;
    InstanceEntry* entry = FindInstance(current_instance_);
    if (entry != nullptr) {
        instance = entry->name;
        // Starting after the last match tells equal texts apart: with items "s", "5", "s" the
        // first request for "s" matches position 0 and the second position 2. Without a match the
        // position stays put and the parameter name remains empty.
        for (std::size_t i = entry->next_item; i < entry->items.size(); ++i) {
            if (entry->items[i] == name) {
                if (i < parameter_names_.size()) parameter = parameter_names_[i];
                entry->next_item = i + 1;
                break;
            }
        }
    }
    // An empty parameter name counts as wanting a signal.
    const bool wants_characteristic = IsCharacteristicParameter(parameter);
    // Signals are searched first, so a name held by both lists is decided by its signal entry.
    for (std::size_t i = 0; i < tables_.signals.size(); ++i) {
        if (tables_.signals[i].name != name) continue;
        if (wants_characteristic) {
            unresolved_.push_back({instance, parameter, name,
                                   "is a signal, but " + parameter + " needs a characteristic"});
            return kServiceFailed;
        }
        reply[0] = kReferenceSignal;
        reply[1] = static_cast<double>(i + 1);
        if (entry != nullptr) entry->resolved.push_back(parameter);
        return kServiceOk;
    }
    for (std::size_t i = 0; i < tables_.characteristics.size(); ++i) {
        if (tables_.characteristics[i].name != name) continue;
        if (!wants_characteristic) {
            unresolved_.push_back({instance, parameter, name,
                                   "is a characteristic, but " + (parameter.empty() ? std::string("this parameter") : parameter) +
                                       " needs a signal"});
            return kServiceFailed;
        }
        reply[0] = kReferenceCharacteristic;
        reply[1] = static_cast<double>(i + 1);
        if (entry != nullptr) entry->resolved.push_back(parameter);
        return kServiceOk;
    }
    unresolved_.push_back({instance, parameter, name, "names no signal or characteristic of the scenario"});
    return kServiceFailed;
}

int32_t PluginSession::Value(const double* request, double* reply) const {
    reply[0] = 0.0;
    reply[1] = 0.0;
    if (request[0] != kReferenceSignal) return kServiceFailed;
    const long index = ReferenceIndex(request[1], tables_.signals.size());
    if (index < 0) return kServiceFailed;
    // Uses the session's time, not one from the request, so the host must call set_time before the
    // plug-in evaluates.
    reply[0] = tables_.signals[static_cast<std::size_t>(index)].function.Evaluate(time_);
    return kServiceOk;
}

int32_t PluginSession::Characteristic(const double* request, double* reply) const {
    reply[0] = 0.0;
    reply[1] = 0.0;
    if (request[0] != kReferenceCharacteristic) return kServiceFailed;
    const long index = ReferenceIndex(request[1], tables_.characteristics.size());
    if (index < 0) return kServiceFailed;
    // The third number of the request is the table's argument; a signal request needs only the
    // first two.
    reply[0] = tables_.characteristics[static_cast<std::size_t>(index)].table.Evaluate(request[2]);
    return kServiceOk;
}

// The request is a double selector at offset 0 and the 32-bit instance handle at 8; the
// reply argument carries the buffer's size as a number.
int32_t PluginSession::Query(char* buffer, const unsigned char* request, std::uintptr_t size) {
    double selector = 0.0;
    // Copying the bytes avoids any demand on the alignment of the request pointer.
    std::memcpy(&selector, request + TEVRAK_QUERY_SELECTOR_OFFSET, sizeof selector);
    uint32_t handle = 0;
    std::memcpy(&handle, request + TEVRAK_QUERY_HANDLE_OFFSET, sizeof handle);
    // A size of zero must be refused here, because capacity - 1 below would wrap round to a huge
    // length.
    if (selector != QUERY_INSTANCE_NAME || size == 0) return kServiceFailed;
    const InstanceEntry* entry = FindInstance(handle);
    if (entry == nullptr) return kServiceFailed;
    // A name that does not fit is cut: a size of 8 leaves room for at most 7 characters and the
    // NUL.
    const std::size_t capacity = std::min<std::uintptr_t>(size, TEVRAK_INSTANCE_NAME_SIZE);
    const std::size_t length = std::min(entry->name.size(), capacity - 1);
    std::memcpy(buffer, entry->name.data(), length);
    buffer[length] = '\0';
    return kServiceOk;
}

}  // namespace tevrak_host
