/*
 * Computes the two characteristic forces and the external force from the current DS, DV and slot
 * values, which must therefore be up to date beforehand. The results stay in the record, where
 * FormFinalSums adds them to the other forces.
 */
#include "physics/characteristic_forces.h"

#include "exchange/host_services.h"
#include "pure/force_laws.h"
#include "stepctl/change_checks.h"

namespace tevrak {

namespace {

// The limit applies to the weighted product, not to the raw value.
double Weighted(double weight, double value) noexcept {
    return ClampToRange(weight * value, -FORCE_LIMIT, FORCE_LIMIT);
}

// One characteristic: from the host at `argument` with its change check, or a constant.
void Characteristic(InstanceRecord& r, int position, int weight_position, double argument,
                    double& value, double previous, double& rate, double rate_previous) noexcept {
    const ParameterSlot& slot = r.slots[position];
    const double weight = r.slots[weight_position].value;
    if (slot.given == 0) {
        value = Weighted(weight, ServiceCharacteristic(slot.ref_a, slot.ref_b, argument));
        // The flag is only raised here, so the second characteristic cannot erase what the first
        // one reported.
        if (ChangeWithRateExceeded(value, previous, rate, rate_previous, r.step)) r.char_change_large = 1;
    } else if (slot.value != 0.0) {
        // A constant of exactly 0 writes nothing, and the force keeps its earlier content.
        value = Weighted(weight, slot.value);
    }
}

}  // namespace

void EvaluateCharacteristicForces(InstanceRecord& r) noexcept {
    if (r.fstfch_enabled != 0) {
        Characteristic(r, param::FSTFCH, param::KSTFCH, r.DS, r.FSTFCH_VAL, r.fstfch_prev,
                       r.fstfch_rate, r.fstfch_rate_prev);
    }
    if (r.ffrcch_enabled != 0) {
        Characteristic(r, param::FFRCCH, param::KFRCCH, r.DV, r.FFRCCH_VAL, r.ffrcch_prev,
                       r.ffrcch_rate, r.ffrcch_rate_prev);
    }
    if (r.fext_enabled != 0) r.FEXT_VAL = Weighted(r.slots[param::KEXT].value, r.slots[param::FEXT].value);
}

}  // namespace tevrak
