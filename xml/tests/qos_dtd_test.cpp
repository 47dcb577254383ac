// The built-in DTD of the QoS document read by expat the way the DTD reader reads it (an external
// entity parser of a document that asks for a foreign DTD, fed piece by piece), with the declarations
// collected by expat's declaration handlers and written back in the DTD's own notation.

#include <expat.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "xml/qos_dtd/qos_dtd.h"

namespace {

// One attribute as expat reports it. The strings are copies, so they stay valid after the handler
// returns and the parser is freed.
struct DeclaredAttribute {
    std::string name;
    std::string type;
    std::string defaultValue;  // "#REQUIRED" or "#IMPLIED" when expat reports no default
};

// Created on first mention by either declaration handler, since both index the map by element
// name. An element known only from an attribute list would therefore keep an empty model.
struct DeclaredElement {
    std::string model;
    std::vector<DeclaredAttribute> attributes;
};

// What one reading of the DTD yields. The counters rise with every handler call while the map
// keeps one entry per name, so comparing them reveals repeated declarations.
struct DtdDeclarations {
    bool parsed = false;
    std::string error;
    int elementDeclarations = 0;
    // Counts attributes, not ATTLIST declarations: expat calls the handler once per attribute, so
    // a list with three attributes adds 3.
    int attlistDeclarations = 0;
    std::map<std::string, DeclaredElement> elements;
    // Names that occur as children in content models, whether or not they are declared themselves;
    // modelText fills it.
    std::set<std::string> namesInModels;
};

const char *quantifierText(enum XML_Content_Quant quant) {
    switch (quant) {
        case XML_CQUANT_OPT:
            return "?";
        case XML_CQUANT_REP:
            return "*";
        case XML_CQUANT_PLUS:
            return "+";
        default:
            return "";
    }
}

// Rebuilds a content model by walking expat's tree recursively, and adds the element names it
// meets to names. For union, the outer sequence holds a name and a repeated choice, giving
// "(discriminator, (case | directive)+)".
std::string modelText(const XML_Content *node, std::set<std::string> &names) {
    switch (node->type) {
        case XML_CTYPE_EMPTY:
            return "EMPTY";
        case XML_CTYPE_ANY:
            return "ANY";
        case XML_CTYPE_NAME:
            names.insert(node->name);
            return std::string(node->name) + quantifierText(node->quant);
        // Expat does not list #PCDATA as a child, so it is written first and every child follows a
        // separator. No children gives "(#PCDATA)"; one child repeated gives "(#PCDATA |
        // element)*".
        case XML_CTYPE_MIXED: {
            std::string text = "(#PCDATA";
            for (unsigned int i = 0; i < node->numchildren; ++i) {
                text += " | " + modelText(&node->children[i], names);
            }
            return text + ")" + quantifierText(node->quant);
        }
        // Sequences and choices differ only in their separator. A group with a single child shows
        // none, so "(period)" reads the same for both kinds.
        default: {
            const char *separator = node->type == XML_CTYPE_SEQ ? ", " : " | ";
            std::string text = "(";
            for (unsigned int i = 0; i < node->numchildren; ++i) {
                text += (i == 0 ? "" : separator) + modelText(&node->children[i], names);
            }
            return text + ")" + quantifierText(node->quant);
        }
    }
}

// User data shared by the document parser and the DTD parser. dtdParser is set only while
// onExternalEntityRef is feeding the DTD, which is when the declaration handlers run.
struct DtdReading {
    XML_Parser dtdParser;  // the parser whose memory holds the content models
    DtdDeclarations *result;
};

void XMLCALL onElementDecl(void *userData, const XML_Char *name, XML_Content *model) {
    auto *reading = static_cast<DtdReading *>(userData);
    DtdDeclarations &result = *reading->result;
    ++result.elementDeclarations;
    result.elements[name].model = modelText(model, result.namesInModels);
    // Expat hands the model over to the handler, which must free it. This comes last because
    // modelText still reads the names stored in it.
    XML_FreeContentModel(reading->dtdParser, model);
}

void XMLCALL onAttlistDecl(void *userData, const XML_Char *element, const XML_Char *name,
                           const XML_Char *type, const XML_Char *defaultValue, int required) {
    DtdDeclarations &result = *static_cast<DtdReading *>(userData)->result;
    ++result.attlistDeclarations;
    // The default value is shown whenever there is one, whatever required says; the keywords
    // appear only when expat passes a null default.
    std::string shownDefault = defaultValue != nullptr ? defaultValue : (required ? "#REQUIRED" : "#IMPLIED");
    // Appending keeps declaration order, which the check of member's attributes depends on.
    result.elements[element].attributes.push_back({name, type, shownDefault});
}

// Called by expat when the document parser wants the external DTD. It parses the built-in pieces
// with a child parser; returning 0 makes the outer XML_Parse fail too, with the specific reason
// already stored in result->error.
int XMLCALL onExternalEntityRef(XML_Parser parser, const XML_Char *context, const XML_Char *,
                                const XML_Char *, const XML_Char *) {
    auto *reading = static_cast<DtdReading *>(XML_GetUserData(parser));
    XML_Parser dtdParser = XML_ExternalEntityParserCreate(parser, context, nullptr);
    if (dtdParser == nullptr) {
        reading->result->error = "no external entity parser";
        return 0;
    }
    // Must be set before the first XML_Parse below, because onElementDecl frees content models
    // through this pointer.
    reading->dtdParser = dtdParser;
    XML_SetUserData(dtdParser, reading);
    XML_SetElementDeclHandler(dtdParser, onElementDecl);
    XML_SetAttlistDeclHandler(dtdParser, onAttlistDecl);
    bool ok = true;
    // The pieces form one continuous input: only the last is marked final, so a declaration may
    // span two pieces. The loop stops at the first failure, leaving the parser's error and line at
    // that point.
    for (int i = 0; ok && i < DDS_XMLParser_dtdStringCount; ++i) {
        const char *piece = DDS_XMLParser_dtdStrings[i];
        ok = XML_Parse(dtdParser, piece, static_cast<int>(std::char_traits<char>::length(piece)),
                       i == DDS_XMLParser_dtdStringCount - 1) == XML_STATUS_OK;
    }
    // The line is counted across all pieces, not within one. It has to be read before the parser
    // is freed.
    if (!ok) {
        reading->result->error = std::string("DTD line ") +
                                 std::to_string(XML_GetCurrentLineNumber(dtdParser)) + ": " +
                                 XML_ErrorString(XML_GetErrorCode(dtdParser));
    }
    XML_ParserFree(dtdParser);
    reading->dtdParser = nullptr;
    return ok ? 1 : 0;
}

// Read once: the DTD is a constant, and every test below looks at the same declarations.
const DtdDeclarations &builtinDtd() {
    static const DtdDeclarations declarations = [] {
        DtdDeclarations result;
        XML_Parser parser = XML_ParserCreate(nullptr);
        DtdReading reading{nullptr, &result};
        XML_SetUserData(parser, &reading);
        // This and the foreign DTD request must precede parsing. Together they make expat call the
        // external entity handler although the document has no DOCTYPE; without them no
        // declaration would be collected.
        XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_ALWAYS);
        XML_UseForeignDTD(parser, XML_TRUE);
        XML_SetExternalEntityRefHandler(parser, onExternalEntityRef);
        // A minimal document, enough to trigger the DTD. sizeof counts the terminating null, so 7
        // - 1 = 6 characters are parsed.
        const char document[] = "<dds/>";
        result.parsed = XML_Parse(parser, document, sizeof(document) - 1, 1) == XML_STATUS_OK;
        // Keeps a message left by onExternalEntityRef, which names the DTD line; the outer parser
        // would only report that handling the external entity failed.
        if (!result.parsed && result.error.empty()) {
            result.error = XML_ErrorString(XML_GetErrorCode(parser));
        }
        XML_ParserFree(parser);
        return result;
    }();
    return declarations;
}

