// The element's catalogue as the host sees it: 2 pins, 31 parameters in list order and
// 56 outputs in output-index order. The tests compare the plug-in against this table and
// take parameter and output names from it.
#ifndef TEVRAK_TESTS_SUPPORT_CATALOGUE_TABLE_H
#define TEVRAK_TESTS_SUPPORT_CATALOGUE_TABLE_H

#include <cstdint>
#include <ostream>

#include "tevrak/tevrak_types.h"

namespace tevrak_test {

// One entry of the catalogue, kept as plain aggregate data so that the whole table can be built at
// compile time. The text pointers refer to string literals, which live as long as the program, so
// a row can be copied freely and nothing has to free it.
struct CatalogueRow {
    // Counts from 0 through pins, parameters and outputs without a break and equals the row's
    // array slot. The lookups go by slot and do not read this field, so keep the two equal when
    // rows are inserted or moved.
    int index;
    int32_t kind;             // ENTRY_PIN, ENTRY_PARAMETER or ENTRY_OUTPUT
    // Not unique across kinds: CMUL is both the parameter in row 4 and the output in row 63, so a
    // search by name has to stay within one kind. Within one kind each name occurs once, and the
    // first match settles a search.
    const char* name;
    const char* description;
    // A default is kept as text, not as a number. KBKLCND, KSTPCND, KSTFCH, KFRCCH and KEXT
    // default to 1, the other parameters to 0.
    const char* extra;        // parameters: the default text; pins: the nature; outputs: ""
    // googletest finds this function through the argument's type and prints a row with it in
    // failure messages, "4 CMUL" for row 4; without it the raw bytes of the struct would be shown.
    friend void PrintTo(const CatalogueRow& row, std::ostream* os) {
        *os << row.index << " " << row.name;
    }
};

// The sum 2 + 31 + 56, written out by hand: a change to one group also means changing its own
// count and the start of the groups behind it. A size above the number of rows would still compile
// and leave rows with null names at the end.
inline constexpr int kCatalogueSize = 89;
// Rows 0 and 1 are the pins, so the parameters fill rows 2 to 32: CMUL in row 4 has list position
// 2 and DS0 in row 32 has position 30.
inline constexpr int kFirstParameterEntry = 2;   // list position = index - 2
inline constexpr int kParameterCount = 31;
// Equals kFirstParameterEntry + kParameterCount. Output indexes count from 1, which leaves 0 free
// to mean no such output; row 33 is therefore output 1 and row 88 output 56.
inline constexpr int kFirstOutputEntry = 33;     // output index = index - 32
inline constexpr int kOutputCount = 56;

// Row order carries meaning, as positions and output indexes are computed from it. Outputs 29 to
// 56 (rows 61 to 88) repeat 28 of the parameters in the same order; FSTFCH, FFRCCH and FEXT are
// left out there, and outputs 26 to 28 bear their names with _VAL added.
inline constexpr CatalogueRow kCatalogue[kCatalogueSize] = {
    {0, ENTRY_PIN, "TR1", "Predecessor node", "TRANSLATIONAL_V"},
    {1, ENTRY_PIN, "TR2", "Successor node", "TRANSLATIONAL_V"},
    {2, ENTRY_PARAMETER, "C", "Rigidity (stiffness) [N/m]", "0"},
    {3, ENTRY_PARAMETER, "KVSC", "Viscous friction coefficient [Ns/m]", "0"},
    {4, ENTRY_PARAMETER, "CMUL", "Polynomial rigidity multiplier [N/m]", "0"},
    {5, ENTRY_PARAMETER, "CEXP", "Polynomial rigidity exponent", "0"},
    {6, ENTRY_PARAMETER, "KMUL", "Polynomial friction multiplier [Ns/m]", "0"},
    {7, ENTRY_PARAMETER, "KEXP", "Polynomial friction exponent", "0"},
    {8, ENTRY_PARAMETER, "KVSCMUL", "Position dept polynomial friction mult [Ns/m]", "0"},
    {9, ENTRY_PARAMETER, "KVSCEXP", "Position dept polynomial friction exp", "0"},
    {10, ENTRY_PARAMETER, "CPGR", "Progressivity rigidity coefficient", "0"},
    {11, ENTRY_PARAMETER, "KPGR", "Progressivity friction coefficient", "0"},
    {12, ENTRY_PARAMETER, "CDGR", "Degressivity rigidity coefficient", "0"},
    {13, ENTRY_PARAMETER, "KDGR", "Degressivity friction coefficient", "0"},
    {14, ENTRY_PARAMETER, "DSBKLU", "Backlash upper limit of position diff [m]", "0"},
    {15, ENTRY_PARAMETER, "DSBKLL", "Backlash lower limit of position diff [m]", "0"},
    {16, ENTRY_PARAMETER, "CBKL", "Backlash rigidity (inside backlash range) [N/m]", "0"},
    {17, ENTRY_PARAMETER, "KBKL", "Backlash viscous friction coefficient [Ns/m]", "0"},
    {18, ENTRY_PARAMETER, "KBKLEXP", "Backlash viscous friction exponent", "0"},
    {19, ENTRY_PARAMETER, "KBKLCND", "Backlash viscous friction conditioner", "1"},
    {20, ENTRY_PARAMETER, "DSSTPU", "2nd step upper limit of position diff [m]", "0"},
    {21, ENTRY_PARAMETER, "DSSTPL", "2nd step lower limit of position diff [m]", "0"},
    {22, ENTRY_PARAMETER, "CSTP", "2nd step rigidity (outside step range) [N/m]", "0"},
    {23, ENTRY_PARAMETER, "KSTP", "2nd step viscous friction coefficient [Ns/m]", "0"},
    {24, ENTRY_PARAMETER, "KSTPEXP", "2nd step viscous friction exponent", "0"},
    {25, ENTRY_PARAMETER, "KSTPCND", "2nd step viscous friction conditioner", "1"},
    {26, ENTRY_PARAMETER, "FSTFCH", "Characteristic rigidity force [N] (f = f(ds))", "0"},
    {27, ENTRY_PARAMETER, "KSTFCH", "Characteristic rigidity force coefficient", "1"},
    {28, ENTRY_PARAMETER, "FFRCCH", "Characteristic friction force [N] (f = f(dv))", "0"},
    {29, ENTRY_PARAMETER, "KFRCCH", "Characteristic friction force coefficient", "1"},
    {30, ENTRY_PARAMETER, "FEXT", "External (arbitrary) force [N] (f = f(t))", "0"},
    {31, ENTRY_PARAMETER, "KEXT", "External source weighting coefficient", "1"},
    {32, ENTRY_PARAMETER, "DS0", "Initial position difference [m]", "0"},
    {33, ENTRY_OUTPUT, "dDACC", "Jerk difference [m/s^3]", ""},
    {34, ENTRY_OUTPUT, "DACC", "Acceleration difference [m/s^2]", ""},
    {35, ENTRY_OUTPUT, "DV", "Velocity difference [m/s]", ""},
    {36, ENTRY_OUTPUT, "DS", "Position difference [m]", ""},
    {37, ENTRY_OUTPUT, "DF", "Difference force [N]", ""},
    {38, ENTRY_OUTPUT, "V1", "Predecessor velocity [m/s]", ""},
    {39, ENTRY_OUTPUT, "V2", "Successor velocity [m/s]", ""},
    {40, ENTRY_OUTPUT, "FSTF", "Resulting rigidity force [N]", ""},
    {41, ENTRY_OUTPUT, "FFRC", "Resulting friction force [N]", ""},
    {42, ENTRY_OUTPUT, "FVSC", "Viscous friction force [N]", ""},
    {43, ENTRY_OUTPUT, "KVSCRES", "Resulting viscous friction coefficient [Ns/m]", ""},
    {44, ENTRY_OUTPUT, "FSTFPOL", "Polynomial rigidity force [N]", ""},
    {45, ENTRY_OUTPUT, "FFRCPOL", "Polynomial friction force [N]", ""},
    {46, ENTRY_OUTPUT, "KVSCPOL", "Polynomial viscous friction coefficient [Ns/m]", ""},
    {47, ENTRY_OUTPUT, "FSTFPGR", "Progressive rigidity force [N]", ""},
    {48, ENTRY_OUTPUT, "FFRCPGR", "Progressive friction force [N]", ""},
    {49, ENTRY_OUTPUT, "FSTFDGR", "Degressive rigidity force [N]", ""},
    {50, ENTRY_OUTPUT, "FFRCDGR", "Degressive friction force [N]", ""},
    {51, ENTRY_OUTPUT, "FSTFBKL", "Backlash rigidity force [N]", ""},
    {52, ENTRY_OUTPUT, "KVSCBKL", "Backlash viscous friction coefficient [Ns/m]", ""},
    {53, ENTRY_OUTPUT, "FFRCBKL", "Backlash friction force [N]", ""},
    {54, ENTRY_OUTPUT, "FSTFSTP", "2nd step rigidity force [N]", ""},
    {55, ENTRY_OUTPUT, "KVSCSTP", "2nd step viscous friction coefficient [Ns/m]", ""},
    {56, ENTRY_OUTPUT, "FFRCSTP", "2nd step viscous friction force [N]", ""},
    {57, ENTRY_OUTPUT, "FFRCCLB", "Coulomb friction force [N]", ""},
    {58, ENTRY_OUTPUT, "FSTFCH_VAL", "Characteristic rigidity force [N]", ""},
    {59, ENTRY_OUTPUT, "FFRCCH_VAL", "Characteristic friction force [N]", ""},
    {60, ENTRY_OUTPUT, "FEXT_VAL", "External (arbitrary) force [N]", ""},
    {61, ENTRY_OUTPUT, "C", "Rigidity (stiffness) [N/m]", ""},
    {62, ENTRY_OUTPUT, "KVSC", "Viscous friction coefficient [Ns/m]", ""},
    {63, ENTRY_OUTPUT, "CMUL", "Polynomial rigidity multiplier [N/m]", ""},
    {64, ENTRY_OUTPUT, "CEXP", "Polynomial rigidity exponent", ""},
    {65, ENTRY_OUTPUT, "KMUL", "Polynomial friction multiplier [Ns/m]", ""},
    {66, ENTRY_OUTPUT, "KEXP", "Polynomial friction exponent", ""},
    {67, ENTRY_OUTPUT, "KVSCMUL", "Position dept polynomial friction mult [Ns/m]", ""},
    {68, ENTRY_OUTPUT, "KVSCEXP", "Position dept polynomial friction exp", ""},
    {69, ENTRY_OUTPUT, "CPGR", "Progressivity rigidity coefficient", ""},
    {70, ENTRY_OUTPUT, "KPGR", "Progressivity friction coefficient", ""},
    {71, ENTRY_OUTPUT, "CDGR", "Degressivity rigidity coefficient", ""},
    {72, ENTRY_OUTPUT, "KDGR", "Degressivity friction coefficient", ""},
    {73, ENTRY_OUTPUT, "DSBKLU", "Backlash upper limit of position diff [m]", ""},
    {74, ENTRY_OUTPUT, "DSBKLL", "Backlash lower limit of position diff [m]", ""},
    {75, ENTRY_OUTPUT, "CBKL", "Backlash rigidity (inside backlash range) [N/m]", ""},
    {76, ENTRY_OUTPUT, "KBKL", "Backlash viscous friction coefficient [Ns/m]", ""},
    {77, ENTRY_OUTPUT, "KBKLEXP", "Backlash viscous friction exponent", ""},
    {78, ENTRY_OUTPUT, "KBKLCND", "Backlash viscous friction conditioner", ""},
    {79, ENTRY_OUTPUT, "DSSTPU", "2nd step upper limit of position diff [m]", ""},
    {80, ENTRY_OUTPUT, "DSSTPL", "2nd step lower limit of position diff [m]", ""},
    {81, ENTRY_OUTPUT, "CSTP", "2nd step rigidity (outside step range) [N/m]", ""},
    {82, ENTRY_OUTPUT, "KSTP", "2nd step viscous friction coefficient [Ns/m]", ""},
    {83, ENTRY_OUTPUT, "KSTPEXP", "2nd step viscous friction exponent", ""},
    {84, ENTRY_OUTPUT, "KSTPCND", "2nd step viscous friction conditioner", ""},
    {85, ENTRY_OUTPUT, "KSTFCH", "Characteristic rigidity force coefficient", ""},
    {86, ENTRY_OUTPUT, "KFRCCH", "Characteristic friction force coefficient", ""},
    {87, ENTRY_OUTPUT, "KEXT", "External source weighting coefficient", ""},
    {88, ENTRY_OUTPUT, "DS0", "Initial position difference [m]", ""},
};

// Name of the parameter at list position 0..30.
constexpr const char* ParameterName(int position) {
    // The position is not checked: 30 gives row 32, while 31 would already yield the first
    // output's name, dDACC.
    return kCatalogue[kFirstParameterEntry + position].name;
}

// Name of output 1..56.
constexpr const char* OutputName(int output_index) {
    // The -1 takes off the base of the output index: output 1 reads row 33 - 1 + 1 = 33 and output
    // 56 reads row 88. The index is not checked; 0 would yield the last parameter, DS0.
    return kCatalogue[kFirstOutputEntry - 1 + output_index].name;
}

// List position of a parameter, -1 for a name that is none.
int ParameterPosition(const char* name);

// Output index 1..56 of a name, 0 for a name that is no output.
int OutputIndexOf(const char* name);

}  // namespace tevrak_test

#endif
