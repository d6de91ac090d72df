/*
 * Carries out one host action on an instance record and an exchange block that stay locked for the
 * whole call. LockedBlocks takes the two locks and yields either a usable record or an error
 * status, which has to be checked before the record is used. Dispatch then picks one handler by
 * action code, and the handlers that need node or matrix data open the inner blocks first and
 * return their status on failure. What one action leaves for the next is kept in the record, so
 * initialising must precede evaluating, and accepting a step commits what evaluation left there.
 */
#include "plugin/dispatch.h"

#include <cstring>

#include "exchange/block_lock.h"
#include "exchange/byte_access.h"
#include "exchange/exchange_block.h"
#include "exchange/host_services.h"
#include "model/parameters.h"
#include "physics/characteristic_forces.h"
#include "physics/force_composition.h"
#include "physics/initial_setup.h"
#include "state/outputs.h"
#include "state/step_acceptance.h"
#include "stepctl/change_checks.h"
#include "stepctl/kinematics.h"
#include "stepctl/range_tracking.h"

namespace tevrak {

// Each handle member is set only after its lock succeeded, so the destructor unlocks exactly what
// was locked. If the exchange lock fails, the instance is still unlocked, and record_ stays null.
LockedBlocks::LockedBlocks(TevrakHandle instance, TevrakHandle exchange) noexcept {
    if (instance == 0 || exchange == 0) {
        status_ = UDM_NULL_HANDLE;
        return;
    }
    instance_bytes_ = LockBlock(instance);
    if (instance_bytes_ == nullptr) {
        status_ = UDM_LOCK_FAILED;
        return;
    }
    instance_ = instance;
    exchange_bytes_ = LockBlock(exchange);
    if (exchange_bytes_ == nullptr) {
        status_ = UDM_LOCK_FAILED;
        return;
    }
    exchange_ = exchange;
    // With an alignment of 8, for example, an address ending in 0x8 is used in place, while one
    // ending in 0x4 leaves remainder 4 and goes through the copy.
    if (reinterpret_cast<uintptr_t>(instance_bytes_) % alignof(InstanceRecord) == 0) {
        record_ = reinterpret_cast<InstanceRecord*>(instance_bytes_);
    } else {
        std::memcpy(&local_, instance_bytes_, sizeof local_);
        record_ = &local_;
    }
}

// After a failed construction record_ is null and differs from &local_, so nothing is copied back.
// The copy must come before the unlock, while instance_bytes_ is still valid.
LockedBlocks::~LockedBlocks() {
    if (record_ == &local_) std::memcpy(instance_bytes_, &local_, sizeof local_);
    if (exchange_ != 0) UnlockBlock(exchange_);
    if (instance_ != 0) UnlockBlock(instance_);
}

namespace {

int32_t ActCreate(const ActionCall& call, InstanceRecord& r, unsigned char* exchange) noexcept {
    CreateInstance(r, call.input_text);
    WriteCounts(exchange);
    return UDM_OK;
}

// The name buffer is cleared before the query and ends in NUL after it, so a failed
// query prints what the host wrote or an empty name, never bytes beyond the buffer.
void QueryInstanceName(InstanceRecord& r, TevrakHandle instance_handle) noexcept {
    std::memset(r.instance_name, 0, sizeof r.instance_name);
    const int32_t result = ServiceQueryName(r.instance_name, instance_handle);
    r.instance_name[sizeof r.instance_name - 1] = '\0';
    // A failed query is only reported; initialisation carries on.
    if (result != 0) SendNamedMessage(TEVRAK_SEVERITY_ERROR, MSG_NAME_FAILED, r.instance_name);
}

int32_t ActInitialise(const ActionCall& call, InstanceRecord& r, unsigned char* exchange) noexcept {
    InnerBlocks blocks(exchange, InnerBlocks::Need::NodeAndMatrix);
    if (blocks.status() != UDM_OK) return blocks.status();
    QueryInstanceName(r, call.instance_handle);
    // References are resolved before the pattern, the flags and the regions, since these work from
    // the slot values.
    ResolveReferences(r);
    WritePattern(blocks, r.slots[param::C].value, r.slots[param::KVSC].value);
    DecideEnableFlags(r);
    PlaceInitialRegions(r);
    // Values 4 and 5 both start from DS0.
    blocks.SetValue(4, r.slots[param::DS0].value);
    blocks.SetValue(5, r.slots[param::DS0].value);
    return UDM_OK;
}

// Forces are composed only once both ranges have accepted the step, and the matrix is stamped only
// after DecideChanges has accepted it too. A refusal at either point leaves without stamping.
int32_t ActEvaluate(const ActionCall& call, InstanceRecord& r, unsigned char* exchange) noexcept {
    InnerBlocks blocks(exchange, InnerBlocks::Need::NodeAndMatrix);
    if (blocks.status() != UDM_OK) return blocks.status();
    RefreshReferences(r);
    const EvaluateCall in = ReadEvaluateCall(call.call_record);
    KeepTimeAndRestoreRegions(r, in);
    ReadKinematics(r, blocks);
    // The || stops at the first refusal, so the second-step range is not tracked when the backlash
    // range has refused.
    if (TrackBacklashRange(r, in.hmin) == StepVerdict::Refused ||
        TrackSecondStepRange(r, in.hmin) == StepVerdict::Refused) {
        // A refusal is not an error: the request travels through the reply and the status stays
        // UDM_OK.
        RequestSmallerStep(call.reply, r.step);
        return UDM_OK;
    }
    ComposeRigidity(r);
    ComposeFriction(r, blocks.Value(2));
    CheckLawChanges(r);
    EvaluateCharacteristicForces(r);
    if (DecideChanges(r, in.hmin) == StepVerdict::Refused) {
        RequestSmallerStep(call.reply, r.step);
        return UDM_OK;
    }
    // Must follow DecideChanges, because the sums take over the characteristics that decision
    // settled.
    const double force_sum = FormFinalSums(r);
    StampMatrixAndRhs(blocks, r.stiffness_stamp, r.damping_stamp, in.derivative_coefficient, force_sum);
    return UDM_OK;
}

// The inner blocks serve only as a precondition here: if they cannot be opened, the step is not
// committed.
int32_t ActAcceptStep(InstanceRecord& r, unsigned char* exchange) noexcept {
    InnerBlocks blocks(exchange, InnerBlocks::Need::NodeAndMatrix);
    if (blocks.status() != UDM_OK) return blocks.status();
    CommitAcceptedStep(r);
    return UDM_OK;
}

int32_t ActOutputIndex(const ActionCall& call) noexcept {
    // The index is returned as a double, because the reply is an array of doubles.
    StoreAt<double>(reinterpret_cast<unsigned char*>(call.reply), 0,
                    static_cast<double>(OutputIndexByName(call.input_text)));
    return UDM_OK;
}

int32_t ActOutputValue(const ActionCall& call, const InstanceRecord& r, unsigned char* exchange) noexcept {
    InnerBlocks blocks(exchange, InnerBlocks::Need::NodeOnly);
    if (blocks.status() != UDM_OK) return blocks.status();
    unsigned char* reply = reinterpret_cast<unsigned char*>(call.reply);
    // The requested index arrives as a double in the call record; the factor 8 turns its position
    // into a byte offset.
    const uint16_t index = OutputIndexFromDouble(
        LoadAt<double>(reinterpret_cast<const unsigned char*>(call.call_record), 8 * TEVRAK_CALL_OUTPUT_INDEX));
    // Zero is stored first, so a rejected index leaves 0.0 in the reply beside the error status.
    StoreAt<double>(reply, 0, 0.0);
    double value = 0.0;
    if (!OutputValue(r, index, value)) return UDM_BAD_OUTPUT_INDEX;
    StoreAt<double>(reply, 0, value);
    return UDM_OK;
}

}  // namespace

int32_t Dispatch(const ActionCall& call, InstanceRecord& record, unsigned char* exchange) noexcept {
    switch (call.action) {
        case UDM_CREATE: return ActCreate(call, record, exchange);
        case UDM_INITIALISE: return ActInitialise(call, record, exchange);
        case UDM_EVALUATE: return ActEvaluate(call, record, exchange);
        case UDM_ACCEPT_STEP: return ActAcceptStep(record, exchange);
        case UDM_OUTPUT_INDEX: return ActOutputIndex(call);
        case UDM_OUTPUT_VALUE: return ActOutputValue(call, record, exchange);
        case UDM_RELEASE: ReleaseTexts(record); return UDM_OK;
        default: return UDM_OK;
    }
}

}  // namespace tevrak