TEST(QosDtd, ExpatReadsTheWholeDtdWithItsDeclarationCounts) {
    const DtdDeclarations &dtd = builtinDtd();
    ASSERT_TRUE(dtd.parsed) << dtd.error;
    EXPECT_EQ(303, dtd.elementDeclarations);
    // A name declared twice would raise the handler count but not the map size.
    EXPECT_EQ(303u, dtd.elements.size()) << "an element is declared twice";
    EXPECT_EQ(88, dtd.attlistDeclarations);
}

// Content models as the DTD declares them; the representative set covers the root, a library, a
// profile, the QoS elements, policy elements down to their values, texts, sequences and the type
// definitions (sequence groups, EMPTY and optional members included).
TEST(QosDtd, ContentModelsAreAsDeclared) {
    struct Case {
        const char *element;
        const char *model;
    };
    // The expected texts are in modelText's spelling, with ", " and " | " as separators, so
    // spacing here matters but the DTD's own line breaks and blanks do not.
    const Case cases[] = {
        {"dds", "((qos_library | types | type_library)*)+"},
        {"qos_library",
         "(participant_qos | topic_qos | publisher_qos | subscriber_qos | writer_qos | reader_qos | "
         "datawriter_qos | datareader_qos | qos_profile)*"},
        {"qos_profile",
         "(participant_qos | topic_qos | publisher_qos | subscriber_qos | writer_qos | datawriter_qos | "
         "reader_qos | datareader_qos)*"},
        {"participant_qos",
         "(user_data | protocol | entity_factory | wire_protocol | transport_builtin | default_unicast | "
         "discovery | resource_limits | event | receiver_pool | database | discovery_config | property | "
         "participant_name | type_support)*"},
        {"subscriber_qos",
         "(presentation | partition | group_data | entity_factory | exclusive_area | protocol)*"},
        {"datareader_qos",
         "(durability | deadline | latency_budget | liveliness | reliability | destination_order | history | "
         "resource_limits | user_data | ownership | time_based_filter | reader_data_lifecycle | "
         "reader_resource_limits | protocol | transport_selection | unicast | multicast | type_support | "
         "property | encapsulation)*"},
        {"deadline", "(period)"},
        {"period", "(sec | nanosec)*"},
        {"sec", "(#PCDATA)"},
        {"reliability", "(kind | max_blocking_time)*"},
        {"user_data", "(value)"},
        {"value", "(#PCDATA | element)*"},
        {"enabled_transports", "(element)*"},
        {"thread", "(mask | priority | stack_size | cpu_list | cpu_rotation)*"},
        {"exclusive_area", "(use_shared_exclusive_area | level)"},
        {"local_writer_allocation", "(initial_count | max_count | incremental_count)*"},
        {"types",
         "(include | const | directive | struct | valuetype | sparse_valuetype | union | typedef | module | "
         "enum | forward_dcl)+"},
        {"valuetype", "(const? | member | directive?)+"},
        {"union", "(discriminator, (case | directive)+)"},
        {"case", "((caseDiscriminator)+, member)"},
        {"member", "EMPTY"},
        {"directive", "(#PCDATA)"},
    };
    const DtdDeclarations &dtd = builtinDtd();
    ASSERT_TRUE(dtd.parsed) << dtd.error;
    for (const Case &c : cases) {
        auto found = dtd.elements.find(c.element);
        // Stops the test before the iterator is dereferenced for an element that is missing.
        ASSERT_NE(dtd.elements.end(), found) << c.element;
        EXPECT_EQ(c.model, found->second.model) << c.element;
    }
}

