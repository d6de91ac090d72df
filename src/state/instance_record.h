// Everything one instance of the element remembers between two calls. The host
// allocates TEVRAK_INSTANCE_SIZE bytes per instance and never looks inside; the
// plug-in keeps no per-instance state anywhere else. The record is trivially copyable
// and has one layout on every supported platform (asserted below).
#ifndef TEVRAK_STATE_INSTANCE_RECORD_H
#define TEVRAK_STATE_INSTANCE_RECORD_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "pure/force_laws.h"
#include "state/parameter_table.h"
#include "tevrak/tevrak_types.h"

namespace tevrak {

// One parameter: a literal number, or a reference to a host quantity.
struct ParameterSlot {
    uint8_t given;  //  0: 1 = literal number, 0 = reference to a host quantity
    int32_t ref_a;  //  4: first reference number from SVC_RESOLVE
    int32_t ref_b;  //  8: second reference number from SVC_RESOLVE
    double value;   // 16: the value in force, within the slot's bounds
    char* text;     // 24: owned copy of a reference's text, or null
};
static_assert(sizeof(ParameterSlot) == 32, "slot layout is the same on 32 and 64 bits");

struct InstanceRecord {
    // 1. Parameter slots, in list order.                               offset 0
    ParameterSlot slots[param::COUNT];

    // 2. Kinematics [m, m/s, m/s^2, m/s^3, N].                         offset 992
    double DS;        // position difference (variable 4)
    double DV;        // velocity difference V1 - V2
    double DACC;      // acceleration difference
    double dDACC;     // jerk difference (DACC - dacc_prev) / step
    double dacc_prev; // DACC at the last accepted step
    double DF;        // element force read back (variable 3)
    double V1;        // velocity of pin TR1
    double V2;        // velocity of pin TR2

    // 3. Rigidity and friction [N, Ns/m].                              offset 1056
    double FSTF;                // resulting rigidity force
    double fstf_linear;         // linear rigidity part
    double fstf_laws;           // sum of the rigidity laws
    double fstf_laws_prev;
    double fstf_laws_rate;
    double fstf_laws_rate_prev;
    double fstfch_applied;      // rigidity characteristic as taken into the sums
    double FFRC;                // resulting friction force
    double ffrc_laws;           // friction force of the laws
    double ffrc_laws_prev;
    double ffrc_laws_rate;
    double ffrc_laws_rate_prev;
    double ffrcch_applied;      // friction characteristic as taken into the sums
    double FVSC;                // viscous friction force
    double damping_stamp;       // velocity coefficient handed to the stamping [Ns/m]
    double KVSCRES;             // resulting viscous coefficient [Ns/m]
    double kvscres_prev;
    double kvscres_rate;
    double kvscres_rate_prev;
    double FSTFPOL;             // polynomial rigidity force
    double FFRCPOL;             // polynomial friction force
    double KVSCPOL;             // position-dependent polynomial viscous coefficient
    double FSTFPGR;             // progressive rigidity force
    double FFRCPGR;             // progressive friction force
    double FSTFDGR;             // degressive rigidity force
    double FFRCDGR;             // degressive friction force
    double FSTFBKL;             // backlash rigidity force
    double FFRCBKL;             // backlash friction force
    double KVSCBKL;             // backlash viscous coefficient
    double kvscbkl_delta;       // KVSCBKL - KVSC
    double FSTFSTP;             // second-step rigidity force
    double fstf_base_upper;     // rigidity held for the continuation above the second step
    double fstf_base_lower;     // rigidity held for the continuation below the second step
    double KVSCSTP;             // second-step viscous coefficient
    double kvscstp_delta;       // KVSCSTP - KVSC
    double FFRCSTP;             // second-step friction force
    double FFRCCLB;             // Coulomb friction force: no law computes it, reads 0

