// Data types defined in XML: documents of every definition kind become type codes with the
// names, members, labels and bounds they describe; ShapeType written in XML is the hand-built
// ShapeType; and each rule a definition breaks fails the whole document with its message.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <string>
#include <vector>

#include "dds_c/participant/xml_configuration_services.h"
#include "dds_c/tests/sql_filter_sample_fixture.h"
#include "dds_xml/tests/dds_xml_fixture.h"
#include "dds_xml/types/typecode_parser.h"
#include "dds_xml/types/xml_types.h"
#include "pres/tests/ps_shape_type.h"
#include "wire/cdr/stream.h"
#include "wire/cdr/typecode.h"

namespace {

// Turns XML type definitions into type codes and checks them member by member, then checks that
// each broken rule refuses the whole document with a message of its own. The helpers build small
// documents, parse them through the fixture's parser and look definitions up by scoped name in
// root_, the tree of the last parse. ShapeType gets a stronger test: its type code is compared, as
// an object and as octets, with one built by hand, and used to decode samples written by another
// plug-in. Includes work on files in a scratch folder, which parseFile both writes and parses.
class XmlTypesTest : public DdsXmlTest {
protected:
    // The type code of a definition of the tree, or NULL.
    DDS_TypeCode *typeCode(const std::string &name) {
        // Null comes back both for a name that is not in the tree and for an object that is no
        // type, such as a constant. The tests do not delete the result, as it belongs to the tree
        // and is gone once that is freed.
        QAVXMLObject *object = find(name);
        return object == nullptr ? nullptr : DDS_XMLTypeCode_get_dds_typecode(object);
    }
    // Parses <types>body</types>; on failure the log must hold message.
    QAVXMLObject *types(const std::string &body) { return parseString("<types>" + body + "</types>"); }
    void expectFails(const std::string &body, const std::string &message) {
        // Clearing first makes sure the message comes from this document. The match is by part of
        // the text, so tables can give just the telling words, and the checks are EXPECT so that a
        // table runs on after a failure.
        log_->clear();
        EXPECT_EQ(parseString("<types>" + body + "</types>"), nullptr) << body;
        EXPECT_TRUE(logHas(message)) << body << "\n" << log_->text();
    }
    // The attributes are pasted in unchecked, so a caller can close the element inside them and
    // open another, as the case with two unnamed bit fields does.
    static std::string member(const std::string &attributes) { return "<member " + attributes + "/>"; }
    static std::string inStruct(const std::string &members) {
        return "<struct name=\"S\">" + members + "</struct>";
    }
};

TEST_F(XmlTypesTest, ADocumentOfEveryKindYieldsTypeCodes) {
    const std::string included =
        "<types><struct name=\"Inc\"><member name=\"v\" type=\"octet\"/></struct></types>";
    // The call has two uses: it shows that the file is a valid document by itself, and it leaves
    // the file on disk for the include in main.xml below.
    parseFile("inc/part.xml", included);  // a file of its own parses as a <types> document too
    ASSERT_NE(root_, nullptr);
    // The first tree is released before main.xml is parsed, and root_ is cleared so that the freed
    // tree cannot be used or freed again.
    DDS_XMLParser_freeDOM(parser_, root_);
    root_ = nullptr;
    ASSERT_NE(
        parseFile(
            "main.xml",
            "<types>"
            "<const name=\"LEN\" type=\"long\" value=\"4*2\"/>"
            "<module name=\"M\">"
            "  <include file=\"inc/part.xml\"/>"
            "  <enum name=\"Color\"><enumerator name=\"RED\"/><enumerator name=\"GREEN\" value=\"10\"/>"
            "    <enumerator name=\"BLUE\"/></enum>"
            "  <typedef name=\"Name\" type=\"string\" stringMaxLength=\"LEN\"/>"
            "  <struct name=\"Point\"><member name=\"x\" type=\"long\" key=\"true\"/>"
            "    <member name=\"tag\" type=\"nonBasic\" nonBasicTypeName=\"Name\"/>"
            "    <member name=\"inc\" type=\"nonBasic\" nonBasicTypeName=\"Inc\"/>"
            "    <member name=\"grid\" type=\"short\" arrayDimensions=\"2, LEN\"/></struct>"
            "  <valuetype name=\"Base\"><member name=\"b\" type=\"double\" "
            "visibility=\"private\"/></valuetype>"
            "  <valuetype name=\"Derived\" baseClass=\"Base\" typeModifier=\"custom\">"
            "    <member name=\"d\" type=\"nonBasic\" nonBasicTypeName=\"::M::Point\"/></valuetype>"
            "  <sparse_valuetype name=\"Sparse\"><member name=\"s\" type=\"long\" id=\"0x10\"/>"
            "    </sparse_valuetype>"
            "  <union name=\"U\"><discriminator type=\"nonBasic\" nonBasicTypeName=\"Color\"/>"
            "    <case><caseDiscriminator value=\"RED\"/><member name=\"r\" type=\"long\"/></case>"
            "    <case><caseDiscriminator value=\"Color::GREEN\"/><caseDiscriminator "
            "value=\"::M::Color::BLUE\"/>"
            "      <caseDiscriminator value=\"LEN+1\"/><member name=\"g\" type=\"float\"/></case>"
            "    <case><caseDiscriminator value=\"default\"/><member name=\"other\" type=\"char\"/></case>"
            "  </union>"
            "</module></types>"),
        nullptr)
        << log_->text();
    DDS_ExceptionCode_t ex = 0;

    DDS_TypeCode *color = typeCode("M::Color");
    ASSERT_NE(color, nullptr);
    EXPECT_STREQ(DDS_TypeCode_name(color, &ex), "M::Color");
    // An enumerator without a value takes its position, not the previous value plus one.
    EXPECT_EQ(DDS_TypeCode_member_ordinal(color, 0, &ex), 0);
    EXPECT_EQ(DDS_TypeCode_member_ordinal(color, 1, &ex), 10);
    // BLUE is the third enumerator and gets 2. Counting on from GREEN would have given 11.
    EXPECT_EQ(DDS_TypeCode_member_ordinal(color, 2, &ex), 2);

    // The included struct is a child of the module that holds the <include>.
    DDS_TypeCode *inc = typeCode("M::Inc");
    ASSERT_NE(inc, nullptr);
    EXPECT_STREQ(DDS_TypeCode_name(inc, &ex), "M::Inc");

    DDS_TypeCode *point = typeCode("M::Point");
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(DDS_TypeCode_member_count(point, &ex), 4u);
    EXPECT_TRUE(DDS_TypeCode_is_member_key(point, 0, &ex));
    DDS_TypeCode *tag = DDS_TypeCode_member_type(point, 1, &ex);
    EXPECT_EQ(DDS_TypeCode_kind(tag, &ex), DDS_TK_ALIAS);
    // The member's type is the typedef itself, an alias, and the string with its bound lies one
    // level below. The bound is the constant LEN, 4*2, so 8.
    EXPECT_EQ(DDS_TypeCode_length(DDS_TypeCode_content_type(tag, &ex), &ex), 8u);
    DDS_TypeCode *grid = DDS_TypeCode_member_type(point, 3, &ex);
    ASSERT_EQ(DDS_TypeCode_kind(grid, &ex), DDS_TK_ARRAY);
    EXPECT_EQ(DDS_TypeCode_array_dimension_count(grid, &ex), 2u);
    // The dimension list mixes a number and a constant: 2, LEN gives the dimensions 2 and 8.
    EXPECT_EQ(DDS_TypeCode_array_dimension(grid, 1, &ex), 8u);

    DDS_TypeCode *derived = typeCode("M::Derived");
    ASSERT_NE(derived, nullptr);
    EXPECT_EQ(DDS_TypeCode_kind(derived, &ex), DDS_TK_VALUE);
    ASSERT_NE(DDS_TypeCode_concrete_base_type(derived, &ex), nullptr);
    EXPECT_STREQ(DDS_TypeCode_name(DDS_TypeCode_concrete_base_type(derived, &ex), &ex), "M::Base");
    // The numbers are what the attribute words become: custom is modifier 1 and, on the next line,
    // private is visibility 0.
    EXPECT_EQ(derived->type_modifier, 1);
    EXPECT_EQ(typeCode("M::Base")->members[0].visibility, 0);

    DDS_TypeCode *sparse = typeCode("M::Sparse");
    ASSERT_NE(sparse, nullptr);
    EXPECT_EQ(DDS_TypeCode_kind(sparse, &ex), DDS_TK_SPARSE);
    // The id is written in hexadecimal, 0x10, and found as 16. The result is the member's index,
    // 0, and not its id.
    EXPECT_EQ(DDS_TypeCode_find_member_by_id(sparse, 16, &ex), 0);

    DDS_TypeCode *u = typeCode("M::U");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(DDS_TypeCode_member_label(u, 0, 0, &ex), 0);  // RED
    // The second case lists three labels for one member, each written in another way: an
    // enumerator behind its enum's name gives 10, one with the full scope gives 2, and the
    // expression LEN+1 gives 9.
    ASSERT_EQ(DDS_TypeCode_member_label_count(u, 1, &ex), 3u);
    EXPECT_EQ(DDS_TypeCode_member_label(u, 1, 0, &ex), 10);
    EXPECT_EQ(DDS_TypeCode_member_label(u, 1, 1, &ex), 2);
    EXPECT_EQ(DDS_TypeCode_member_label(u, 1, 2, &ex), 9);
    // The default label marks the third member, index 2, and is stored as a reserved label value,
    // so that member still has a label to read.
    EXPECT_EQ(DDS_TypeCode_default_index(u, &ex), 2);
    EXPECT_EQ(DDS_TypeCode_member_label(u, 2, 0, &ex), DDS_XMLUnion_DEFAULT_LABEL);

    // The cast is valid only because LEN was defined by a const element. The null check guards the
    // read of its value.
    auto *constant = reinterpret_cast<DDS_XMLConst *>(find("LEN"));
    ASSERT_NE(constant, nullptr);
    EXPECT_EQ(constant->value, 8);
    EXPECT_EQ(DDS_XMLTypeCode_get_dds_typecode(find("LEN")), nullptr);  // a constant is no type
}

// ShapeType in XML: a keyed string of at most 128 characters and three longs.
const std::string SHAPE_TYPE_IN_XML =
    "<struct name=\"ShapeType\">"
    "<member name=\"color\" type=\"string\" stringMaxLength=\"128\" key=\"true\"/>"
    "<member name=\"x\" type=\"long\"/><member name=\"y\" type=\"long\"/>"
    "<member name=\"shapesize\" type=\"long\"/></struct>";

// ShapeType as the tests build it by hand: a keyed bounded string and three longs.
DDS_TypeCode *handBuiltShapeType() {
    DDS_TypeCodeFactory *factory = DDS_TypeCodeFactory_get_instance();
    DDS_StructMemberSeq none;
    // The struct is created from an empty member list and filled by the calls below. Their order,
    // names and flags have to follow SHAPE_TYPE_IN_XML, since both equality and the serialized
    // octets are compared.
    DDS_StructMemberSeq_initialize(&none);
    DDS_TypeCode *tc = DDS_TypeCodeFactory_create_struct_tc(factory, "ShapeType", &none, nullptr);
    DDS_TypeCode *color = DDS_TypeCodeFactory_create_string_tc(factory, 128, nullptr);
    DDS_TypeCode_add_member(tc, "color", DDS_TypeCodeMember_ID_INVALID, color, DDS_TypeCodeMember_FLAG_KEY, 1,
                            0, DDS_TypeCodeMember_NOT_BITFIELD, nullptr);
    for (const char *name : {"x", "y", "shapesize"}) {
        DDS_TypeCode_add_member(tc, name, DDS_TypeCodeMember_ID_INVALID, &DDS_PrimitiveTc_long,
                                DDS_TypeCodeMember_FLAG_REQUIRED, 1, 0, DDS_TypeCodeMember_NOT_BITFIELD,
                                nullptr);
    }
    // The string type code was needed just to add the member and is released here. The caller gets
    // tc and has to delete it through the factory.
    DDS_TypeCodeFactory_delete_tc(factory, color, nullptr);
    return tc;
}

std::vector<unsigned char> serialized(const DDS_TypeCode *tc) {
    // The buffer is larger than the type codes serialized here need, and is cut to the octets
    // written at the end. Byte order is fixed so that two results can be compared directly.
    std::vector<unsigned char> buffer(1024);
    QAVCdrStream stream = {};
    QAVCdrStream_setBuffer(&stream, reinterpret_cast<char *>(buffer.data()), (int32_t)buffer.size());
    QAVCdrStream_setByteOrder(&stream, 0);
    int32_t maximum = (int32_t)buffer.size();
    // Failure is reported as an empty vector. Two failures would therefore compare equal, which is
    // why the caller first asserts that one result is not empty.
    if (!QAVCdrTypeCode_serializeTypeCode(nullptr, tc, &stream, 0, 0, 0, &maximum)) {
        return {};
    }
    buffer.resize((size_t)QAVCdrStream_getCurrentPositionOffset(&stream));
    return buffer;
}

TEST_F(XmlTypesTest, ShapeTypeInXmlIsTheHandBuiltShapeType) {
    // Inside a <dds> document, in a type library as an application would load it.
    ASSERT_NE(parseString("<dds><types name=\"Lib\">" + SHAPE_TYPE_IN_XML + "</types></dds>"), nullptr)
        << log_->text();
    DDS_TypeCode *fromXml = typeCode("Lib::ShapeType");
    ASSERT_NE(fromXml, nullptr);
    DDS_TypeCode *byHand = handBuiltShapeType();
    DDS_ExceptionCode_t ex = 0;
    EXPECT_STREQ(DDS_TypeCode_name(fromXml, &ex), "ShapeType");  // the library is not part of the name
    EXPECT_TRUE(DDS_TypeCode_equal(fromXml, byHand, &ex));
    const std::vector<unsigned char> xmlOctets = serialized(fromXml);
    ASSERT_FALSE(xmlOctets.empty());
    // Equal octets say more than DDS_TypeCode_equal alone: a remote participant would receive the
    // same description whichever way the type was defined.
    EXPECT_EQ(xmlOctets, serialized(byHand));
    DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), byHand, nullptr);

    // The participant factory reaches the type code through the XML layer's table.
    const DDS_XMLConfigurationServices *services = DDS_XMLConfigurationServices_get();
    ASSERT_NE(services, nullptr);
    ASSERT_NE(services->typecode_get_dds_typecode, nullptr);
    // Compares addresses, so the table has to hand out the type code held by the tree and not an
    // equal one.
    EXPECT_EQ(services->typecode_get_dds_typecode(find("Lib::ShapeType")), fromXml);
}