// XML lets a content model name an element that is never declared, and expat accepts it, so such
// names have to be found by comparing the two collections.
TEST(QosDtd, EveryNamedChildIsDeclaredExceptTheTenUndeclaredNames) {
    const DtdDeclarations &dtd = builtinDtd();
    ASSERT_TRUE(dtd.parsed) << dtd.error;
    std::set<std::string> undeclared;
    for (const std::string &name : dtd.namesInModels) {
        if (dtd.elements.count(name) == 0) {
            undeclared.insert(name);
        }
    }
    // Compared as a whole set: the test fails when a new undeclared name appears and also when one
    // of these ten gets declared or is no longer mentioned.
    const std::set<std::string> expected = {
        "domain_filter",        "file_name", "max_sequence", "max_string", "path", "register_top_level",
        "registered_type_name", "type",      "type_config",  "type_name"};
    EXPECT_EQ(expected, undeclared);
    // And every declared element but the root is some element's child.
    for (const auto &entry : dtd.elements) {
        // The root is exempt because no content model has to name it.
        if (entry.first != "dds") {
            EXPECT_EQ(1u, dtd.namesInModels.count(entry.first)) << entry.first << " is never admitted";
        }
    }
}

TEST(QosDtd, AttributesCarryTheirTypesAndDefaults) {
    struct Case {
        const char *element;
        const char *attribute;
        const char *type;
        const char *defaultValue;
    };
    // Expat reports an enumerated type as its values in parentheses, joined by "|" without blanks,
    // so the order and spelling here must match the DTD's.
    const char *typeList =
        "(char|string|short|long|float|boolean|double|octet|wchar|wstring|longLong|unsignedLongLong|"
        "longShort|"
        "longDouble|unsignedShort|unsignedLong|nonBasic)";
    const Case cases[] = {
        {"dds", "version", "CDATA", "4.5d"},
        {"dds", "xmlns:xsi", "CDATA", "#IMPLIED"},
        {"dds", "xsi:noNamespaceSchemaLocation", "CDATA", "#IMPLIED"},
        {"qos_library", "name", "CDATA", "#REQUIRED"},
        {"qos_profile", "name", "CDATA", "#REQUIRED"},
        {"qos_profile", "is_default_qos", "CDATA", "#IMPLIED"},
        {"datawriter_qos", "topic_filter", "CDATA", "#IMPLIED"},
        {"publisher_qos", "base_qos_name", "CDATA", "#IMPLIED"},
        {"types", "name", "NMTOKEN", "#IMPLIED"},
        {"struct", "topLevel", "(true|false|1|0)", "true"},
        {"member", "key", "(true|false|1|0)", "false"},
        {"member", "type", typeList, "#REQUIRED"},
        {"member", "id", "(true|false|1|0)", "#IMPLIED"},
        {"valuetype", "typeModifier", "(custom|none|truncatable|abstract)", "#IMPLIED"},
        {"forward_dcl", "kind", "NMTOKEN", "#REQUIRED"},
        {"directive", "kind",
         "(copy|copyC|copyJava|copyDeclaration|copyCDeclaration|copyJavaDeclaration|copyCppcli|"
         "copyCppcliDeclaration)",
         "#REQUIRED"},
    };
    const DtdDeclarations &dtd = builtinDtd();
    ASSERT_TRUE(dtd.parsed) << dtd.error;
    for (const Case &c : cases) {
        auto element = dtd.elements.find(c.element);
        ASSERT_NE(dtd.elements.end(), element) << c.element;
        const DeclaredAttribute *found = nullptr;
        // Attributes are kept in a vector for their order, so finding one by name takes a linear
        // search; found stays null when the element lacks it.
        for (const DeclaredAttribute &attribute : element->second.attributes) {
            if (attribute.name == c.attribute) {
                found = &attribute;
            }
        }
        ASSERT_NE(nullptr, found) << c.element << " " << c.attribute;
        EXPECT_EQ(c.type, found->type) << c.element << " " << c.attribute;
        EXPECT_EQ(c.defaultValue, found->defaultValue) << c.element << " " << c.attribute;
    }
    // Attribute lists in declaration order, as the required-attribute check walks them.
    std::vector<std::string> memberAttributes;
    // The map is const, so operator[] is unavailable; at() throws for an undeclared element, which
    // fails the test.
    for (const DeclaredAttribute &attribute : dtd.elements.at("member").attributes) {
        memberAttributes.push_back(attribute.name);
    }
    const std::vector<std::string> expectedMember = {"name",
                                                     "visibility",
                                                     "pointer",
                                                     "type",
                                                     "nonBasicTypeName",
                                                     "bitField",
                                                     "stringMaxLength",
                                                     "sequenceMaxLength",
                                                     "key",
                                                     "resolveName",
                                                     "arrayDimensions",
                                                     "required",
                                                     "id"};
    // Compares names and order together, so moving an attribute within the list fails here even if
    // nothing is added or removed.
    EXPECT_EQ(expectedMember, memberAttributes);
    // The policy and value elements take no attributes at all.
    EXPECT_TRUE(dtd.elements.at("reliability").attributes.empty());
    EXPECT_TRUE(dtd.elements.at("value").attributes.empty());
}

}  // namespace
