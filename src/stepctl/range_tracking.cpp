#include "stepctl/range_tracking.h"

#include "exchange/byte_access.h"
#include "exchange/host_services.h"
#include "pure/force_laws.h"

namespace tevrak {

namespace {

// What tells the two ranges apart: their limit slots, their messages, and whether the
// range must contain the backlash range.
struct RangeDescriptor {
    int upper_slot;
    int lower_slot;
    const char* invalid_message;
    const char* hmin_message;
    bool contains_backlash;
};

constexpr RangeDescriptor kBacklashRange{
    .upper_slot = param::DSBKLU,
    .lower_slot = param::DSBKLL,
    .invalid_message = MSG_BKL_INVALID,
    .hmin_message = MSG_BKL_HMIN,
    .contains_backlash = false,
};

constexpr RangeDescriptor kSecondStepRange{
    .upper_slot = param::DSSTPU,
    .lower_slot = param::DSSTPL,
    .invalid_message = MSG_STP_INVALID,
    .hmin_message = MSG_STP_HMIN,
    .contains_backlash = true,
};

// The three region flags of one range with their committed twins, and its per-evaluation flags.
struct RangeFlags {
    uint8_t& inside;
    uint8_t& below;
    uint8_t& above;
    const uint8_t inside_prev;
    const uint8_t below_prev;
    const uint8_t above_prev;
    uint8_t& crossed;
    uint8_t& skipped;
};

void SetRegion(RangeFlags& f, bool inside, bool below, bool above) noexcept {
    f.inside = inside ? 1 : 0;
    f.below = below ? 1 : 0;
    f.above = above ? 1 : 0;
}

// The transition of the current region, judged against the committed region:
//   above|below -> inside when lower < ds < upper
//   inside -> above when ds >= upper, inside -> below when ds <= lower
//   above -> below when ds <= lower, below -> above when ds >= upper (the range skipped)
void Transition(RangeFlags& f, double ds, double lower, double upper) noexcept {
    const bool within = lower < ds && ds < upper;
    if ((f.above_prev != 0 || f.below_prev != 0) && within) {
        SetRegion(f, true, false, false);
        f.crossed = 1;
    } else if (f.inside_prev != 0 && ds >= upper) {
        SetRegion(f, false, false, true);
        f.crossed = 1;
    } else if (f.inside_prev != 0 && ds <= lower) {
        SetRegion(f, false, true, false);
        f.crossed = 1;
    } else if (f.above_prev != 0 && ds <= lower) {
        SetRegion(f, false, true, false);
        f.crossed = 1;
        f.skipped = 1;
    } else if (f.below_prev != 0 && ds >= upper) {
        SetRegion(f, false, false, true);
        f.crossed = 1;
        f.skipped = 1;
    }
}

// A crossing is refused while the step can still shrink; at hmin it stands, and a
// skipped range is reported once.
StepVerdict DecideCrossing(const InstanceRecord& r, RangeFlags& f, double hmin, const char* hmin_message) noexcept {
    if (f.crossed == 0) return StepVerdict::Continue;
    f.crossed = 0;
    if (hmin < r.step) return StepVerdict::Refused;
    if (f.skipped != 0) {
        f.skipped = 0;
        SendTimedMessage(hmin_message, r.instance_name, r.time);
    }
    return StepVerdict::Continue;
}

// Limits of the wrong sign are held at 0, and the second step's limits outside the
// backlash range's, each with its message; then the region of DS, judged against the
// committed one. Inlined into each range's function, where the descriptor is a constant:
// an out-of-line call costs the evaluation about 3 % of its instructions.
[[gnu::always_inline]] inline StepVerdict TrackRange(InstanceRecord& r, const RangeDescriptor& range, RangeFlags flags,
                                                     double hmin) noexcept {
    double& upper = r.slots[range.upper_slot].value;
    double& lower = r.slots[range.lower_slot].value;
    if (upper < 0.0 || lower > 0.0) {
        SendTimedMessage(range.invalid_message, r.instance_name, r.time);
        upper = ClampToRange(upper, 0.0, FORCE_LIMIT);
        lower = ClampToRange(lower, -FORCE_LIMIT, 0.0);
    }
    if (range.contains_backlash && r.bkl_enabled != 0) {
        const double bkl_upper = r.slots[param::DSBKLU].value;
        const double bkl_lower = r.slots[param::DSBKLL].value;
        if (upper < bkl_upper || bkl_lower < lower) {
            upper = ClampToRange(upper, bkl_upper, FORCE_LIMIT);
            lower = ClampToRange(lower, -FORCE_LIMIT, bkl_lower);
            SendTimedMessage(range.invalid_message, r.instance_name, r.time);
        }
    }
    Transition(flags, r.DS, lower, upper);
    return DecideCrossing(r, flags, hmin, range.hmin_message);
}

}  // namespace

StepVerdict TrackBacklashRange(InstanceRecord& r, double hmin) noexcept {
    if (r.bkl_enabled == 0) return StepVerdict::Continue;
    RangeFlags flags{r.bkl_inside,     r.bkl_below,      r.bkl_above,   r.bkl_inside_prev,
                     r.bkl_below_prev, r.bkl_above_prev, r.bkl_crossed, r.bkl_skipped};
    return TrackRange(r, kBacklashRange, flags, hmin);
}

StepVerdict TrackSecondStepRange(InstanceRecord& r, double hmin) noexcept {
    if (r.stp_enabled == 0) return StepVerdict::Continue;
    RangeFlags flags{r.stp_inside,     r.stp_below,      r.stp_above,   r.stp_inside_prev,
                     r.stp_below_prev, r.stp_above_prev, r.stp_crossed, r.stp_skipped};
    return TrackRange(r, kSecondStepRange, flags, hmin);
}

void RequestSmallerStep(double* reply, double step) noexcept {
    unsigned char* bytes = reinterpret_cast<unsigned char*>(reply);
    StoreAt<double>(bytes, 8 * TEVRAK_REPLY_REPEAT_REQUEST, 1.0);
    StoreAt<double>(bytes, 8 * TEVRAK_REPLY_REQUESTED_STEP, step * STEP_REDUCTION_FACTOR);
}

}  // namespace tevrak