// Octets of a shape as the hand-built type plug-in writes them, its encapsulation header first.
std::vector<char> shapeOctets(const prestest::ShapeType &shape, uint16_t encapsulationId) {
    const PRESTypePlugin plugin = prestest::Shape_plugin();
    // The plug-in says how much room the sample may take, and the vector is cut to the octets
    // really written. A failed write gives an empty vector, which the caller's check against the
    // header size catches.
    std::vector<char> buffer(plugin.getSerializedSampleSize(nullptr, 1, encapsulationId, 0, &shape));
    QAVCdrStream stream = {};
    QAVCdrStream_setBuffer(&stream, buffer.data(), (int32_t)buffer.size());
    if (!plugin.serialize(nullptr, &shape, &stream, 1, encapsulationId, 1, nullptr)) {
        return {};
    }
    buffer.resize((size_t)QAVCdrStream_getCurrentPositionOffset(&stream));
    return buffer;
}

// No code of ours writes a sample from a type code; what one reads by it is the SQL filter's
// sample type. Samples the hand-built plug-in writes are read back with the XML type code as the
// only description of their layout, and the values read make the same octets again.
TEST_F(XmlTypesTest, ShapeTypeInXmlReadsBackTheSamplesOfTheHandBuiltPlugin) {
    ASSERT_NE(parseString("<types>" + SHAPE_TYPE_IN_XML + "</types>"), nullptr) << log_->text();
    sqltest::FilterSample read(typeCode("ShapeType"));
    ASSERT_TRUE(read.ready());
    // Asserted because the four members are then read by fixed index, in the order the XML lists
    // them.
    ASSERT_EQ(read.plugin()->member_count, 4u);
    const DDS_SqlTypeSupport_DynamicPluginMember *members = read.plugin()->members;

    // The cases vary what can go wrong in a layout: colors of different length ahead of the
    // aligned longs, extreme and negative numbers, and both byte orders.
    struct Case {
        std::string color;  // padding of 0 to 3 octets after it, up to the longest color
        int32_t x, y, shapesize;
        uint16_t encapsulationId;
    } cases[] = {
        {"BLUE", 10, -20, 30, QAVCdr_ENCAPSULATION_ID_CDR_LE},
        {"GREEN", INT32_MIN, INT32_MAX, 0, QAVCdr_ENCAPSULATION_ID_CDR_BE},
        {"", -1, 0x01020304, 7, QAVCdr_ENCAPSULATION_ID_CDR_LE},
        {std::string(prestest::SHAPE_COLOR_MAX_LENGTH, 'c'), 1, 2, 3, QAVCdr_ENCAPSULATION_ID_CDR_BE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("color of " + std::to_string(c.color.size()) + " in encapsulation " +
                     std::to_string(c.encapsulationId));
        const std::vector<char> octets =
            shapeOctets(prestest::Shape_make(c.color, c.x, c.y, c.shapesize), c.encapsulationId);
        ASSERT_GT(octets.size(), (size_t)QAVCdr_ENCAPSULATION_HEADER_SIZE);
        // The decoder takes the body alone, with the byte order as an argument, so the header is
        // cut off here and its encapsulation id translated below.
        const std::vector<char> body(octets.begin() + QAVCdr_ENCAPSULATION_HEADER_SIZE, octets.end());
        const uint8_t byteOrder =
            c.encapsulationId == QAVCdr_ENCAPSULATION_ID_CDR_LE ? QAVCdr_LITTLE_ENDIAN : QAVCdr_BIG_ENDIAN;
        // The decoder returns the octets it consumed. For BLUE these are 4 for the length, 5 for
        // the text with its terminator, 3 of padding and 12 for the three longs, 24 in all. A
        // wrong bound, order or member type would tend to show up in this sum or in the values
        // below.
        EXPECT_EQ(read.decode(body, byteOrder), (int32_t)body.size()) << "every octet belongs to a member";

        const std::string color = read.text(members[0].offset);
        const auto x = read.at<int32_t>(members[1].offset);
        const auto y = read.at<int32_t>(members[2].offset);
        const auto shapesize = read.at<int32_t>(members[3].offset);
        EXPECT_EQ(color, c.color);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(shapesize, c.shapesize);
        // Writes the values just read with the same encapsulation and compares the full octets,
        // header included, so nothing in the sample can have been read differently from how it was
        // written.
        EXPECT_EQ(shapeOctets(prestest::Shape_make(color, x, y, shapesize), c.encapsulationId), octets);
    }
}

TEST_F(XmlTypesTest, TypeNamesLeaveOutTheLibraryAndScopesContinue) {
    // The second module A names B::Foo, which is defined in the first one, so the lookup has to
    // treat both elements as one scope. The same holds for the two elements named Lib at the top
    // level.
    ASSERT_NE(
        parseString(
            "<dds><qos_library name=\"Q\"/><type_library name=\"Lib\">"
            "<module name=\"A\"><module name=\"B\"><struct name=\"Foo\">"
            "<member name=\"self\" type=\"nonBasic\" nonBasicTypeName=\"Foo\" sequenceMaxLength=\"-1\"/>"
            "</struct></module></module>"
            "<module name=\"A\"><struct name=\"Bar\"><member name=\"f\" type=\"nonBasic\""
            " nonBasicTypeName=\"B::Foo\"/></struct></module>"
            "<struct name=\"Bar\"><member name=\"z\" type=\"long\"/></struct>"
            "<struct name=\"Bar\"><member name=\"y\" type=\"long\"/></struct>"
            "<union name=\"Bar\"><discriminator type=\"octet\"/></union>"
            "</type_library><types name=\"Lib\"><struct name=\"Late\"><member name=\"a\" type=\"long\"/>"
            "</struct></types></dds>"),
        nullptr)
        << log_->text();
    DDS_ExceptionCode_t ex = 0;
    // Lookup in the tree needs the library name in front, while the name inside the type code
    // starts after it, at A.
    DDS_TypeCode *foo = typeCode("Lib::A::B::Foo");
    ASSERT_NE(foo, nullptr);
    EXPECT_STREQ(DDS_TypeCode_name(foo, &ex), "A::B::Foo");
    // A member may name the struct that holds it; -1 gives the default sequence bound 100.
    DDS_TypeCode *selfSequence = DDS_TypeCode_member_type(foo, 0, &ex);
    EXPECT_EQ(DDS_TypeCode_kind(selfSequence, &ex), DDS_TK_SEQUENCE);
    EXPECT_EQ(DDS_TypeCode_length(selfSequence, &ex), 100u);
    // A continued module received the second element's definitions.
    ASSERT_NE(typeCode("Lib::A::Bar"), nullptr);
    // A later definition of an existing name, of any kind, is ignored with its members.
    DDS_TypeCode *bar = typeCode("Lib::Bar");
    ASSERT_NE(bar, nullptr);
    // Three definitions claim the name Bar. The kind shows that the union did not take over, and
    // the count of 1 that the second struct's member was not added to the first. The union's octet
    // discriminator is refused elsewhere in these tests; here it does no harm, because an ignored
    // definition is skipped with its contents.
    EXPECT_EQ(DDS_TypeCode_kind(bar, &ex), DDS_TK_STRUCT);
    EXPECT_EQ(DDS_TypeCode_member_count(bar, &ex), 1u);
    // Two library elements of one name are one library.
    EXPECT_NE(typeCode("Lib::Late"), nullptr);
}

TEST_F(XmlTypesTest, ATypesRootParsesAndTheTypesOnlyParserRefusesOtherRoots) {
    ASSERT_NE(types("<struct name=\"Empty\"/>"), nullptr) << log_->text();
    EXPECT_STREQ(QAVXMLObject_getTagName(root_), "types");
    DDS_ExceptionCode_t ex = 0;
    // A struct without members is valid and gives a type code with a count of 0.
    EXPECT_EQ(DDS_TypeCode_member_count(typeCode("Empty"), &ex), 0u);

    // The two numbers are the default bounds for strings and sequences. They differ from each
    // other and from the 255 and 100 of the DDS parser, so a mix-up would be seen below.
    DDS_XMLTypeCodeParser *typesOnly = DDS_XMLTypeCodeParser_new(10, 20, nullptr, nullptr);
    ASSERT_NE(typesOnly, nullptr);
    const std::string file = scratch_ + "/lib.xml";
    for (const char *document : {"<module name=\"M\"/>", "<type_library name=\"L\"/>", "<dds/>"}) {
        parseFile("lib.xml", document);  // just writes it (the DDS parser's result is not used)
        // Cleared after the file is written, since the DDS parser has just parsed it too and may
        // have logged lines that would spoil the count of one below.
        log_->clear();
        EXPECT_EQ(DDS_XMLTypeCodeParser_parse_from_file(typesOnly, nullptr, 0, file.c_str(), nullptr),
                  nullptr)
            << document;
        EXPECT_TRUE(logHas("Parse error in file '" + file + "' at line 1: ")) << log_->text();
        EXPECT_EQ(log_->lines().size(), 1u) << log_->text();
    }
    parseFile("lib.xml",
              "<types><struct name=\"S\"><member name=\"s\" type=\"string\"/>"
              "<member name=\"q\" type=\"long\" sequenceMaxLength=\"-1\"/></struct></types>");
    QAVXMLObject *own = DDS_XMLTypeCodeParser_parse_from_file(typesOnly, nullptr, 0, file.c_str(), nullptr);
    ASSERT_NE(own, nullptr) << log_->text();
    // The parser's own bounds stand in for absent or negative ones.
    DDS_TypeCode *s = DDS_XMLTypeCode_get_dds_typecode(QAVXMLObject_lookup(own, "S"));
    ASSERT_NE(s, nullptr);
    // The string has no bound attribute and gets 10; the sequence states -1, which also means the
    // default, and gets 20.
    EXPECT_EQ(DDS_TypeCode_length(DDS_TypeCode_member_type(s, 0, &ex), &ex), 10u);
    EXPECT_EQ(DDS_TypeCode_length(DDS_TypeCode_member_type(s, 1, &ex), &ex), 20u);
    // This tree came from the second parser and is not held in root_, so the test deletes it
    // itself, and does so before deleting the parser.
    own->extensionClass->deleteObject(own);
    DDS_XMLTypeCodeParser_delete(typesOnly);
}

TEST_F(XmlTypesTest, MembersFollowTheirRules) {
    // Each case needs one faulty member in an otherwise good document. The first field is a letter
    // that the loop turns into a definition: S for a struct, P for a sparse_valuetype and U for a
    // union.
    struct Case {
        const char *definition;  // with %M for the member
        const char *member;
        const char *message;
    };
    // Several cases sit right at a limit. The id 65520 is 0xFFF0 and is refused, while
    // MemberShapesBoundsAndFlags accepts 65519, so the end of the interval is not itself usable.
    // The name RED exists, but as an enumerator, and an array dimension does not find it as a
    // constant. The last struct case passes two unnamed bit fields, of which the second cannot be
    // added.
    const Case cases[] = {
        {"S", "type=\"long\"", "Attribute 'name' is required"},
        {"S", "name=\"a\" type=\"long\" key=\"true\" required=\"false\"",
         "keyed members are always required"},
        {"S", "name=\"a\" type=\"long\" required=\"false\"",
         "members in structs and valuetypes are always required"},
        {"S", "name=\"a\" type=\"long\" key=\"01\"", "boolean expected"},
        {"S", "name=\"a\" type=\"long\" id=\"3\"", "id attribute is only required with sparse_valuetype"},
        {"P", "name=\"a\" type=\"long\"", "Attribute 'id' is required"},
        {"P", "name=\"a\" type=\"long\" id=\"65520\"", "id attribute must be in the interval [0,0xFFF0]"},
        {"P", "name=\"a\" type=\"long\" id=\"x\"", "integer expected"},
        {"S", "name=\"a\" type=\"float\" bitField=\"3\"", "bit fields are not allowed with this member type"},
        {"S", "name=\"a\" type=\"long\" visibility=\"Private\"", "visibility value not valid"},
        {"S", "name=\"a\" type=\"longShort\"", "type not valid"},
        {"S", "name=\"a\" type=\"nonBasic\"", "Attribute 'nonBasicTypeName' is required"},
        {"S", "name=\"a\" type=\"nonBasic\" nonBasicTypeName=\"Later\"", "type 'Later' not found"},
        {"S", "name=\"a\" type=\"nonBasic\" nonBasicTypeName=\"K\"",
         "type 'K' is not a struct, enum, typedef, valuetype, sparse_valuetype or union"},
        {"S", "name=\"a\" type=\"nonBasic\" nonBasicTypeName=\"Mod\"", "is not a struct, enum, typedef"},
        {"S", "name=\"a\" type=\"long\" arrayDimensions=\",3\"", "error evaluating expression"},
        {"S", "name=\"a\" type=\"long\" arrayDimensions=\"2,,3\"", "error evaluating expression"},
        {"S", "name=\"a\" type=\"long\" arrayDimensions=\" \"", "at least one dimension is required"},
        {"S", "name=\"a\" type=\"long\" arrayDimensions=\"RED\"", "constant 'RED' not found"},
        {"S", "name=\"a\" type=\"long\" sequenceMaxLength=\"1/0\"", "division by zero"},
        {"S", "name=\"a\" type=\"string\" stringMaxLength=\"Nope\"", "error evaluating expression"},
        {"S", "bitField=\"2\" type=\"long\"/><member bitField=\"3\" type=\"long\"",
         "error adding member to type"},
        {"U", "name=\"a\" type=\"long\" key=\"true\"", "members in unions are not required"},
    };
    // Defines things that exist but do not fit: a constant and a module where a type is wanted,
    // and an enumerator where a constant is wanted. The errors then concern the kind of the name
    // and not a missing one.
    const std::string prelude =
        "<const name=\"K\" type=\"long\" value=\"1\"/><module name=\"Mod\">"
        "<const name=\"X\" type=\"long\" value=\"1\"/></module>"
        "<enum name=\"E\"><enumerator name=\"RED\"/></enum>";
    for (const Case &c : cases) {
        const std::string m = member(c.member);
        std::string definition;
        if (std::string(c.definition) == "S") {
            definition = inStruct(m);
        } else if (std::string(c.definition) == "P") {
            definition = "<sparse_valuetype name=\"S\">" + m + "</sparse_valuetype>";
        } else {
            // The union is given a valid discriminator and a case label, as a missing one would be
            // reported in place of the member's fault.
            definition =
                "<union name=\"S\"><discriminator type=\"long\"/><case><caseDiscriminator value=\"1\"/>" + m +
                "</case></union>";
        }
        // Later stands after the definition that names it and is still reported as not found: a
        // type has to be defined before its first use.
        expectFails(
            prelude + definition + "<struct name=\"Later\"><member name=\"l\" type=\"long\"/></struct>",
            c.message);
        // The member's own fault, not a generic line after it.
        EXPECT_FALSE(logHas("error processing")) << c.member << "\n" << log_->text();
    }
}

TEST_F(XmlTypesTest, MemberShapesBoundsAndFlags) {
    // The accepted forms that border on the refused ones of the test before: blanks and a comma at
    // the end of the dimensions, a bound of 0, a bit field of width 0 without a name, and boolean
    // words in other letter case.
    ASSERT_NE(
        types(
            "<const name=\"N\" type=\"long\" value=\"3\"/>"
            "<struct name=\"T\"><member name=\"x\" type=\"long\"/></struct>"
            "<struct name=\"S\">"
            "<member name=\"a\" type=\"long\" arrayDimensions=\" 2 , 3 ,\"/>"
            "<member name=\"s\" type=\"string\"/>"
            "<member name=\"w\" type=\"wstring\" stringMaxLength=\"-1\"/>"
            "<member name=\"q0\" type=\"long\" sequenceMaxLength=\"0\"/>"
            "<member name=\"aq\" type=\"octet\" sequenceMaxLength=\"5\" arrayDimensions=\"4\"/>"
            "<member name=\"b\" type=\"long\" bitField=\"0x5\"/>"
            "<member name=\"bits\" type=\"unsignedShort\" bitField=\"3\"/>"
            "<member bitField=\"0\" type=\"char\"/>"
            "<member name=\"p\" type=\"long\" pointer=\"yes\" key=\"TRUE\"/>"
            "</struct>"
            "<typedef name=\"Ts\" type=\"nonBasic\" nonBasicTypeName=\"T\" sequenceMaxLength=\"10\"/>"
            "<sparse_valuetype name=\"P\"><member name=\"o\" type=\"long\" id=\"65519\"/></sparse_valuetype>"
            "<union name=\"U\"><discriminator type=\"long\"/><case><caseDiscriminator value=\"1\"/>"
            "<member name=\"m\" type=\"long\"/></case></union>"),
        nullptr)
        << log_->text();
    DDS_ExceptionCode_t ex = 0;
    DDS_TypeCode *s = typeCode("S");
    ASSERT_NE(s, nullptr);
    // The checks below go by index, so a member added to the document in the middle moves all
    // those after it.
    ASSERT_EQ(DDS_TypeCode_member_count(s, &ex), 9u);
    DDS_TypeCode *a = DDS_TypeCode_member_type(s, 0, &ex);
    EXPECT_EQ(DDS_TypeCode_array_dimension_count(a, &ex), 2u);
    // The text reads 2 , 3 , with blanks and a last comma, which adds no third dimension. A comma
    // at the front or two in a row are errors.
    EXPECT_EQ(DDS_TypeCode_array_dimension(a, 0, &ex), 2u);
    EXPECT_EQ(DDS_TypeCode_array_dimension(a, 1, &ex), 3u);
    EXPECT_EQ(DDS_TypeCode_kind(DDS_TypeCode_content_type(a, &ex), &ex), DDS_TK_LONG);
    EXPECT_EQ(DDS_TypeCode_length(DDS_TypeCode_member_type(s, 1, &ex), &ex),
              255u);  // the DDS parser's default
    EXPECT_EQ(DDS_TypeCode_kind(DDS_TypeCode_member_type(s, 2, &ex), &ex), DDS_TK_WSTRING);
    EXPECT_EQ(DDS_TypeCode_length(DDS_TypeCode_member_type(s, 2, &ex), &ex), 255u);
    EXPECT_EQ(DDS_TypeCode_length(DDS_TypeCode_member_type(s, 3, &ex), &ex),
              0u);  // 0 is a bound, not a default
    // With both attributes the array is the outer type: four elements, each a sequence of at most
    // 5 octets.
    DDS_TypeCode *aq = DDS_TypeCode_member_type(s, 4, &ex);
    ASSERT_EQ(DDS_TypeCode_kind(aq, &ex), DDS_TK_ARRAY);
    EXPECT_EQ(DDS_TypeCode_length(aq, &ex), 4u);
    DDS_TypeCode *inner = DDS_TypeCode_content_type(aq, &ex);
    EXPECT_EQ(DDS_TypeCode_kind(inner, &ex), DDS_TK_SEQUENCE);
    EXPECT_EQ(DDS_TypeCode_length(inner, &ex), 5u);
    EXPECT_EQ(s->members[5].bits, 5);
    EXPECT_EQ(s->members[6].bits, 3);
    // The member has no name attribute, which the bit field allows; its name is then empty and its
    // width is the given 0.
    EXPECT_STREQ(DDS_TypeCode_member_name(s, 7, &ex), "");
    EXPECT_EQ(s->members[7].bits, 0);
    EXPECT_TRUE(DDS_TypeCode_is_member_pointer(s, 8, &ex));
    EXPECT_TRUE(DDS_TypeCode_is_member_key(s, 8, &ex));

    DDS_TypeCode *ts = typeCode("Ts");
    ASSERT_EQ(DDS_TypeCode_kind(ts, &ex), DDS_TK_ALIAS);
    // Peels the typedef layer by layer: the alias holds a sequence of at most 10, and that holds
    // the struct T.
    DDS_TypeCode *sequence = DDS_TypeCode_content_type(ts, &ex);
    EXPECT_EQ(DDS_TypeCode_length(sequence, &ex), 10u);
    EXPECT_STREQ(DDS_TypeCode_name(DDS_TypeCode_content_type(sequence, &ex), &ex), "T");
    // Struct members are required even when nothing says so; a union member is not, since just one
    // case applies to a sample.
    EXPECT_FALSE(DDS_TypeCode_is_member_required(typeCode("U"), 0, &ex));
}

}  // namespace

