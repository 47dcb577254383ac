// Type codes: the accessors and their exceptions over a native type code and over the same type
// code in serialized form (as it arrives from a peer), a damaged serialized form, the member
// additions and their errors, and the factory's creation, cloning and deletion. Under the leak
// sanitizer every failed creation is checked to leave nothing allocated.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dds_c/dds_typecode.h"
#include "platform/osapi/heap_test_support.h"
#include "platform/tests/leak_check.h"
#include "platform/tests/log_capture.h"

namespace {

// The set-up code, the deleter and the tests all reach the same factory instance through this
// helper. A case that wants a missing factory passes nullptr in its place.
DDS_TypeCodeFactory *factory() {
    return DDS_TypeCodeFactory_get_instance();
}

// A unique_ptr does not call its deleter when it holds null, so the null result of a failed
// creation can be wrapped without causing a refused deletion and its log line. The exception from
// the deletion is dropped, because a deleter has no caller to report it to.
struct TcDeleter {
    void operator()(DDS_TypeCode *tc) const {
        DDS_ExceptionCode_t ex;
        DDS_TypeCodeFactory_delete_tc(factory(), tc, &ex);
    }
};
using TcPtr = std::unique_ptr<DDS_TypeCode, TcDeleter>;

// A caller buffer holding a type code in serialized form, 4-aligned as the wire layer wants it.
struct SerializedTc {
    // Pointers from tc() lead into this vector's heap storage. Moving the struct keeps them valid,
    // but resizing the vector or destroying the struct does not.
    std::vector<uint32_t> words;
    DDS_TypeCode *tc() { return reinterpret_cast<DDS_TypeCode *>(words.data()); }
};

// Writes the type code through the factory's clone into a caller buffer, with the flag that asks
// for the serialized form. A failure is recorded with EXPECT because a fatal gtest assertion needs
// a function returning void; the block is returned either way.
SerializedTc serialize(const DDS_TypeCode *tc) {
    SerializedTc out;
    // 1024 words are the 4096 octets announced to the clone below, and the two numbers must change
    // together. The zero fill leaves known content behind the end of the type code.
    out.words.assign(1024, 0);
    // The clone takes the address of the output pointer, and that pointer must already lead to
    // storage: a null one is refused, as the "clone into no buffer" case shows.
    DDS_TypeCode *buffer = out.tc();
    // Starting from -1 shows whether the call wrote an exception at all; a variable that was
    // already 0 would pass even if the call left it alone. The other tests preset their exceptions
    // for the same reason.
    DDS_ExceptionCode_t ex = -1;
    DDS_TypeCodeFactory_clone_tc_no_mem(factory(), tc, DDS_BOOLEAN_FALSE, &buffer, 4096, &ex);
    EXPECT_EQ(ex, DDS_EXCEPTION_NONE);
    return out;
}

// Lets a member description sequence show the caller's elements (not owned, nothing to free).
template <class Seq, class T>
void view(Seq *seq, std::vector<T> &elements) {
    // Callers declare their sequences without initializing them, so every field is cleared before
    // the few that matter are set.
    memset(seq, 0, sizeof(*seq));
    // Without the magic number a sequence counts as uninitialized: the length getter then logs an
    // error and reports 0, as the member sequence test below shows.
    seq->init_magic = DDS_SEQUENCE_MAGIC_NUMBER;
    seq->owned = DDS_BOOLEAN_FALSE;
    // The sequence borrows the vector's storage, so the vector must stay alive and must not grow
    // while the sequence is in use. Viewing a second vector just points the sequence elsewhere.
    seq->contiguous_buffer = elements.data();
    seq->maximum = seq->length = (DDS_Long)elements.size();
}

// Reduces a nested type code to text so that it fits the string results of the accessor tables. A
// long gives "kind 2", and a missing type code gives "null" without being asked for its kind.
std::string describe(const DDS_TypeCode *tc) {
    if (tc == nullptr) {
        return "null";
    }
    DDS_ExceptionCode_t ex;
    return "kind " + std::to_string((int)DDS_TypeCode_kind(tc, &ex));
}

// One type code of every kind, built through the factory and the member additions.
struct TypeSet {
    // Sole owner of the type codes; the map below only borrows them. The order of destruction does
    // not matter, because a type code built from another one holds its own clone of it.
    std::vector<TcPtr> owned;
    std::map<std::string, DDS_TypeCode *> byName;

    // Takes ownership and files the type code under the name the tables look up. A failed creation
    // is reported but still filed, as null, so the constructor runs on to its end.
    DDS_TypeCode *keep(const char *name, DDS_TypeCode *tc) {
        EXPECT_NE(tc, nullptr) << name;
        owned.emplace_back(tc);
        // The map orders its keys, so loops over it visit the types by name and not in the order
        // of creation.
        byName[name] = tc;
        return tc;
    }