    // 4. Characteristics and external force [N].                       offset 1352
    double FSTFCH_VAL;          // weighted rigidity characteristic force
    double fstfch_prev;
    double fstfch_rate;
    double fstfch_rate_prev;
    double FFRCCH_VAL;          // weighted friction characteristic force
    double ffrcch_prev;
    double ffrcch_rate;
    double ffrcch_rate_prev;
    double FEXT_VAL;            // weighted external force

    // 5. Time [s].                                                     offset 1424
    double time;                // time of the latest evaluation
    double step;                // step of the latest evaluation: divisor of every rate

    // 8. Stamping [N/m].                                               offset 1440
    double stiffness_stamp;     // stiffness coefficient handed to the stamping

    // 6. Enable flags (0/1), decided by initialise.                    offset 1448
    uint8_t stf_linear_only;
    uint8_t frc_linear_only;
    uint8_t cmul_enabled;
    uint8_t kmul_enabled;
    uint8_t kvscmul_enabled;
    uint8_t cpgr_enabled;
    uint8_t kpgr_enabled;
    uint8_t cdgr_enabled;
    uint8_t kdgr_enabled;
    uint8_t bkl_enabled;
    uint8_t kbklexp_enabled;
    uint8_t stp_enabled;
    uint8_t kstpexp_enabled;
    uint8_t fstfch_enabled;
    uint8_t ffrcch_enabled;
    uint8_t fext_enabled;

    // 7. Region flags (0/1) with their committed twins.                offset 1464
    uint8_t bkl_inside;
    uint8_t bkl_inside_prev;
    uint8_t bkl_below;
    uint8_t bkl_below_prev;
    uint8_t bkl_above;
    uint8_t bkl_above_prev;
    uint8_t stp_inside;
    uint8_t stp_inside_prev;
    uint8_t stp_below;
    uint8_t stp_below_prev;
    uint8_t stp_above;
    uint8_t stp_above_prev;

    // 9. Per-evaluation flags (0/1).                                   offset 1476
    uint8_t law_change_large;
    uint8_t char_change_large;
    uint8_t bkl_crossed;
    uint8_t bkl_skipped;
    uint8_t stp_crossed;
    uint8_t stp_skipped;
    uint8_t same_time;
    uint8_t spare_byte;         // alignment of what follows; never read

    // Slots that evaluate refreshes (references other than the two        offset 1484
    // characteristics): bit k for slot k, written by create with `given`.
    uint32_t refreshed_slots;

    // Steepness of the backlash and second-step blends for the         offset 1488
    // parameters they were last formed with.
    BlendMemo kvscbkl_blend;
    BlendMemo kvscstp_blend;

    // Spare room up to the instance name; never read.                  offset 1568
    uint8_t spare[772];

    // 10. Instance name, written by the host at initialise.            offset 2340
    char instance_name[TEVRAK_INSTANCE_NAME_SIZE];
};

static_assert(std::is_trivially_copyable_v<InstanceRecord>);
static_assert(std::is_standard_layout_v<InstanceRecord>);
static_assert(offsetof(InstanceRecord, DS) == 992);
static_assert(offsetof(InstanceRecord, FSTF) == 1056);
static_assert(offsetof(InstanceRecord, FSTFCH_VAL) == 1352);
static_assert(offsetof(InstanceRecord, time) == 1424);
static_assert(offsetof(InstanceRecord, stf_linear_only) == 1448);
static_assert(offsetof(InstanceRecord, bkl_inside) == 1464);
static_assert(offsetof(InstanceRecord, same_time) == 1482);
static_assert(offsetof(InstanceRecord, refreshed_slots) == 1484);
static_assert(offsetof(InstanceRecord, spare) == 1568);
static_assert(param::COUNT <= 32, "one bit per slot in refreshed_slots");
static_assert(offsetof(InstanceRecord, instance_name) == 2340);
static_assert(sizeof(InstanceRecord) == TEVRAK_INSTANCE_SIZE);
static_assert(offsetof(InstanceRecord, instance_name) + TEVRAK_INSTANCE_NAME_SIZE ==
              TEVRAK_INSTANCE_SIZE);

}  // namespace tevrak

#endif