namespace {

using XmlTypeIncludeTest = XmlTypesTest;

TEST_F(XmlTypeIncludeTest, IncludesAreSearchedBesideTheTopDocumentAndRefusedWhenBroken) {
    // These calls are there to put the files on disk, the innermost first, so that mid.xml finds
    // its include when it is parsed as well.
    parseFile("dir/sub/leaf.xml",
              "<types><struct name=\"Leaf\"><member name=\"a\" type=\"long\"/></struct></types>");
    parseFile("dir/mid.xml", "<types><include file=\"sub/leaf.xml\"/></types>");
    if (root_ != nullptr) {
        DDS_XMLParser_freeDOM(parser_, root_);
        root_ = nullptr;
    }
    log_->clear();
    // Nested includes resolve against the top document's folder, not the including file's.
    ASSERT_NE(
        parseFile("dir/top.xml",
                  "<types><module name=\"M\"><include file=\"mid.xml\"/>"
                  "<struct name=\"User\"><member name=\"l\" type=\"nonBasic\" nonBasicTypeName=\"Leaf\"/>"
                  "</struct></module></types>"),
        nullptr)
        << log_->text();
    DDS_ExceptionCode_t ex = 0;
    // The struct passed through two files whose roots are plain types elements and still lands in
    // module M, where the outer include stands. That is also why User can name it as Leaf.
    ASSERT_NE(typeCode("M::Leaf"), nullptr);
    EXPECT_STREQ(DDS_TypeCode_name(typeCode("M::Leaf"), &ex), "M::Leaf");
    DDS_XMLParser_freeDOM(parser_, root_);
    root_ = nullptr;

    // A null content stands for a file that was prepared by other means, or is meant to be absent;
    // the loop then goes straight to the document that includes it.
    struct Case {
        const char *file;
        const char *content;  // NULL: not written
        const char *message;
    };
    // A file that is no regular file or is too large is refused at once (a FIFO's open would wait
    // for a writer for ever), with the same line as a missing one.
    const std::string fifo = scratch_ + "/fifo.xml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(scratch_ + "/folder.xml");
    parseFile("huge.xml", "<types>");
    // One octet over the limit of 67108864. The size is set without writing the contents, so the
    // refusal must come from the size and not from the unfinished XML.
    std::filesystem::resize_file(scratch_ + "/huge.xml", 64 * 1024 * 1024 + 1);
    // Should an open ever wait on the FIFO, this ends the wait, so the test cannot hang.
    std::atomic<bool> done{false};
    // Opening a FIFO for reading blocks until some writer opens it. The thread polls every 10
    // milliseconds for at most 20 seconds and, if the test is still not done, becomes that writer
    // for a moment.
    std::thread rescuer([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The non-blocking flag matters: with no reader waiting, the open fails at once instead of
        // hanging this thread. Closing the descriptor then gives a waiting reader the end of the
        // file.
        const int fd = done ? -1 : open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            close(fd);
        }
    });
    const Case cases[] = {
        {"missing.xml", nullptr, "missing.xml': not read because it does not exist"},
        {"fifo.xml", nullptr,
         "fifo.xml': not read because it is not a regular file (a FIFO, a device or a socket)"},
        {"folder.xml", nullptr, "folder.xml': not read because it is a folder, not a file"},
        {"huge.xml", nullptr, "huge.xml': not read because it holds more than 67108864 octets (64 MiB)"},
        {"modroot.xml", "<module name=\"X\"/>", "Unexpected root tag"},
        {"self.xml", "<types><include file=\"self.xml\"/></types>", "include cycle"},
        {"ping.xml", "<types><include file=\"pong.xml\"/></types>", "include cycle"},
        {"bad.xml",
         "<types><struct name=\"B\"><member name=\"b\" type=\"float\" bitField=\"1\"/></struct></types>",
         "bit fields are not allowed"},
    };
    // Just writes one half of the cycle. The other half, ping.xml, is written by the loop, so
    // main.xml leads to ping, to pong and back to ping.
    parseFile("pong.xml", "<types><include file=\"ping.xml\"/></types>");
    // The checks in the loop are EXPECT and not ASSERT. A return from here would destroy the
    // thread while it can still be joined, which ends the whole program.
    for (const Case &c : cases) {
        if (c.content != nullptr) {
            parseFile(c.file, c.content);
        }
        if (root_ != nullptr) {
            DDS_XMLParser_freeDOM(parser_, root_);
            root_ = nullptr;
        }
        // Writing the case's file also parsed it alone, which may have logged the same fault once
        // already. Without the clear, the count of one line would be wrong.
        log_->clear();
        EXPECT_EQ(parseFile("main.xml", std::string("<types><include file=\"") + c.file + "\"/></types>"),
                  nullptr)
            << c.file;
        // One line, the included file's (or the include's when the fault is in it).
        EXPECT_TRUE(logHas(c.message)) << c.file << "\n" << log_->text();
        EXPECT_EQ(log_->lines().size(), 1u) << log_->text();
    }
    // Set before the join; otherwise the join would wait until the thread's 20 seconds have run
    // out.
    done = true;
    rescuer.join();
}