    // The values differ from member to member so that a mixed-up index or field shows in an
    // answer. The tables and the equality cases depend on these numbers, so a change here has to
    // be carried into them.
    TypeSet() {
        DDS_ExceptionCode_t ex;
        // Used again below as the type of member y, and kept under its own name as well. The
        // struct clones it, so both can be deleted independently.
        DDS_TypeCode *seq5 = keep(
            "sequence", DDS_TypeCodeFactory_create_sequence_tc(factory(), 5, &DDS_PrimitiveTc_long, &ex));
        DDS_TypeCode *str10 = keep("string", DDS_TypeCodeFactory_create_string_tc(factory(), 10, &ex));

        // After name and type come the pointer flag, the bit count and the key flag. So x is the
        // key, y is a pointer, and z is a bit field of 3 bits; -1 stands for no bit field.
        std::vector<DDS_StructMember> point = {{(char *)"x", &DDS_PrimitiveTc_long, 0, -1, 1},
                                               {(char *)"y", seq5, 1, -1, 0},
                                               {(char *)"z", &DDS_PrimitiveTc_short, 0, 3, 0}};
        DDS_StructMemberSeq pointSeq;
        view(&pointSeq, point);
        keep("struct", DDS_TypeCodeFactory_create_struct_tc(factory(), "Point", &pointSeq, &ex));

        // Two labels on one member and a single one on the other cover both ways of storing
        // labels: an array for {1, 2} and an inline value for {3}.
        std::vector<DDS_Long> labelsA = {1, 2};
        std::vector<DDS_Long> labelsB = {3};
        std::vector<DDS_UnionMember> cases(2);
        // The label sequences start empty and are pointed at their vectors afterwards. The vector
        // of cases already has its final size, so its elements do not move under the views.
        cases[0] = {(char *)"a", 0, {}, &DDS_PrimitiveTc_long};
        cases[1] = {(char *)"b", 1, {}, str10};
        view(&cases[0].labels, labelsA);
        view(&cases[1].labels, labelsB);
        DDS_UnionMemberSeq caseSeq;
        view(&caseSeq, cases);
        keep("union",
             DDS_TypeCodeFactory_create_union_tc(factory(), "U", &DDS_PrimitiveTc_long, 1, &caseSeq, &ex));

        // The ordinals leave a gap, so GREEN has index 1 but ordinal 5. An accessor that returned
        // the index in place of the ordinal would be caught.
        std::vector<DDS_EnumMember> colors = {{(char *)"RED", 0}, {(char *)"GREEN", 5}};
        DDS_EnumMemberSeq colorSeq;
        view(&colorSeq, colors);
        keep("enum", DDS_TypeCodeFactory_create_enum_tc(factory(), "Color", &colorSeq, &ex));

        keep("alias", DDS_TypeCodeFactory_create_alias_tc(factory(), "Name", str10, DDS_BOOLEAN_TRUE, &ex));

        std::vector<DDS_UnsignedLong> dims45 = {4, 5};
        std::vector<DDS_UnsignedLong> dims7 = {7};
        DDS_UnsignedLongSeq dimSeq;
        view(&dimSeq, dims45);
        keep("array45", DDS_TypeCodeFactory_create_array_tc(factory(), &dimSeq, &DDS_PrimitiveTc_short, &ex));
        // The same sequence now describes the second array. This works because the first array
        // copied its dimensions: 4 and 5 remain readable after both the sequence and the vectors
        // are gone.
        view(&dimSeq, dims7);
        keep("array7", DDS_TypeCodeFactory_create_array_tc(factory(), &dimSeq, &DDS_PrimitiveTc_octet, &ex));

        // The last two numbers are the key flag, 0, and the visibility, 1. The value type is
        // created without a base, which the accessors report as a null type with no exception.
        std::vector<DDS_ValueMember> valueMembers = {{(char *)"v", &DDS_PrimitiveTc_long, 0, -1, 0, 1}};
        DDS_ValueMemberSeq valueSeq;
        view(&valueSeq, valueMembers);
        keep("value", DDS_TypeCodeFactory_create_value_tc(factory(), "V", 2, nullptr, &valueSeq, &ex));

        // A sparse type starts without members and receives them one at a time through add_member,
        // unlike the struct, which takes a whole sequence at creation.
        DDS_TypeCode *sparse =
            keep("sparse", DDS_TypeCodeFactory_create_sparse_tc(factory(), "S", 0, nullptr, &ex));
        // The return value is the position of the new member, so p yields 0 and q yields 1. The
        // ids 3 and 7 differ from the positions so that the search by id cannot be confused with
        // an index.
        EXPECT_EQ(DDS_TypeCode_add_member(sparse, "p", 3, &DDS_PrimitiveTc_long, 0, 1, 0, -1, &ex), 0);
        EXPECT_EQ(DDS_TypeCode_add_member(sparse, "q", 7, &DDS_PrimitiveTc_double,
                                          DDS_TypeCodeMember_FLAG_KEY, 1, 1, -1, &ex),
                  1);
    }
};

// The same set in serialized form.
struct SerializedSet {
    // The map points into the heap storage of these blocks. Copying the set would leave the copy's
    // map pointing at the blocks of its source.
    std::vector<SerializedTc> blocks;
    std::map<std::string, DDS_TypeCode *> byName;
    explicit SerializedSet(const TypeSet &native) {
        blocks.reserve(native.byName.size());
        for (const auto &[name, tc] : native.byName) {
            // Moving the returned block into the vector hands over its storage, and the pointer is
            // taken from the block in its final place.
            blocks.push_back(serialize(tc));
            byName[name] = blocks.back().tc();
        }
    }
};

using Types = std::map<std::string, DDS_TypeCode *>;

// One question put to a set of types. The answer is kept as text so that counts, names and nested
// types share one table.
struct AccessorCase {
    const char *what;
    // The case looks its type up by name in the map it is given, so the same case runs on native
    // and serialized type codes. Generic lambdas receive the exception pointer with its declared
    // type, even when nullptr is passed.
    std::function<std::string(const Types &, DDS_ExceptionCode_t *)> call;
    std::string result;
    // As the tables use the numbers, 0 comes with an answer, 3 with a null type code, 6 with a
    // question that the kind does not support, and 7 with an index past the end.
    DDS_ExceptionCode_t exception;
};

// The wide parameter holds both the signed and the unsigned 32-bit results, so -1 prints as "-1"
// and a large unsigned count stays positive.
std::string n(long long v) {
    return std::to_string(v);
}
// Building a std::string from a null pointer is undefined, and several accessors answer null for
// kinds without names, so null is turned into text first.
std::string s(const char *text) {
    return text != nullptr ? std::string(text) : "null";
}

// Names, members, labels, ordinals and member flags.
const std::vector<AccessorCase> &memberCases() {
    // Built once, on the first call, and then shared, which lets the caller take begin() and end()
    // from two separate calls. Struct members count as required even though y sets no such flag,
    // union members do not, and a sparse member does when it is a key.
    static const std::vector<AccessorCase> cases = {
        {"kind of a struct", [](const Types &t, auto ex) { return n(DDS_TypeCode_kind(t.at("struct"), ex)); },
         "10", 0},
        {"kind of NULL", [](const Types &, auto ex) { return n(DDS_TypeCode_kind(nullptr, ex)); }, "0", 3},
        {"name", [](const Types &t, auto ex) { return s(DDS_TypeCode_name(t.at("struct"), ex)); }, "Point",
         0},
        {"name of an alias", [](const Types &t, auto ex) { return s(DDS_TypeCode_name(t.at("alias"), ex)); },
         "Name", 0},
        {"name of a sequence",
         [](const Types &t, auto ex) { return n(DDS_TypeCode_name(t.at("sequence"), ex) == nullptr); }, "1",
         6},
        {"member count",
         [](const Types &t, auto ex) { return n(DDS_TypeCode_member_count(t.at("struct"), ex)); }, "3", 0},
        {"member count of an alias",
         [](const Types &t, auto ex) { return n(DDS_TypeCode_member_count(t.at("alias"), ex)); }, "0", 6},
        {"member name",
         [](const Types &t, auto ex) { return s(DDS_TypeCode_member_name(t.at("struct"), 1, ex)); }, "y", 0},
        {"member name past the count",
         [](const Types &t, auto ex) {
             // The struct has members 0 to 2, so index 3 is the first one past the end. The
             // comparison with nullptr turns into "1" when no name is handed out.
             return n(DDS_TypeCode_member_name(t.at("struct"), 3, ex) == nullptr);
         },
         "1", 7},
        {"enumerator name",
         [](const Types &t, auto ex) { return s(DDS_TypeCode_member_name(t.at("enum"), 1, ex)); }, "GREEN",
         0},
        {"label count",
         [](const Types &t, auto ex) { return n(DDS_TypeCode_member_label_count(t.at("union"), 0, ex)); },
         "2", 0},
        {"second of two labels",
         [](const Types &t, auto ex) { return n(DDS_TypeCode_member_label(t.at("union"), 0, 1, ex)); }, "2",
         0},
        {"inline label",
         [](const Types &t, auto ex) { return n(DDS_TypeCode_member_label(t.at("union"), 1, 0, ex)); }, "3",
         0},
        {"label past a single one",
         [](const Types &t, auto ex) { return n(DDS_TypeCode_member_label(t.at("union"), 1, 1, ex)); }, "0",
         7},
        {"label of a struct member",
         [](const Types &t, auto ex) { return n(DDS_TypeCode_member_label(t.at("struct"), 0, 0, ex)); }, "0",
         6},
        {"ordinal",
         [](const Types &t, auto ex) { return n(DDS_TypeCode_member_ordinal(t.at("enum"), 1, ex)); }, "5", 0},
        {"ordinal of a struct member",
         [](const Types &t, auto ex) { return n(DDS_TypeCode_member_ordinal(t.at("struct"), 0, ex)); }, "0",
         6},
        {"key member",
         [](const Types &t, auto ex) { return n(DDS_TypeCode_is_member_key(t.at("struct"), 0, ex)); }, "1",
         0},
        {"non-key member",
         [](const Types &t, auto ex) { return n(DDS_TypeCode_is_member_key(t.at("struct"), 1, ex)); }, "0",
         0},
        {"key of an enumerator",
         [](const Types &t, auto ex) { return n(DDS_TypeCode_is_member_key(t.at("enum"), 0, ex)); }, "0", 6},
        {"struct member required",
         [](const Types &t, auto ex) { return n(DDS_TypeCode_is_member_required(t.at("struct"), 1, ex)); },
         "1", 0},
        {"union member not required",
         [](const Types &t, auto ex) { return n(DDS_TypeCode_is_member_required(t.at("union"), 0, ex)); },
         "0", 0},
        {"sparse key member required",
         [](const Types &t, auto ex) { return n(DDS_TypeCode_is_member_required(t.at("sparse"), 1, ex)); },
         "1", 0},
        {"sparse plain member optional",
         [](const Types &t, auto ex) { return n(DDS_TypeCode_is_member_required(t.at("sparse"), 0, ex)); },
         "0", 0},
    };
    return cases;
}

// Bounds, dimensions and the nested type codes of a type.
const std::vector<AccessorCase> &boundAndNestedTypeCases() {
    // Length depends on the kind: it is the bound of a sequence or string and the first dimension
    // of an array. The 4x5 array therefore answers 4, although its record keeps 0 in the length
    // field. Array dimensions are indexed from 0, so index 2 of that array is out of bounds.
    static const std::vector<AccessorCase> cases = {
        {"discriminator",
         [](const Types &t, auto ex) { return describe(DDS_TypeCode_discriminator_type(t.at("union"), ex)); },
         "kind 2", 0},
        {"discriminator of a struct",
         [](const Types &t, auto ex) {
             return describe(DDS_TypeCode_discriminator_type(t.at("struct"), ex));
         },
         "null", 6},
        {"default index",
         [](const Types &t, auto ex) { return n(DDS_TypeCode_default_index(t.at("union"), ex)); }, "1", 0},
        {"sequence bound",
         [](const Types &t, auto ex) { return n(DDS_TypeCode_length(t.at("sequence"), ex)); }, "5", 0},
        {"string bound", [](const Types &t, auto ex) { return n(DDS_TypeCode_length(t.at("string"), ex)); },
         "10", 0},
        {"length of a 4x5 array",
         [](const Types &t, auto ex) { return n(DDS_TypeCode_length(t.at("array45"), ex)); }, "4", 0},
        {"length of a 7 array",
         [](const Types &t, auto ex) { return n(DDS_TypeCode_length(t.at("array7"), ex)); }, "7", 0},
        {"length of a struct",
         [](const Types &t, auto ex) { return n(DDS_TypeCode_length(t.at("struct"), ex)); }, "0", 6},
        {"dimension count",
         [](const Types &t, auto ex) { return n(DDS_TypeCode_array_dimension_count(t.at("array45"), ex)); },
         "2", 0},
        {"second dimension",
         [](const Types &t, auto ex) { return n(DDS_TypeCode_array_dimension(t.at("array45"), 1, ex)); }, "5",
         0},
        {"dimension past the count",
         [](const Types &t, auto ex) { return n(DDS_TypeCode_array_dimension(t.at("array45"), 2, ex)); }, "0",
         7},
        {"single dimension",
         [](const Types &t, auto ex) { return n(DDS_TypeCode_array_dimension(t.at("array7"), 0, ex)); }, "7",
         0},
        {"dimension of a sequence",
         [](const Types &t, auto ex) { return n(DDS_TypeCode_array_dimension_count(t.at("sequence"), ex)); },
         "0", 6},
        {"aliased type",
         [](const Types &t, auto ex) { return describe(DDS_TypeCode_content_type(t.at("alias"), ex)); },
         "kind 13", 0},
        {"element type",
         [](const Types &t, auto ex) { return describe(DDS_TypeCode_content_type(t.at("array45"), ex)); },
         "kind 1", 0},
        {"content of a struct",
         [](const Types &t, auto ex) { return describe(DDS_TypeCode_content_type(t.at("struct"), ex)); },
         "null", 6},
        {"alias pointer",
         [](const Types &t, auto ex) { return n(DDS_TypeCode_is_alias_pointer(t.at("alias"), ex)); }, "1", 0},
        {"null base",
         [](const Types &t, auto ex) { return describe(DDS_TypeCode_concrete_base_type(t.at("value"), ex)); },
         "null", 0},
        {"base of a struct",
         [](const Types &t, auto ex) {
             // This differs from the value type case just above. Both answer null, but a value
             // type may have a base and lacks one, which is no exception, while a struct cannot be
             // asked at all. The exception is what tells them apart.
             return describe(DDS_TypeCode_concrete_base_type(t.at("struct"), ex));
         },
         "null", 6},
    };
    return cases;
}

// Representations of members, their ids and types, and the search by id.
const std::vector<AccessorCase> &representationCases() {
    // The failure value depends on the call. A search by id gives -1 for an unused id without an
    // exception, -1 with an exception for a struct, but 0 for NULL. Since 0 is also a valid member
    // position, a caller has to look at the exception before using the result.
    static const std::vector<AccessorCase> cases = {
        {"representations of a struct member",
         [](const Types &t, auto ex) {
             // A struct member has exactly one representation, its own type, so code that walks
             // members through their representations handles structs and sparse types alike.
             return n(DDS_TypeCode_member_representation_count(t.at("struct"), 2, ex));
         },
         "1", 0},
        {"representations of a sparse member",
         [](const Types &t, auto ex) {
             return n(DDS_TypeCode_member_representation_count(t.at("sparse"), 1, ex));
         },
         "1", 0},
        {"representations of an enumerator",
         [](const Types &t, auto ex) {
             return n(DDS_TypeCode_member_representation_count(t.at("enum"), 0, ex));
         },
         "0", 6},
        {"representation id",
         [](const Types &t, auto ex) {
             return n(DDS_TypeCode_member_representation_id(t.at("sparse"), 1, 0, ex));
         },
         "7", 0},
        {"representation id past the count",
         [](const Types &t, auto ex) {
             // Member p has a single representation at index 0, so index 1 is out of bounds. The
             // answer is then 0, an id that add_member refuses for a sparse member.
             return n(DDS_TypeCode_member_representation_id(t.at("sparse"), 0, 1, ex));
         },
         "0", 7},
        {"representation id of a struct",
         [](const Types &t, auto ex) {
             // Struct members have no ids. The answer is the largest signed 32-bit number,
             // 2147483647, and not 0 as for an index past the count.
             return n(DDS_TypeCode_member_representation_id(t.at("struct"), 0, 0, ex));
         },
         "2147483647", 6},
        {"representation id of NULL",
         [](const Types &, auto ex) { return n(DDS_TypeCode_member_representation_id(nullptr, 0, 0, ex)); },
         "2147483647", 3},
        {"member pointer",
         [](const Types &t, auto ex) { return n(DDS_TypeCode_is_member_pointer(t.at("struct"), 1, ex)); },
         "1", 0},
        {"sparse member pointer",
         [](const Types &t, auto ex) {
             return n(DDS_TypeCode_is_member_representation_pointer(t.at("sparse"), 1, 0, ex));
         },
         "1", 0},
        {"member type",
         [](const Types &t, auto ex) { return describe(DDS_TypeCode_member_type(t.at("struct"), 1, ex)); },
         "kind 14", 0},
        {"union member type",
         [](const Types &t, auto ex) { return describe(DDS_TypeCode_member_type(t.at("union"), 1, ex)); },
         "kind 13", 0},
        {"sparse member type",
         [](const Types &t, auto ex) {
             // Member q was added as a double, which has kind 6. A type mixed up with that of
             // member p would give kind 2.
             return describe(DDS_TypeCode_member_representation_type(t.at("sparse"), 1, 0, ex));
         },
         "kind 6", 0},
        {"second representation of a struct member",
         [](const Types &t, auto ex) {
             return describe(DDS_TypeCode_member_representation_type(t.at("struct"), 0, 1, ex));
         },
         "null", 7},
        {"member type past the count",
         [](const Types &t, auto ex) { return describe(DDS_TypeCode_member_type(t.at("value"), 1, ex)); },
         "null", 7},
        {"member by id",
         [](const Types &t, auto ex) { return n(DDS_TypeCode_find_member_by_id(t.at("sparse"), 7, ex)); },
         "1", 0},
        {"member by an unused id",
         [](const Types &t, auto ex) { return n(DDS_TypeCode_find_member_by_id(t.at("sparse"), 9, ex)); },
         "-1", 0},
        {"member by id of a struct",
         [](const Types &t, auto ex) { return n(DDS_TypeCode_find_member_by_id(t.at("struct"), 3, ex)); },
         "-1", 6},
        {"member by id of NULL",
         [](const Types &, auto ex) { return n(DDS_TypeCode_find_member_by_id(nullptr, 3, ex)); }, "0", 3},
    };
    return cases;
}

// Puts the joined tables to one set of types. The form is just a label for the messages, so that a
// failure tells which of the two runs it came from.
void runAccessorTable(const Types &types, const char *form) {
    std::vector<AccessorCase> all = memberCases();
    all.insert(all.end(), boundAndNestedTypeCases().begin(), boundAndNestedTypeCases().end());
    all.insert(all.end(), representationCases().begin(), representationCases().end());
    for (const AccessorCase &c : all) {
        // The exception is reset for each case; otherwise an accessor that writes nothing could
        // pass on the value left by the case before it.
        DDS_ExceptionCode_t ex = -1;
        EXPECT_EQ(c.call(types, &ex), c.result) << form << ": " << c.what;
        EXPECT_EQ(ex, c.exception) << form << ": " << c.what;
        // Without an exception pointer the answer is the same and nothing is reported.
        EXPECT_EQ(c.call(types, nullptr), c.result) << form << " without exception: " << c.what;
    }
}

TEST(TypeCodeAccessorTest, AnswersAndExceptionsAreTheSameOnBothForms) {
    TypeSet native;
    // The serialized set is made from the native one, so one table of expected answers holds for
    // both.
    SerializedSet serialized(native);
    // The capture starts after the types are built and serialized, so its lines can come only from
    // the accessor calls.
    LogCapture capture(&QAVLog_g_maskDds);
    runAccessorTable(native.byName, "native");
    runAccessorTable(serialized.byName, "serialized");
    EXPECT_EQ(capture.lines(), std::vector<std::string>{}) << "accessors log nothing";
}

// A peer's type code whose header announces fewer octets than its members need: every read that
// would leave the announced block fails with a bad type code, never reading past it.
TEST(TypeCodeAccessorTest, DamagedSerializedFormGivesBadTypeCode) {
    TypeSet native;
    // The block still holds the full type code in its 4096 octets and only the announced length
    // shrinks. A read past the announced end would therefore find intact members and return them,
    // so the null results are what prove the check.
    SerializedTc block = serialize(native.byName.at("struct"));
    unsigned char *octets = reinterpret_cast<unsigned char *>(block.words.data());
    const uint16_t cut = 12;  // room for the name, not for the members
    // The length is a 16-bit field at octet 4 and counts what follows the 6-octet header. With 12
    // the type code ends after octet 18. memcpy is used to write it among the raw octets without
    // an aliased store.
    memcpy(octets + 4, &cut, sizeof(cut));
    DDS_ExceptionCode_t ex = -1;
    // The kind lies in the header, before the length, so it can still be answered when the body is
    // cut.
    EXPECT_EQ(DDS_TypeCode_kind(block.tc(), &ex), DDS_TK_STRUCT);
    EXPECT_EQ(ex, DDS_EXCEPTION_NONE);
    EXPECT_EQ(DDS_TypeCode_member_name(block.tc(), 0, &ex), nullptr);
    EXPECT_EQ(ex, DDS_EXCEPTION_BAD_TYPECODE);
    EXPECT_EQ(DDS_TypeCode_member_type(block.tc(), 0, &ex), nullptr);
    EXPECT_EQ(ex, DDS_EXCEPTION_BAD_TYPECODE);
}

// The largest block asked of the heap while a guard lives.
class LargestAllocation {
public:
    // Clears the mark left by an earlier guard and then routes the heap's requests to the
    // functions below. The state is static, so two guards must not overlap.
    LargestAllocation() {
        largest_ = 0;
        QAVOsapiHeap_setSystemAllocator(&kSystem);
    }
    ~LargestAllocation() { QAVOsapiHeap_setSystemAllocator(nullptr); }
    static size_t largest() { return largest_; }

private:
    // The size is recorded before the request is made, so an oversized request counts even when
    // the system refuses it. calloc and realloc match the plain free in the table, whichever of
    // them made the block.
    static void *allocate(size_t size) {
        largest_ = std::max<size_t>(largest_, size);
        return calloc(1, size);
    }
    static void *reallocate(void *block, size_t size) {
        largest_ = std::max<size_t>(largest_, size);
        return realloc(block, size);
    }
    // The heap is given the address of this table, so it needs static storage and must not live
    // inside the guard object.
    static constexpr QAVOsapiHeapSystemAllocator kSystem = {allocate, reallocate, free};
    // Static because the allocator callbacks are plain functions without a context argument, which
    // leaves them no way to reach a guard instance.
    static inline size_t largest_ = 0;
};

// A peer's type code may announce any member count: its member index is never sized by a count
// that the type code's own octets cannot hold (a few hundred octets must not buy gigabytes).
TEST(TypeCodeIndexTest, MemberCountBeyondTheSerializedOctetsIsRefusedBeforeAllocating) {
    TypeSet native;
    for (const char *name : {"enum", "struct"}) {
        SCOPED_TRACE(name);
        SerializedTc block = serialize(native.byName.at(name));
        DDS_ExceptionCode_t ex = -1;
        // The count is read through the accessor and then searched for in the raw words: 2 for the
        // enum, 3 for the struct. Skipping two words passes over the 6-octet header and the two
        // octets after it.
        const DDS_UnsignedLong count = DDS_TypeCode_member_count(block.tc(), &ex);
        ASSERT_EQ(ex, DDS_EXCEPTION_NONE);
        // The count is the first word holding it after the header; make it 100 million.
        auto at = std::find(block.words.begin() + 2, block.words.end(), count);
        ASSERT_NE(at, block.words.end());
        *at = 100000000u;
        // Confirms that the word just changed really was the member count. Had the search hit some
        // other equal word, the index would be built from an intact count and the test would prove
        // nothing.
        ASSERT_EQ(DDS_TypeCode_member_count(block.tc(), &ex), 100000000u);
        // The guard starts only now, so building and serializing the types does not enter the
        // measurement. It ends with each turn of the loop, so the enum and the struct are measured
        // separately.
        LargestAllocation heap;
        DDS_TypeCodeIndex *index = DDS_TypeCodeIndex_new(block.tc());
        EXPECT_EQ(index, nullptr);
        // The expectation above does not stop the test, so an index that was created by mistake is
        // still released here.
        DDS_TypeCodeIndex_delete(index);
        // The limit lies well above the 4096-octet block and far below what 100 million entries
        // need: even one octet per entry would be about 95 megabytes.
        EXPECT_LT(heap.largest(), size_t{65536});
    }
}

TEST(TypeCodeAccessorTest, KindIgnoresTheFlagBitsOfANativeRecord) {
    // A copy of a predefined record is changed so that the shared one stays as it is. It has no
    // members, so only its kind may be asked for.
    DDS_TypeCode record = DDS_PrimitiveTc_long;
    // A native record keeps flags above the kind in the same word. A struct is kind 10, so with
    // 0x0100 alone the word holds 0x010A, and the accessor has to strip the upper bits to answer
    // 10 again.
    record.kind = DDS_TK_STRUCT | 0x0100u | DDS_TypeCode_KIND_FLAG_INDEXED;
    DDS_ExceptionCode_t ex = -1;
    EXPECT_EQ(DDS_TypeCode_kind(&record, &ex), DDS_TK_STRUCT);
    EXPECT_EQ(ex, DDS_EXCEPTION_NONE);
}

// Names handed out must end inside the block.
size_t textLength(const char *text) {
    return text != nullptr ? strlen(text) : 0;
}

// Calls every accessor with every index up to a little past what the type code announces,
// following the nested type codes it hands out. Only bounded reads are asked of it: under the
// address sanitizer any read outside the block shows.
void exerciseAccessors(const DDS_TypeCode *tc, int depth) {
    // Damaged octets can describe nesting of any depth, and each level branches again by member
    // and representation. Stopping after depth 4 bounds both the recursion and the total work.
    if (tc == nullptr || depth > 4) {
        return;
    }
    DDS_ExceptionCode_t ex;
    DDS_TypeCode_kind(tc, &ex);
    textLength(DDS_TypeCode_name(tc, &ex));
    DDS_TypeCode_default_index(tc, &ex);
    DDS_TypeCode_is_alias_pointer(tc, &ex);
    DDS_TypeCode_find_member_by_id(tc, 7, &ex);
    exerciseAccessors(DDS_TypeCode_discriminator_type(tc, &ex), depth + 1);
    exerciseAccessors(DDS_TypeCode_content_type(tc, &ex), depth + 1);
    exerciseAccessors(DDS_TypeCode_concrete_base_type(tc, &ex), depth + 1);
    const DDS_UnsignedLong length = DDS_TypeCode_length(tc, &ex);
    const DDS_UnsignedLong dimensions = DDS_TypeCode_array_dimension_count(tc, &ex);
    // The limit is applied before adding 1. An announced count of 0xFFFFFFFF becomes 6 and then 7
    // turns, whereas adding first would wrap to 0. With two real dimensions the loop asks for 0, 1
    // and 2, the last one being past the end.
    for (DDS_UnsignedLong i = 0; i < std::min<DDS_UnsignedLong>(dimensions, 6) + 1; ++i) {
        DDS_TypeCode_array_dimension(tc, i, &ex);
    }
    (void)length;
    // The same limit for members: at most 6 announced ones plus one index beyond. A type without
    // members is still asked for member 0.
    const DDS_UnsignedLong count = std::min<DDS_UnsignedLong>(DDS_TypeCode_member_count(tc, &ex), 6);
    for (DDS_UnsignedLong i = 0; i < count + 1; ++i) {
        textLength(DDS_TypeCode_member_name(tc, i, &ex));
        DDS_TypeCode_member_ordinal(tc, i, &ex);
        DDS_TypeCode_is_member_key(tc, i, &ex);
        DDS_TypeCode_is_member_required(tc, i, &ex);
        DDS_TypeCode_is_member_pointer(tc, i, &ex);
        const DDS_UnsignedLong labels =
            std::min<DDS_UnsignedLong>(DDS_TypeCode_member_label_count(tc, i, &ex), 6);
        for (DDS_UnsignedLong j = 0; j < labels + 1; ++j) {
            DDS_TypeCode_member_label(tc, i, j, &ex);
        }
        const DDS_UnsignedLong representations =
            std::min<DDS_UnsignedLong>(DDS_TypeCode_member_representation_count(tc, i, &ex), 6);
        for (DDS_UnsignedLong j = 0; j < representations + 1; ++j) {
            DDS_TypeCode_member_representation_id(tc, i, j, &ex);
            DDS_TypeCode_is_member_representation_pointer(tc, i, j, &ex);
            exerciseAccessors(DDS_TypeCode_member_representation_type(tc, i, j, &ex), depth + 1);
        }
    }
}

// What a peer may send: each type code cut short (its header announcing only what is there) and
// with each octet overwritten, in a heap block of exactly the announced size.
TEST(TypeCodeAccessorTest, HostileSerializedFormsAreReadWithinTheirBlock) {
    TypeSet native;
    for (const auto &[name, tc] : native.byName) {
        SerializedTc block = serialize(tc);
        const unsigned char *original = reinterpret_cast<const unsigned char *>(block.words.data());
        uint16_t bodyLength = 0;
        memcpy(&bodyLength, original + 4, sizeof(bodyLength));
        // The header announces only the body, so its own 6 octets are added to get the size of the
        // whole type code.
        const size_t full = (size_t)bodyLength + 6;
        // Runs from a bare header with an empty body up to the complete type code. A cut of 20,
        // for example, announces 14 octets.
        for (size_t cut = 6; cut <= full; ++cut) {
            // A heap block of exactly this size makes the first octet behind it detectable; inside
            // the 4096-octet buffer an overrun would go unnoticed. Memory from new is also aligned
            // enough for a type code.
            std::unique_ptr<char[]> copy(new char[cut]);
            memcpy(copy.get(), original, cut);
            const uint16_t announced = (uint16_t)(cut - 6);
            // The announced length has to match the new size, because the accessors have nothing
            // else to tell them where the block ends.
            memcpy(copy.get() + 4, &announced, sizeof(announced));
            exerciseAccessors(reinterpret_cast<DDS_TypeCode *>(copy.get()), 0);
            // A clone copies what the header announces, no more.
            DDS_ExceptionCode_t ex;
            TcPtr clone(
                DDS_TypeCodeFactory_clone_tc(factory(), reinterpret_cast<DDS_TypeCode *>(copy.get()), &ex));
            // Cloning succeeds even for a damaged body, since it copies octets without
            // interpreting the members. The damage shows later, when the clone is read.
            ASSERT_NE(clone, nullptr) << name << " cut at " << cut;
            exerciseAccessors(clone.get(), 0);
            // The result is not checked, because a shortened type code may or may not still match.
            // The call makes the comparison walk the damaged form next to an intact native one.
            DDS_TypeCode_equal(clone.get(), tc, &ex);
        }
        // Overwriting starts behind the header. A changed length would announce a size other than
        // that of the block, and reads the header allows would then leave it.
        for (size_t at = 6; at < full; ++at) {
            // The values turn counts, lengths and offsets into zero, large positive or all-ones
            // numbers, depending on which octet of the number they hit.
            for (unsigned char value : {0x00, 0x7f, 0xff}) {
                std::unique_ptr<char[]> copy(new char[full]);
                memcpy(copy.get(), original, full);
                copy[at] = (char)value;
                exerciseAccessors(reinterpret_cast<DDS_TypeCode *>(copy.get()), 0);
            }
        }
    }
}

// ---- member additions ----

struct AddCase {
    // Describes one addition: the call, the type it is made on, and the three things it leaves
    // behind, namely result, exception and log lines.
    const char *what;
    const char *target;  // a key of TypeSet, "serialized struct", "serialized enum" or "null"
    std::function<DDS_Long(DDS_TypeCode *, DDS_ExceptionCode_t *)> add;
    // The position of the new member, or -1 when the addition is refused. The test derives the
    // expected member count from its sign.
    DDS_Long result;
    DDS_ExceptionCode_t exception;
    // Additions that succeed may still log: an id or a visibility that a struct cannot use is
    // ignored with a warning. Most refusals log nothing and are told by the exception alone.
    std::vector<std::string> log;
};

// Fixes the member type to a long that is not a pointer, so a case states only the values that
// decide its outcome.
DDS_Long addMember(DDS_TypeCode *tc, const char *name, DDS_Long id, DDS_Octet flags, DDS_Short visibility,
                   DDS_Short bits, DDS_ExceptionCode_t *ex) {
    return DDS_TypeCode_add_member(tc, name, id, &DDS_PrimitiveTc_long, flags, visibility, 0, bits, ex);
}

// Passed where a member has no id. The same argument means different things by kind: a struct
// ignores any other value with a warning, a union takes it as the label, and a sparse type as the
// member id.
constexpr DDS_Long NO_ID = DDS_TypeCodeMember_ID_INVALID;
const std::string ADD = "DDS_TypeCode_add_member:";

// add_member on every kind it accepts or refuses.
std::vector<AddCase> addMemberCases() {
    return {
        {"struct: new member",
         "struct",
         [](auto tc, auto ex) { return addMember(tc, "w", NO_ID, 0, 1, -1, ex); },
         3,
         0,
         {}},
        {"struct: name exists",
         "struct",
         [](auto tc, auto ex) { return addMember(tc, "y", NO_ID, 0, 1, -1, ex); },
         -1,
         9,
         {}},
        {"struct: id ignored",
         "struct",
         [](auto tc, auto ex) { return addMember(tc, "w", 5, 0, 1, -1, ex); },
         3,
         0,
         {ADD + "invalid id ignored for non-sparse type\n"}},
        {"struct: visibility ignored",
         "struct",
         [](auto tc, auto ex) { return addMember(tc, "w", NO_ID, 0, 0, -1, ex); },
         3,
         0,
         {ADD + "invalid ignoring non-public visibility\n"}},
        {"union: new label",
         "union",
         [](auto tc, auto ex) { return addMember(tc, "c", 4, 0, 1, -1, ex); },
         2,
         0,
         {}},
        {"union: label used",
         "union",
         [](auto tc, auto ex) { return addMember(tc, "c", 2, 0, 1, -1, ex); },
         -1,
         10,
         {}},
        {"union: inline label used",
         "union",
         [](auto tc, auto ex) { return addMember(tc, "c", 3, 0, 1, -1, ex); },
         -1,
         10,
         {}},
        {"union: key",
         "union",
         [](auto tc, auto ex) { return addMember(tc, "c", 4, 1, 1, -1, ex); },
         -1,
         3,
         {ADD + "invalid required members and keys not allowed\n"}},
        {"union: bit field",
         "union",
         [](auto tc, auto ex) { return addMember(tc, "c", 4, 0, 1, 2, ex); },
         -1,
         3,
         {ADD + "invalid bitfields not allowed\n"}},
        {"sparse: id 0",
         "sparse",
         [](auto tc, auto ex) { return addMember(tc, "r", 0, 0, 1, -1, ex); },
         -1,
         10,
         {}},
        {"sparse: id 65520",
         "sparse",
         [](auto tc, auto ex) { return addMember(tc, "r", 65520, 0, 1, -1, ex); },
         -1,
         10,
         {}},
        {"sparse: id 65519",
         "sparse",
         [](auto tc, auto ex) { return addMember(tc, "r", 65519, 0, 1, -1, ex); },
         2,
         0,
         {}},
        {"sparse: id used",
         "sparse",
         [](auto tc, auto ex) { return addMember(tc, "r", 7, 0, 1, -1, ex); },
         -1,
         10,
         {}},
        {"sparse: bit field",
         "sparse",
         [](auto tc, auto ex) { return addMember(tc, "r", 9, 0, 1, 4, ex); },
         -1,
         3,
         {ADD + "invalid bitfields not allowed\n"}},
        {"enum: not through add_member",
         "enum",
         [](auto tc, auto ex) { return addMember(tc, "BLUE", NO_ID, 0, 1, -1, ex); },
         -1,
         6,
         {}},
        {"alias",
         "alias",
         [](auto tc, auto ex) { return addMember(tc, "w", NO_ID, 0, 1, -1, ex); },
         -1,
         6,
         {}},
        {"serialized struct",
         "serialized struct",
         [](auto tc, auto ex) { return addMember(tc, "w", NO_ID, 0, 1, -1, ex); },
         -1,
         8,
         {}},
        {"NULL", "null", [](auto tc, auto ex) { return addMember(tc, "w", NO_ID, 0, 1, -1, ex); }, -1, 3, {}},
    };
}

// add_member_to_enum.
std::vector<AddCase> addEnumeratorCases() {
    return {
        {"enum: new enumerator",
         "enum",
         [](auto tc, auto ex) { return DDS_TypeCode_add_member_to_enum(tc, "BLUE", 9, ex); },
         2,
         0,
         {}},
        {"enum: equal ordinal",
         "enum",
         [](auto tc, auto ex) { return DDS_TypeCode_add_member_to_enum(tc, "BLUE", 5, ex); },
         2,
         0,
         {}},
        {"enum: name exists",
         "enum",
         [](auto tc, auto ex) { return DDS_TypeCode_add_member_to_enum(tc, "RED", 9, ex); },
         -1,
         9,
         {}},
        {"enum: struct",
         "struct",
         [](auto tc, auto ex) { return DDS_TypeCode_add_member_to_enum(tc, "BLUE", 9, ex); },
         -1,
         6,
         {}},
        {"enum: serialized",
         "serialized enum",
         [](auto tc, auto ex) { return DDS_TypeCode_add_member_to_enum(tc, "BLUE", 9, ex); },
         -1,
         8,
         {}},
        {"enum: NULL",
         "null",
         [](auto tc, auto ex) { return DDS_TypeCode_add_member_to_enum(tc, "BLUE", 9, ex); },
         -1,
         3,
         {}},
    };
}

TEST(TypeCodeAddMemberTest, ErrorsAndWarningsAsOneTable) {
    std::vector<AddCase> cases = addMemberCases();
    const std::vector<AddCase> enumerators = addEnumeratorCases();
    cases.insert(cases.end(), enumerators.begin(), enumerators.end());
    for (const AddCase &c : cases) {
        TypeSet types;  // fresh per case: a successful addition changes its target
        // Both serialized targets are made for every case, whether it needs them or not, so that
        // their storage outlives the pointer chosen below.
        SerializedTc serializedStruct = serialize(types.byName.at("struct"));
        SerializedTc serializedEnum = serialize(types.byName.at("enum"));
        // Held as a std::string so that the comparisons below compare text and not addresses. A
        // target that is neither special nor a key of the set makes at() throw.
        const std::string target = c.target;
        DDS_TypeCode *tc = target == "null"                ? nullptr
                           : target == "serialized struct" ? serializedStruct.tc()
                           : target == "serialized enum"   ? serializedEnum.tc()
                                                           : types.byName.at(target);
        DDS_ExceptionCode_t countException;
        // Taken before the addition, and also for a null target. Its exception has a variable of
        // its own, so it cannot disturb the one under test.
        const DDS_UnsignedLong countBefore = DDS_TypeCode_member_count(tc, &countException);
        LogCapture capture(&QAVLog_g_maskDds);
        DDS_ExceptionCode_t ex = -1;
        EXPECT_EQ(c.add(tc, &ex), c.result) << c.what;
        EXPECT_EQ(ex, c.exception) << c.what;
        EXPECT_EQ(capture.lines(), c.log) << c.what;
        // A refused addition must leave the count as it was, and an accepted one raises it by
        // exactly one, even when it logged a warning.
        EXPECT_EQ(DDS_TypeCode_member_count(tc, &countException), countBefore + (c.result >= 0 ? 1 : 0))
            << c.what;
    }
    // Checked once after the loop, when the type sets of all cases are destroyed, so it covers the
    // accepted additions as well as the refused ones.
    EXPECT_FALSE(leakedSinceLastCheck());
}

TEST(TypeCodeAddMemberTest, StructMemberStoresWhatTheKindAllows) {
    TypeSet types;
    DDS_TypeCode *point = types.byName.at("struct");
    DDS_ExceptionCode_t ex = -1;
    // Everything a struct could take is passed at once: a constructed type, the required flag,
    // pointer 1 and 6 bits. The fields are then read from the record itself, since some of them
    // have no accessor used here.
    ASSERT_EQ(DDS_TypeCode_add_member(point, "w", NO_ID, types.byName.at("sequence"),
                                      DDS_TypeCodeMember_FLAG_REQUIRED, 1, 1, 6, &ex),
              3);
    ASSERT_EQ(point->member_count, 4u);
    const DDS_TypeCodeMember &w = point->members[3];
    EXPECT_EQ(w.flags, 0) << "a required flag means nothing for a struct member";
    EXPECT_EQ(w.bits, 6);
    EXPECT_EQ(w.is_pointer, 1);
    EXPECT_NE(w.type, types.byName.at("sequence")) << "a constructed member type is cloned";
    // The clone keeps the bound 5 of the sequence it was made from, so the two differ in address
    // but not in content.
    EXPECT_EQ(DDS_TypeCode_length(DDS_TypeCode_member_type(point, 3, &ex), &ex), 5u);
}

// An indexed sparse record finds members by id through its index, which each addition rebuilds.
TEST(TypeCodeAddMemberTest, IndexedRecordIsReindexedAfterEachAddition) {
    // Made directly and not by the factory, because the second argument asks for the indexed form,
    // which type codes from the factory do not have.
    TcPtr sparse(DDS_TypeCode_create_typecodeI(DDS_TK_SPARSE, DDS_BOOLEAN_TRUE));
    ASSERT_NE(sparse, nullptr);
    // The record marks a missing base with the predefined null type, not with a null pointer. The
    // factory sets the same for a value type without a base, so it is done by hand here.
    sparse->content_type = &DDS_PrimitiveTc_null;
    DDS_ExceptionCode_t ex = -1;
    // Names and ids are added out of order so that sorting is visible. Positions 0, 1 and 2 hold
    // m/40, a/12 and k/25, while the index starts with a by name and with 12 by id.
    ASSERT_EQ(addMember(sparse.get(), "m", 40, 0, 1, -1, &ex), 0);
    ASSERT_EQ(addMember(sparse.get(), "a", 12, 0, 1, -1, &ex), 1);
    ASSERT_EQ(addMember(sparse.get(), "k", 25, 0, 1, -1, &ex), 2);
    ASSERT_NE(sparse->index, nullptr);
    ASSERT_EQ(sparse->index->id_entry_count, 3);
    EXPECT_STREQ(sparse->index->name_entries[0].name, "a");
    EXPECT_EQ(sparse->index->id_entries[0].id, 12);
    // The answer is the position in the member array, 2, and not the place in the index, where 25
    // follows 12 at entry 1.
    EXPECT_EQ(DDS_TypeCode_find_member_by_id(sparse.get(), 25, &ex), 2);
    EXPECT_EQ(DDS_TypeCode_find_member_by_id(sparse.get(), 26, &ex), -1);
    EXPECT_EQ(ex, DDS_EXCEPTION_NONE);
    DDS_Long representation = -1;
    // Id 40 leads back to the member added first, at position 0. The representation starts at -1,
    // so the 0 checked next must have been written by the call.
    EXPECT_EQ(DDS_TypeCode_find_member_and_representationI(sparse.get(), &representation, 40, &ex), 0);
    EXPECT_EQ(representation, 0);

    // A clone carries neither the flag nor the index, and still finds by scanning.
    TcPtr clone(DDS_TypeCodeFactory_clone_tc(factory(), sparse.get(), &ex));
    ASSERT_NE(clone, nullptr);
    // The raw field is compared here, not the accessor, because the accessor would hide a flag bit
    // that had been copied along.
    EXPECT_EQ(clone->kind, (uint32_t)DDS_TK_SPARSE);
    EXPECT_EQ(clone->index, nullptr);
    EXPECT_EQ(DDS_TypeCode_find_member_by_id(clone.get(), 25, &ex), 2);
}

// Each case changes one thing in a copy of a type code; equality must see it in either form.
TEST(TypeCodeEqualTest, OneDifferenceMakesTypesUnequal) {
    struct Case {
        const char *what;
        const char *type;
        std::function<void(DDS_TypeCode *)> change;
    };
    // Each change must differ from what TypeSet built, or the case would prove nothing: the nested
    // bound goes from 5 to 6, label 2 to 9, ordinal 5 to 6, id 7 to 8. The changes write straight
    // into the clone's names, labels and nested types, which works because the clone owns them.
    // The element type is replaced without deleting the old one, since predefined types are
    // shared.
    const std::vector<Case> cases = {
        {"type name", "struct", [](DDS_TypeCode *tc) { tc->name[0] = 'Q'; }},
        {"member name", "struct", [](DDS_TypeCode *tc) { tc->members[2].name[0] = 'w'; }},
        {"key flag", "struct", [](DDS_TypeCode *tc) { tc->members[1].flags = DDS_TypeCodeMember_FLAG_KEY; }},
        {"bits", "struct", [](DDS_TypeCode *tc) { tc->members[2].bits = 4; }},
        {"pointer flag", "struct", [](DDS_TypeCode *tc) { tc->members[1].is_pointer = 0; }},
        {"nested bound", "struct", [](DDS_TypeCode *tc) { tc->members[1].type->length = 6; }},
        {"label", "union", [](DDS_TypeCode *tc) { tc->members[0].labels[1] = 9; }},
        {"default index", "union", [](DDS_TypeCode *tc) { tc->default_index = 0; }},
        {"ordinal", "enum", [](DDS_TypeCode *tc) { tc->members[1].ordinal = 6; }},
        {"alias pointer", "alias", [](DDS_TypeCode *tc) { tc->is_pointer = 0; }},
        {"dimension", "array45", [](DDS_TypeCode *tc) { tc->dimensions[1] = 6; }},
        {"element type", "array7", [](DDS_TypeCode *tc) { tc->content_type = &DDS_PrimitiveTc_char; }},
        {"type modifier", "value", [](DDS_TypeCode *tc) { tc->type_modifier = 3; }},
        {"visibility", "value", [](DDS_TypeCode *tc) { tc->members[0].visibility = 0; }},
        {"member id", "sparse", [](DDS_TypeCode *tc) { tc->members[1].id = 8; }},
    };
    TypeSet types;
    for (const Case &c : cases) {
        const DDS_TypeCode *original = types.byName.at(c.type);
        DDS_ExceptionCode_t ex = -1;
        TcPtr changed(DDS_TypeCodeFactory_clone_tc(factory(), original, &ex));
        ASSERT_NE(changed, nullptr) << c.what;
        c.change(changed.get());
        // The serialized form is made from the unchanged type, so the second comparison sets a
        // changed native record against an intact serialized one.
        SerializedTc block = serialize(original);
        EXPECT_EQ(DDS_TypeCode_equal(original, changed.get(), &ex), DDS_BOOLEAN_FALSE) << c.what;
        EXPECT_EQ(ex, DDS_EXCEPTION_NONE) << c.what;
        EXPECT_EQ(DDS_TypeCode_equal(changed.get(), block.tc(), &ex), DDS_BOOLEAN_FALSE) << c.what;
        EXPECT_EQ(ex, DDS_EXCEPTION_NONE) << c.what;
    }
    DDS_ExceptionCode_t ex = -1;
    // A missing type code is an error, while two different valid ones are an ordinary "not equal"
    // without an exception. Both return false, so a caller needs the exception to tell them apart.
    EXPECT_EQ(DDS_TypeCode_equal(types.byName.at("struct"), nullptr, &ex), DDS_BOOLEAN_FALSE);
    EXPECT_EQ(ex, DDS_EXCEPTION_BAD_PARAM);
    EXPECT_EQ(DDS_TypeCode_equal(&DDS_PrimitiveTc_long, &DDS_PrimitiveTc_ulong, &ex), DDS_BOOLEAN_FALSE);
    EXPECT_EQ(ex, DDS_EXCEPTION_NONE);
}

// ---- the factory ----

// Two type codes describe the same type: compared through the accessors, so that either may be
// native or serialized.
void expectSameType(const DDS_TypeCode *a, const DDS_TypeCode *b, const std::string &where, int depth = 0) {
    // Ends the recursion if a wrongly copied type code should nest without end. The types in these
    // tests are only a few levels deep.
    ASSERT_LT(depth, 16) << where;
    DDS_ExceptionCode_t ea, eb;
    const DDS_TCKind kind = DDS_TypeCode_kind(a, &ea);
    // The kind comes first and is fatal, because it decides which of the later questions make
    // sense.
    ASSERT_EQ(kind, DDS_TypeCode_kind(b, &eb)) << where;
    auto sameText = [&](const char *ta, const char *tb, const std::string &what) {
        EXPECT_EQ(s(ta), s(tb)) << where << " " << what;
    };
    // Goes down one level when both sides have a nested type. If just one is missing the test
    // fails, and if both are missing they agree. The path grows with each level, as in "struct
    // clone.member 1 type".
    auto nested = [&](const DDS_TypeCode *na, const DDS_TypeCode *nb, const std::string &what) {
        if (na == nullptr || nb == nullptr) {
            EXPECT_EQ(na == nullptr, nb == nullptr) << where << " " << what;
            return;
        }
        expectSameType(na, nb, where + "." + what, depth + 1);
    };
    DDS_ExceptionCode_t x;
    sameText(DDS_TypeCode_name(a, &x), DDS_TypeCode_name(b, &x), "name");
    const DDS_UnsignedLong count = DDS_TypeCode_member_count(a, &ea);
    ASSERT_EQ(count, DDS_TypeCode_member_count(b, &eb)) << where;
    // Equal counts are not enough: a type without members answers 0 like an empty one, and only
    // the exception shows the difference.
    EXPECT_EQ(ea, eb) << where;
    for (DDS_UnsignedLong i = 0; i < count; ++i) {
        const std::string m = "member " + std::to_string(i);
        sameText(DDS_TypeCode_member_name(a, i, &x), DDS_TypeCode_member_name(b, i, &x), m);
        EXPECT_EQ(DDS_TypeCode_member_ordinal(a, i, &x), DDS_TypeCode_member_ordinal(b, i, &x)) << m;
        EXPECT_EQ(DDS_TypeCode_is_member_key(a, i, &x), DDS_TypeCode_is_member_key(b, i, &x)) << m;
        EXPECT_EQ(DDS_TypeCode_is_member_pointer(a, i, &x), DDS_TypeCode_is_member_pointer(b, i, &x)) << m;
        const DDS_UnsignedLong labels = DDS_TypeCode_member_label_count(a, i, &x);
        EXPECT_EQ(labels, DDS_TypeCode_member_label_count(b, i, &x)) << m;
        for (DDS_UnsignedLong j = 0; j < labels; ++j) {
            EXPECT_EQ(DDS_TypeCode_member_label(a, i, j, &x), DDS_TypeCode_member_label(b, i, j, &x)) << m;
        }
        const DDS_UnsignedLong representations = DDS_TypeCode_member_representation_count(a, i, &x);
        EXPECT_EQ(representations, DDS_TypeCode_member_representation_count(b, i, &x)) << m;
        for (DDS_UnsignedLong j = 0; j < representations; ++j) {
            EXPECT_EQ(DDS_TypeCode_member_representation_id(a, i, j, &x),
                      DDS_TypeCode_member_representation_id(b, i, j, &x))
                << m;
            nested(DDS_TypeCode_member_representation_type(a, i, j, &x),
                   DDS_TypeCode_member_representation_type(b, i, j, &x), m + " type");
        }
    }
    EXPECT_EQ(DDS_TypeCode_length(a, &ea), DDS_TypeCode_length(b, &eb)) << where;
    EXPECT_EQ(ea, eb) << where;
    const DDS_UnsignedLong dimensions = DDS_TypeCode_array_dimension_count(a, &x);
    EXPECT_EQ(dimensions, DDS_TypeCode_array_dimension_count(b, &x)) << where;
    for (DDS_UnsignedLong i = 0; i < dimensions; ++i) {
        EXPECT_EQ(DDS_TypeCode_array_dimension(a, i, &x), DDS_TypeCode_array_dimension(b, i, &x)) << where;
    }
    EXPECT_EQ(DDS_TypeCode_default_index(a, &x), DDS_TypeCode_default_index(b, &x)) << where;
    EXPECT_EQ(DDS_TypeCode_is_alias_pointer(a, &x), DDS_TypeCode_is_alias_pointer(b, &x)) << where;
    nested(DDS_TypeCode_content_type(a, &x), DDS_TypeCode_content_type(b, &x), "content");
    nested(DDS_TypeCode_discriminator_type(a, &x), DDS_TypeCode_discriminator_type(b, &x), "discriminator");
    nested(DDS_TypeCode_concrete_base_type(a, &x), DDS_TypeCode_concrete_base_type(b, &x), "base");
}

TEST(TypeCodeFactoryTest, ClonesAreEqualAndOwnTheirParts) {
    TypeSet types;
    // Four forms of each type are compared: the native record, its clone, its serialized block and
    // a clone of that block. Equality is also asked with the serialized side first and between the
    // two clones.
    for (const auto &[name, tc] : types.byName) {
        DDS_ExceptionCode_t ex = -1;
        TcPtr clone(DDS_TypeCodeFactory_clone_tc(factory(), tc, &ex));
        ASSERT_NE(clone, nullptr) << name;
        EXPECT_EQ(ex, DDS_EXCEPTION_NONE);
        expectSameType(tc, clone.get(), name + " clone");
        EXPECT_EQ(DDS_TypeCode_equal(tc, clone.get(), &ex), DDS_BOOLEAN_TRUE) << name;
        // The serialized form read back, and a clone of that serialized form, describe it too.
        SerializedTc block = serialize(tc);
        expectSameType(tc, block.tc(), name + " serialized");
        TcPtr serializedClone(DDS_TypeCodeFactory_clone_tc(factory(), block.tc(), &ex));
        ASSERT_NE(serializedClone, nullptr) << name;
        expectSameType(tc, serializedClone.get(), name + " serialized clone");
        EXPECT_EQ(DDS_TypeCode_equal(block.tc(), tc, &ex), DDS_BOOLEAN_TRUE) << name;
        EXPECT_EQ(DDS_TypeCode_equal(serializedClone.get(), clone.get(), &ex), DDS_BOOLEAN_TRUE) << name;
    }
    // Own copies: the sparse type's members were added, the union's labels copied.
    DDS_ExceptionCode_t ex;
    TcPtr sparse(DDS_TypeCodeFactory_clone_tc(factory(), types.byName.at("sparse"), &ex));
    // Different addresses prove that the strings and arrays were copied. Shared ones would be
    // freed twice, once with the clone and once with its source.
    EXPECT_NE(sparse->members[0].name, types.byName.at("sparse")->members[0].name);
    TcPtr u(DDS_TypeCodeFactory_clone_tc(factory(), types.byName.at("union"), &ex));
    EXPECT_NE(u->members[0].labels, types.byName.at("union")->members[0].labels);
    EXPECT_NE(u->members[1].type, types.byName.at("union")->members[1].type);
    // A union keeps its discriminator in content_type, the field where an array keeps its element
    // type and a value type its base.
    EXPECT_EQ(u->content_type, &DDS_PrimitiveTc_long) << "a predefined type is shared";
}

TEST(TypeCodeFactoryTest, NestedTypesAreSharedWhenPredefinedAndClonedOtherwise) {
    DDS_ExceptionCode_t ex = -1;
    DDS_TypeCode *sequence =
        DDS_TypeCodeFactory_create_sequence_tc(factory(), 8, &DDS_PrimitiveTc_octet, &ex);
    ASSERT_NE(sequence, nullptr);
    std::vector<DDS_StructMember> members = {{(char *)"id", &DDS_PrimitiveTc_long, 0, -1, 1},
                                             {(char *)"data", sequence, 0, -1, 0}};
    DDS_StructMemberSeq seq;
    view(&seq, members);
    TcPtr tc(DDS_TypeCodeFactory_create_struct_tc(factory(), "Blob", &seq, &ex));
    // The sequence is deleted before the struct is examined, so a struct that had merely stored
    // the pointer would now be read through freed memory. Deleting it ahead of the assertion also
    // releases it when the creation failed.
    DDS_TypeCodeFactory_delete_tc(factory(), sequence, &ex);  // the caller's copy is its own
    ASSERT_NE(tc, nullptr);
    EXPECT_EQ(DDS_TypeCode_member_type(tc.get(), 0, &ex), &DDS_PrimitiveTc_long);
    EXPECT_EQ(DDS_TypeCode_length(DDS_TypeCode_member_type(tc.get(), 1, &ex), &ex), 8u);
    EXPECT_EQ(DDS_TypeCode_is_member_key(tc.get(), 0, &ex), DDS_BOOLEAN_TRUE);

    // A null member sequence is accepted and means no members. This differs from a null name or
    // factory, which is refused.
    TcPtr empty(DDS_TypeCodeFactory_create_struct_tc(factory(), "Empty", nullptr, &ex));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->member_count, 0u);
    EXPECT_EQ(empty->members, nullptr);
}

