// UDMMain's prologue and epilogue (the two handles locked for the call) and the
// dispatch of one action over the locked blocks.
#ifndef TEVRAK_PLUGIN_DISPATCH_H
#define TEVRAK_PLUGIN_DISPATCH_H

#include <cstdint>

#include "state/instance_record.h"
#include "tevrak/tevrak_types.h"

namespace tevrak {

// The instance block and the exchange block, locked in that order for one call and
// unlocked in the reverse order when the call ends. An instance block that is not
// aligned for the record is worked on in a local copy, written back before the unlock.
class LockedBlocks {
public:
    LockedBlocks(TevrakHandle instance, TevrakHandle exchange) noexcept;
    ~LockedBlocks();
    LockedBlocks(const LockedBlocks&) = delete;
    LockedBlocks& operator=(const LockedBlocks&) = delete;

    // UDM_OK, UDM_NULL_HANDLE or UDM_LOCK_FAILED.
    [[nodiscard]] int32_t status() const noexcept { return status_; }
    [[nodiscard]] InstanceRecord& record() noexcept { return *record_; }
    [[nodiscard]] unsigned char* exchange() noexcept { return exchange_bytes_; }

private:
    TevrakHandle instance_ = 0;
    TevrakHandle exchange_ = 0;
    unsigned char* instance_bytes_ = nullptr;
    unsigned char* exchange_bytes_ = nullptr;
    InstanceRecord* record_ = nullptr;
    int32_t status_ = UDM_OK;
    InstanceRecord local_;
};

struct ActionCall {
    int32_t action;
    char* input_text;
    double* call_record;
    double* reply;
    TevrakHandle instance_handle;
};

// Runs one action; an action code outside 1..7 does nothing and returns UDM_OK.
[[nodiscard]] int32_t Dispatch(const ActionCall& call, InstanceRecord& record,
                               unsigned char* exchange) noexcept;

}  // namespace tevrak

#endif