TEST_F(XmlTypeIncludeTest, IncludesNestedBeyondTheBoundAreRefused) {
    // Each file includes the next, so chain0 is at the first level below top.xml, chain1 at the
    // second and so on. With two files more than the bound, the limit is passed before the chain
    // arrives at the last name, which is not written and would give a different message.
    for (int i = 0; i < DDS_XMLInclude_MAX_DEPTH + 2; ++i) {
        // The next file does not exist yet at this point, so the parse result is ignored and the
        // call serves to write the file.
        parseFile("chain" + std::to_string(i) + ".xml",
                  "<types><include file=\"chain" + std::to_string(i + 1) + ".xml\"/></types>");
        if (root_ != nullptr) {
            DDS_XMLParser_freeDOM(parser_, root_);
            root_ = nullptr;
        }
    }
    log_->clear();
    EXPECT_EQ(parseFile("top.xml", "<types><include file=\"chain0.xml\"/></types>"), nullptr);
    EXPECT_TRUE(logHas("includes nested too deep")) << log_->text();
}

TEST_F(XmlTypesTest, ConstantsAndTheirTypes) {
    // N is used in M1 before its second definition appears. Constants of type double and longLong
    // are included because their text is not evaluated: even words that are no number are
    // accepted, and the value stays 0.
    ASSERT_NE(types("<const name=\"N\" type=\"long\" value=\"4*2\"/>"
                    "<const name=\"M1\" type=\"short\" value=\"N+1\"/>"
                    "<const name=\"D\" type=\"double\" value=\"3.5\"/>"
                    "<const name=\"L\" type=\"longLong\" value=\"not even a number\"/>"
                    "<const name=\"FromD\" type=\"long\" value=\"D+1\"/>"
                    "<typedef name=\"T1\" type=\"long\"/><typedef name=\"T2\" type=\"nonBasic\" "
                    "nonBasicTypeName=\"T1\"/>"
                    "<const name=\"Aliased\" type=\"nonBasic\" nonBasicTypeName=\"T2\" value=\"'a'\"/>"
                    "<const name=\"N\" type=\"long\" value=\"99\"/>"),
              nullptr)
        << log_->text();
    // Works for names defined by a const element; the result of find is used without a check, so a
    // misspelt name here would crash the test.
    auto value = [&](const char *name) { return reinterpret_cast<DDS_XMLConst *>(find(name))->value; };
    EXPECT_EQ(value("N"), 8);  // the second N is ignored
    EXPECT_EQ(value("M1"), 9);
    EXPECT_EQ(value("D"), 0);
    EXPECT_EQ(value("L"), 0);
    // D holds 0 and not 3.5, so D+1 is 1.
    EXPECT_EQ(value("FromD"), 1);
    // The type goes through two typedefs, T2 to T1 to long, and the character literal counts as
    // its code, 97.
    EXPECT_EQ(value("Aliased"), 97);
    DDS_XMLParser_freeDOM(parser_, root_);
    root_ = nullptr;

    // TS is a typedef that ends at a struct and St is the struct itself. They fail in different
    // places: the first is followed and gives an unexpected type, the second is refused for not
    // being a typedef.
    const std::string prelude =
        "<struct name=\"St\"><member name=\"a\" type=\"long\"/></struct>"
        "<typedef name=\"TS\" type=\"nonBasic\" nonBasicTypeName=\"St\"/>";
    // A constant can use just those that are complete before it. B comes too late, and A is not
    // yet known while its own value is evaluated, so both get the same message.
    const std::pair<const char *, const char *> cases[] = {
        {"<const name=\"A\" type=\"long\" value=\"B\"/><const name=\"B\" type=\"long\" value=\"1\"/>",
         "constant 'B' not found"},
        {"<const name=\"A\" type=\"long\" value=\"A\"/>", "constant 'A' not found"},
        {"<const name=\"A\" type=\"long\" value=\"St\"/>", "constant 'St' not found"},
        {"<const name=\"A\" type=\"nonBasic\" nonBasicTypeName=\"TS\" value=\"1\"/>", "unexpected type"},
        {"<const name=\"A\" type=\"nonBasic\" nonBasicTypeName=\"St\" value=\"1\"/>",
         "type 'St' is not typedef"},
        {"<const name=\"A\" type=\"nonBasic\" nonBasicTypeName=\"Nope\" value=\"1\"/>",
         "type 'Nope' not found"},
        {"<const name=\"A\" type=\"long\" value=\"7/0\"/>", "error evaluating const expression"},
    };
    for (const auto &c : cases) {
        expectFails(prelude + c.first, c.second);
    }
}