TEST(TypeCodeFactoryTest, ArraysKeepOneDimensionInlineAndMoreInAnArray) {
    TypeSet types;
    const DDS_TypeCode *a7 = types.byName.at("array7");
    // The single dimension is kept in the length field and the dimensions pointer stays null. Code
    // that reads the record must look at dimension_count before following that pointer.
    EXPECT_EQ(a7->length, 7u);
    EXPECT_EQ(a7->dimension_count, 1u);
    EXPECT_EQ(a7->dimensions, nullptr);
    const DDS_TypeCode *a45 = types.byName.at("array45");
    // With several dimensions the length field stays 0 and the values are in the array. The length
    // accessor still answers 4 for this type, so it has to take the first dimension from there.
    EXPECT_EQ(a45->length, 0u);
    ASSERT_EQ(a45->dimension_count, 2u);
    ASSERT_NE(a45->dimensions, nullptr);
    EXPECT_EQ(a45->dimensions[1], 5u);
    EXPECT_EQ(types.byName.at("value")->content_type, &DDS_PrimitiveTc_null);
}

// The member description sequences have only three operations; they follow the sequence rules.
TEST(TypeCodeFactoryTest, MemberSequencesInitializeMeasureAndIndex) {
    DDS_EnumMemberSeq seq;
    // Filling the sequence with a pattern makes its magic number wrong in a predictable way, which
    // leftover stack content would not guarantee.
    memset(&seq, 0x5a, sizeof(seq));  // never initialized
    LogCapture capture(&QAVLog_g_maskDds);
    // Asking for the length of an uninitialized sequence logs an error and also initializes it, as
    // the magic number on the next line shows.
    EXPECT_EQ(DDS_EnumMemberSeq_get_length(&seq), 0);
    EXPECT_EQ(seq.init_magic, (DDS_UnsignedLong)DDS_SEQUENCE_MAGIC_NUMBER);
    std::vector<DDS_EnumMember> members = {{(char *)"A", 1}, {(char *)"B", 2}};
    view(&seq, members);
    EXPECT_EQ(DDS_EnumMemberSeq_get_reference(&seq, 1), &members[1]);
    // With two elements, index 2 is the first invalid one. It is answered with null and a log
    // line, and does not stop the program.
    EXPECT_EQ(DDS_EnumMemberSeq_get_reference(&seq, 2), nullptr);
    EXPECT_EQ(DDS_StructMemberSeq_initialize(nullptr), DDS_BOOLEAN_FALSE);
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{"DDS_EnumMemberSeq_get_length:ERROR: sequence not initialized\n",
                                        "DDS_EnumMemberSeq_get_reference:!assert index out of bounds\n",
                                        "DDS_StructMemberSeq_initialize:ERROR: Bad parameter: self\n"}));
}

