// The catalogue as the host reads it through ListNodeInfo2: the 89 entries byte for
// byte, the fields left over from earlier calls in the one shared record, and null for
// every index outside 0..88.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "test_host.h"

namespace tevrak_test {
namespace {

// A field of the entry as a text; a failure when it has no NUL within its width.
std::string Field(const TevrakCatalogueEntry* entry, std::size_t offset, std::size_t width) {
    // strnlen stops at `width`, so an unterminated field does not run into the next one. The check
    // is not fatal: the test goes on with the whole width as the text.
    const char* bytes = reinterpret_cast<const char*>(entry) + offset;
    const std::size_t length = strnlen(bytes, width);
    EXPECT_LT(length, width) << "field at offset " << offset << " is not NUL-terminated";
    return std::string(bytes, length);
}

int32_t Kind(const TevrakCatalogueEntry* entry) {
    // Copied out bytewise, so the offset needs no particular alignment.
    int32_t kind;
    std::memcpy(&kind, reinterpret_cast<const unsigned char*>(entry) + TEVRAK_CATALOGUE_KIND_OFFSET,
                sizeof kind);
    return kind;
}

std::string Name(const TevrakCatalogueEntry* e) {
    return Field(e, TEVRAK_CATALOGUE_NAME_OFFSET, TEVRAK_CATALOGUE_TEXT_SIZE);
}
std::string Description(const TevrakCatalogueEntry* e) {
    return Field(e, TEVRAK_CATALOGUE_DESCRIPTION_OFFSET, TEVRAK_CATALOGUE_TEXT_SIZE);
}
std::string DefaultText(const TevrakCatalogueEntry* e) {
    return Field(e, TEVRAK_CATALOGUE_DEFAULT_OFFSET, TEVRAK_CATALOGUE_DEFAULT_SIZE);
}
std::string Nature(const TevrakCatalogueEntry* e) {
    return Field(e, TEVRAK_CATALOGUE_NATURE_OFFSET, TEVRAK_CATALOGUE_TEXT_SIZE);
}

// A copy is needed because later calls write into the same record; comparing through a kept
// pointer would compare the record with itself.
std::vector<unsigned char> Snapshot(const TevrakCatalogueEntry* e) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(e);
    return std::vector<unsigned char>(bytes, bytes + TEVRAK_CATALOGUE_ENTRY_SIZE);
}

// Snapshot reads this many bytes from the entry, so a differing struct size must stop the build.
static_assert(sizeof(TevrakCatalogueEntry) == TEVRAK_CATALOGUE_ENTRY_SIZE);

class Catalogue : public HostTestWithParam<CatalogueRow> {};

// All fields are read before the next list_node_info call, which would overwrite them.
TEST_P(Catalogue, EntryMatchesTheTable) {
    const CatalogueRow& row = GetParam();
    const TevrakCatalogueEntry* entry = host.exports().list_node_info(row.index);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(Name(entry), row.name);
    EXPECT_EQ(Kind(entry), row.kind);
    EXPECT_EQ(Description(entry), row.description);
    // What `extra` means depends on the kind: the default text of a parameter, the nature of a
    // pin. For other kinds neither field is compared, since it may hold an earlier entry's text.
    if (row.kind == ENTRY_PARAMETER) {
        EXPECT_EQ(DefaultText(entry), row.extra);
    }
    if (row.kind == ENTRY_PIN) {
        EXPECT_EQ(Nature(entry), row.extra);
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(entry);
    EXPECT_EQ(bytes[51], 0) << "reserved byte 51";
    EXPECT_EQ(bytes[363], 0) << "reserved byte 363";
    EXPECT_EQ(bytes[415], 0) << "reserved byte 415";
}

// Names repeat (parameters and their outputs): the index comes first.
std::string EntryName(const ::testing::TestParamInfo<CatalogueRow>& p) {
    return "E" + std::to_string(p.param.index) + "_" + p.param.name;
}

INSTANTIATE_TEST_SUITE_P(AllEntries, Catalogue, ::testing::ValuesIn(kCatalogue), EntryName);

TEST_F(HostTest, TheCatalogueEndsAfter89Entries) {
    // Counting stops at the first null, so a gap in the list would show as a smaller count. The
    // cap of 1000 turns a list that never ends into a failure, not a hang.
    int count = 0;
    while (count < 1000 && host.exports().list_node_info(count) != nullptr) ++count;
    EXPECT_EQ(count, kCatalogueSize);
}

// Each call writes only the fields of its entry's kind; the others keep what earlier
// calls left.
struct LeftoverCase {
    const char* label;
    // Indices called in this order: `first` writes the field under test, `second` is of a kind
    // that does not.
    int first, second;
    bool default_text;      // check default_text (else nature)
    const char* expected;
    friend void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.label; }
};

class Leftovers : public HostTestWithParam<LeftoverCase> {};

// Entry 33 follows both 2 and 19 in the cases below, and the default reads "0" after one and "1"
// after the other. So the text must come from the first call, not from entry 33.
TEST_P(Leftovers, FieldsOfOtherKindsKeepTheEarlierText) {
    const LeftoverCase& c = GetParam();
    // Called for what it writes into the record; the pointer itself is not needed.
    ASSERT_NE(host.exports().list_node_info(c.first), nullptr);
    const TevrakCatalogueEntry* entry = host.exports().list_node_info(c.second);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(c.default_text ? DefaultText(entry) : Nature(entry), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, Leftovers,
    ::testing::Values(LeftoverCase{"ParameterThenOutput", 2, 33, true, "0"},
                      LeftoverCase{"DefaultOneThenOutput", 19, 33, true, "1"},
                      LeftoverCase{"DefaultOneThenPin", 31, 1, true, "1"},
                      LeftoverCase{"PinThenParameter", 0, 2, false, "TRANSLATIONAL_V"},
                      LeftoverCase{"PinThenOutput", 1, 88, false, "TRANSLATIONAL_V"}),
    CaseLabel());

class OutOfRange : public HostTestWithParam<int32_t> {};

TEST_P(OutOfRange, GivesNullAndLeavesTheRecordAsItWas) {
    // Fills the record with a known entry first, so that a write by the failing call would show
    // up. `entry` is read again after the null return.
    const TevrakCatalogueEntry* entry = host.exports().list_node_info(19);
    ASSERT_NE(entry, nullptr);
    const std::vector<unsigned char> before = Snapshot(entry);
    EXPECT_EQ(host.exports().list_node_info(GetParam()), nullptr);
    EXPECT_EQ(Snapshot(entry), before);
}

std::string IndexName(const ::testing::TestParamInfo<int32_t>& p) {
    // Widened to 64 bits because -INT32_MIN does not fit in 32. A minus sign is not allowed in a
    // test name, so -89 becomes "Minus89".
    const int64_t v = p.param;
    return v < 0 ? "Minus" + std::to_string(-v) : std::to_string(v);
}

// Covers both edges, 89 and -1, and the extremes of the type, where index arithmetic could wrap.
INSTANTIATE_TEST_SUITE_P(Indices, OutOfRange,
                         ::testing::Values(89, 90, 1000, INT32_MAX, -1, -89, INT32_MIN), IndexName);

TEST_F(HostTest, EveryCallReturnsTheSameRecord) {
    const TevrakCatalogueEntry* first = host.exports().list_node_info(0);
    const TevrakCatalogueEntry* last = host.exports().list_node_info(88);
    // Checking `first` is enough: the comparisons that follow tie the other pointers to it.
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, last);
    EXPECT_EQ(host.exports().list_node_info(40), first);
}

// The bytes are checked after each call rather than once at the end, so a failure names the entry
// that wrote them.
TEST_F(HostTest, ReservedBytesStayZeroThroughAWalk) {
    for (int i = 0; i < kCatalogueSize; ++i) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(host.exports().list_node_info(i));
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(bytes[51], 0) << "after entry " << i;
        EXPECT_EQ(bytes[363], 0) << "after entry " << i;
        EXPECT_EQ(bytes[415], 0) << "after entry " << i;
    }
    // Backwards as well, so every kind follows every other.
    for (int i = kCatalogueSize - 1; i >= 0; --i) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(host.exports().list_node_info(i));
        ASSERT_NE(bytes, nullptr);
        // The OR is 0 only when all three bytes are.
        EXPECT_EQ(bytes[51] | bytes[363] | bytes[415], 0) << "after entry " << i;
    }
}

}  // namespace
}  // namespace tevrak_test