TEST_F(XmlTypesTest, DefinitionsRefuseWhatTheyCannotBuild) {
    // Each text stands by itself, with the types it needs written in front. Two cases concern
    // order inside a union: the discriminator has to come before the first case, and the label
    // before the member. Attribute words are compared with their letter case, so Custom is refused
    // where the lower-case custom is accepted, unlike the boolean words. A repeated enumerator
    // name spoils the enum, whereas a repeated definition name is merely ignored.
    const std::pair<const char *, const char *> cases[] = {
        {"<union name=\"U\"><discriminator type=\"octet\"/></union>", "discriminator type not valid"},
        {"<union name=\"U\"><discriminator type=\"float\"/></union>", "discriminator type not valid"},
        {"<struct name=\"S\"><member name=\"a\" type=\"long\"/></struct>"
         "<union name=\"U\"><discriminator type=\"nonBasic\" nonBasicTypeName=\"S\"/></union>",
         "type 'S' is not a valid discriminator type"},
        {"<union name=\"U\"><case><caseDiscriminator value=\"1\"/><member name=\"a\" "
         "type=\"long\"/></case></union>",
         "case label before the union's discriminator"},
        {"<union name=\"U\"><discriminator type=\"long\"/><case><member name=\"a\" "
         "type=\"long\"/></case></union>",
         "a union member needs a case label"},
        {"<union name=\"U\"><discriminator type=\"long\"/><case><caseDiscriminator value=\"X\"/>"
         "<member name=\"a\" type=\"long\"/></case></union>",
         "case expression is not valid"},
        {"<struct name=\"S\"><member name=\"a\" type=\"long\"/></struct><valuetype name=\"V\" "
         "baseClass=\"S\">"
         "<member name=\"v\" type=\"long\"/></valuetype>",
         "base type 'struct' is not a valuetype"},
        {"<valuetype name=\"V\" typeModifier=\"Custom\"><member name=\"v\" type=\"long\"/></valuetype>",
         "typeModifier value not valid"},
        {"<valuetype name=\"V\" baseClass=\"Nope\"><member name=\"v\" type=\"long\"/></valuetype>",
         "type 'Nope' not found"},
        {"<enum name=\"E\"><enumerator name=\"A\"/><enumerator name=\"A\"/></enum>",
         "error processing enumerator"},
        {"<enum name=\"E\"><enumerator name=\"A\" value=\"x\"/></enum>", "integer expected"},
        {"<struct name=\"S\" topLevel=\"maybe\"><member name=\"a\" type=\"long\"/></struct>",
         "boolean expected"},
    };
    for (const auto &c : cases) {
        expectFails(c.first, c.second);
    }
}

}  // namespace