struct FactoryErrorCase {
    const char *what;
    // Returns the type code that the call produced, which must be null in each case. Calls that
    // return nothing are wrapped to fit this form.
    std::function<DDS_TypeCode *(DDS_ExceptionCode_t *)> create;
    DDS_ExceptionCode_t exception;
    std::string log;
};

TEST(TypeCodeFactoryTest, BadArgumentsAreRefusedAndLeaveNothingAllocated) {
    DDS_ExceptionCode_t ignored;
    // A constructed type is used for the members on purpose. Anything cloned from it before the
    // bad member is found must be released again, while a predefined type would be shared and
    // could not leak.
    TcPtr sequence(DDS_TypeCodeFactory_create_sequence_tc(factory(), 3, &DDS_PrimitiveTc_long, &ignored));
    std::vector<DDS_Long> noLabels;
    std::vector<DDS_Long> oneLabel = {1};
    std::vector<DDS_UnionMember> cases(2);
    // The first union member is valid and the second has no labels, so the fault is met only after
    // a good member. The struct sequence below does the same with a missing name.
    cases[0] = {(char *)"a", 0, {}, sequence.get()};
    cases[1] = {(char *)"b", 0, {}, sequence.get()};
    view(&cases[0].labels, oneLabel);
    view(&cases[1].labels, noLabels);
    DDS_UnionMemberSeq caseSeq;
    view(&caseSeq, cases);
    std::vector<DDS_StructMember> unnamed = {{(char *)"a", sequence.get(), 0, -1, 0},
                                             {nullptr, &DDS_PrimitiveTc_long, 0, -1, 0}};
    DDS_StructMemberSeq unnamedSeq;
    view(&unnamedSeq, unnamed);
    std::vector<DDS_UnsignedLong> noDimensions;
    DDS_UnsignedLongSeq emptyDimensions;
    view(&emptyDimensions, noDimensions);
    // Stands for a caller that passes the address of its buffer pointer without having a buffer.
    DDS_TypeCode *noBuffer = nullptr;

    // The log texts show who reports what. The wide string creation reports under the name of the
    // string one, and cloning NULL logs twice, since clone_tc works through clone_tc_no_mem and
    // adds its own line. The "(nil)" in that line is how glibc prints a null pointer. A union with
    // neither discriminator nor complete labels reports just the discriminator.
    const std::vector<FactoryErrorCase> table = {
        {"struct without factory",
         [](auto ex) { return DDS_TypeCodeFactory_create_struct_tc(nullptr, "S", nullptr, ex); }, 3,
         "DDS_TypeCodeFactory_create_struct_tc:ERROR: Bad parameter: self\n"},
        {"struct without name",
         [](auto ex) { return DDS_TypeCodeFactory_create_struct_tc(factory(), nullptr, nullptr, ex); }, 3,
         "DDS_TypeCodeFactory_create_struct_tc:ERROR: Bad parameter: name\n"},
        {"struct member without name",
         [&](auto ex) { return DDS_TypeCodeFactory_create_struct_tc(factory(), "S", &unnamedSeq, ex); }, 3,
         "DDS_TypeCodeFactory_create_struct_tc:ERROR: Bad parameter: members\n"},
        {"union without discriminator",
         [&](auto ex) {
             return DDS_TypeCodeFactory_create_union_tc(factory(), "U", nullptr, 0, &caseSeq, ex);
         },
         3, "DDS_TypeCodeFactory_create_union_tc:ERROR: Bad parameter: discriminator_type\n"},
        {"union member without labels",
         [&](auto ex) {
             return DDS_TypeCodeFactory_create_union_tc(factory(), "U", &DDS_PrimitiveTc_long, -1, &caseSeq,
                                                        ex);
         },
         3, "DDS_TypeCodeFactory_create_union_tc:ERROR: Bad parameter: members\n"},
        {"alias without original",
         [](auto ex) { return DDS_TypeCodeFactory_create_alias_tc(factory(), "A", nullptr, 0, ex); }, 3,
         "DDS_TypeCodeFactory_create_alias_tc:ERROR: Bad parameter: original_type\n"},
        {"wide string without factory",
         [](auto ex) { return DDS_TypeCodeFactory_create_wstring_tc(nullptr, 4, ex); }, 3,
         "DDS_TypeCodeFactory_create_string_tc:ERROR: Bad parameter: self\n"},
        {"sequence without element",
         [](auto ex) { return DDS_TypeCodeFactory_create_sequence_tc(factory(), 4, nullptr, ex); }, 3,
         "DDS_TypeCodeFactory_create_sequence_tc:ERROR: Bad parameter: element_type\n"},
        {"array without dimensions",
         [&](auto ex) {
             return DDS_TypeCodeFactory_create_array_tc(factory(), &emptyDimensions, &DDS_PrimitiveTc_long,
                                                        ex);
         },
         3, "DDS_TypeCodeFactory_create_array_tc:ERROR: Bad parameter: dimensions\n"},
        {"clone of NULL", [](auto ex) { return DDS_TypeCodeFactory_clone_tc(factory(), nullptr, ex); }, 3,
         "DDS_TypeCodeFactory_clone_tc_no_mem:ERROR: Bad parameter: tc_in\n"
         "DDS_TypeCodeFactory_clone_tc:!clone typecode ((nil))\n"},
        {"clone into no buffer",
         [&](auto ex) {
             DDS_TypeCodeFactory_clone_tc_no_mem(factory(), sequence.get(), DDS_BOOLEAN_FALSE, &noBuffer, 64,
                                                 ex);
             // The function returns nothing, so the buffer pointer is handed back instead. It must
             // still be null after the refusal.
             return noBuffer;
         },
         3, "DDS_TypeCodeFactory_clone_tc_no_mem:ERROR: Bad parameter: *tc_out\n"},
        {"delete of NULL",
         [](auto ex) {
             DDS_TypeCodeFactory_delete_tc(factory(), nullptr, ex);
             return (DDS_TypeCode *)nullptr;
         },
         3, "DDS_TypeCodeFactory_delete_tc:ERROR: Bad parameter: tc\n"},
    };
    // Settles whatever happened before the table, so that a leak found in the loop belongs to the
    // case that was just run.
    ASSERT_FALSE(leakedSinceLastCheck());
    for (const FactoryErrorCase &c : table) {
        LogCapture capture(&QAVLog_g_maskDds);
        DDS_ExceptionCode_t ex = -1;
        EXPECT_EQ(c.create(&ex), nullptr) << c.what;
        EXPECT_EQ(ex, c.exception) << c.what;
        // The whole text is compared, so an additional line fails the case just as a missing one
        // does.
        EXPECT_EQ(capture.text(), c.log) << c.what;
        EXPECT_FALSE(leakedSinceLastCheck()) << c.what;
    }
}

TEST(TypeCodeFactoryTest, CloneIntoATooSmallBufferIsASerializationError) {
    TypeSet types;
    // Four words are 16 octets, which leaves 10 after the 6-octet header. That is too few for the
    // struct with its name and three members.
    std::vector<uint32_t> words(4, 0);
    DDS_TypeCode *buffer = reinterpret_cast<DDS_TypeCode *>(words.data());
    LogCapture capture(&QAVLog_g_maskDds);
    DDS_ExceptionCode_t ex = -1;
    DDS_TypeCodeFactory_clone_tc_no_mem(factory(), types.byName.at("struct"), DDS_BOOLEAN_FALSE, &buffer,
                                        (DDS_UnsignedLong)(words.size() * 4), &ex);
    // Unlike the refused arguments above, the arguments here are valid and the failure comes from
    // writing the type code. The test asks for some exception without fixing which one, while the
    // log text is compared exactly.
    EXPECT_NE(ex, DDS_EXCEPTION_NONE);
    EXPECT_EQ(capture.text(), "DDS_TypeCodeFactory_clone_tc_no_mem:serialization error: type code\n");
}

}  // namespace
