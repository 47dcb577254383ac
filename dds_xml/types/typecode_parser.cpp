// The types-only parser and the table of the type classes that it and the DDS XML parser share.

#include "dds_xml/types/typecode_parser.h"

#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "dds_xml/types/types_log.h"
#include "platform/osapi/heap.h"

namespace {

// The attribute lists of the DTD below name these types.
#define DDSXML_TYPE_LIST                                                                                \
    "(char | string | short | long | float | boolean | double | octet | wchar | wstring | longLong |\n" \
    "    unsignedLongLong | longShort | longDouble | unsignedShort | unsignedLong | nonBasic)"
// Pasted into the attribute lists below by adjacent-literal concatenation, so it has to stay a
// plain string literal. An attribute declared with it can arrive in any of four spellings, and
// code that reads one must accept 1 and 0 as well as true and false.
#define DDSXML_BOOLEAN "(true | false | 1 | 0)"

// How each type class is made; the settings column: 0 none, 1 member settings, 2 include settings.
struct DDSXMLTypeClassRow {
    // Also the key by which a class is taken out of a reader again, so two rows must not share a
    // tag.
    const char *tagName;
    // Used only in the log message when the class cannot be created.
    const char *description;
    int settings;
    int mergeSameName;
    int canBeRoot;
    // NULL for the classes that need no work at their start tag; it is handed on to the class as
    // it stands.
    QAVXMLExtensionClass_OnStartTagFunction onStartTag;
    QAVXMLExtensionClass_NewFunction newObject;
    QAVXMLExtensionClass_DeleteFunction deleteObject;
};

// Finalizing comes before freeing because it works on the object's own memory. NULL is accepted
// and does nothing.
void DDSXMLTypes_deleteObject(QAVXMLObject *object) {
    if (object == nullptr) {
        return;
    }
    QAVXMLObject_finalize(object);
    QAVOsapiHeap_freeStructure(reinterpret_cast<DDS_XMLTypes *>(object));
}

// The cast relies on the QAVXMLObject part lying at the very start of the const structure, so that
// both pointers name the same heap block.
void DDSXMLTypes_deleteConst(QAVXMLObject *object) {
    if (object == nullptr) {
        return;
    }
    QAVXMLObject_finalize(object);
    QAVOsapiHeap_freeStructure(reinterpret_cast<DDS_XMLConst *>(object));
}

// Rows are positional, so a new column has to be added at the same place in each of them. Only
// types may be the root of a document, and only include is made without mergeSameName. The two
// valuetype tags share their functions, so any difference between them has to be found from the
// tag. Rows with settings 0 get NULL as user data, which their callbacks must not dereference.
const DDSXMLTypeClassRow DDSXMLTypes_g_classRows[DDS_XMLTypes_CLASS_COUNT] = {
    {"types", "XML class extension <types>", 0, 1, 1, nullptr, DDS_XMLTypes_new,
     DDS_XMLTypeCode_delete_container},
    {"module", "XML class extension <module>", 0, 1, 0, nullptr, DDS_XMLModule_new,
     DDS_XMLTypeCode_delete_container},
    {"enum", "XML class extension <enum>", 0, 1, 0, DDS_XMLEnum_on_start_tag, DDS_XMLEnum_new,
     DDS_XMLTypeCode_delete},
    {"struct", "XML class extension <struct>", 1, 1, 0, DDS_XMLStruct_on_start_tag, DDS_XMLStruct_new,
     DDS_XMLTypeCode_delete},
    {"valuetype", "XML class extension <valuetype>", 1, 1, 0, DDS_XMLValueType_on_start_tag,
     DDS_XMLValueType_new, DDS_XMLTypeCode_delete},
    {"sparse_valuetype", "XML class extension <sparse_valuetype>", 1, 1, 0, DDS_XMLValueType_on_start_tag,
     DDS_XMLValueType_new, DDS_XMLTypeCode_delete},
    {"union", "XML class extension <union>", 1, 1, 0, DDS_XMLUnion_on_start_tag, DDS_XMLUnion_new,
     DDS_XMLUnion_delete},
    {"typedef", "XML class extension <typedef>", 1, 1, 0, nullptr, DDS_XMLTypedef_new,
     DDS_XMLTypeCode_delete},
    {"const", "XML class extension <const>", 0, 1, 0, nullptr, DDS_XMLConst_new, DDSXMLTypes_deleteConst},
    {"include", "XML class extension <include>", 2, 0, 0, nullptr, DDS_XMLInclude_new,
     DDSXMLTypes_deleteObject},
};

// Detaches the first count classes from the reader but neither deletes them nor clears their
// slots, so that DDS_XMLTypeCodeParser_unregister_builtin_extensions can still walk the same array
// afterwards.
void DDSXMLTypeCodeParser_unregisterFirst(DDS_XMLTypeCodeParser *self, int count) {
    for (int i = 0; i < count && self->classes[i] != nullptr; ++i) {
        QAVXMLParser_unregisterExtensionClass(&self->reader, self->classes[i]->tagName);
    }
}

}  // namespace

// One array element per declared element together with its attributes; the commas alone separate
// the pieces. The vocabulary is wider than the class table: member, case, enumerator, directive
// and forward_dcl, for instance, are declared here but have no row there. A new tag or attribute
// must be added here too if documents that use it are to match this DTD.
const char *DDS_XMLTypeCodeParser_dtdStrings[] = {
    "<!ELEMENT types (include | const | directive | struct | valuetype | sparse_valuetype | union |\n"
    "    typedef | module | enum | forward_dcl)+>\n"
    "<!ATTLIST types xmlns:xsi CDATA #IMPLIED>\n"
    "<!ATTLIST types xsi:noNamespaceSchemaLocation CDATA #IMPLIED>\n",
    "<!ELEMENT module (include | const | directive | struct | union | typedef | module | enum |\n"
    "    valuetype | sparse_valuetype | forward_dcl)+>\n"
    "<!ATTLIST module name NMTOKEN #REQUIRED>\n",
    "<!ELEMENT valuetype (const? | member | directive?)+>\n"
    "<!ATTLIST valuetype name NMTOKEN #REQUIRED>\n"
    "<!ATTLIST valuetype baseClass CDATA #IMPLIED>\n"
    "<!ATTLIST valuetype typeModifier (custom | none) #IMPLIED>\n"
    "<!ATTLIST valuetype topLevel " DDSXML_BOOLEAN " \"true\">\n",
    "<!ELEMENT sparse_valuetype (const? | member | directive?)+>\n"
    "<!ATTLIST sparse_valuetype name NMTOKEN #REQUIRED>\n"
    "<!ATTLIST sparse_valuetype baseClass CDATA #IMPLIED>\n"
    "<!ATTLIST sparse_valuetype typeModifier (custom | none) #IMPLIED>\n"
    "<!ATTLIST sparse_valuetype topLevel " DDSXML_BOOLEAN " \"true\">\n",
    "<!ELEMENT include EMPTY>\n"
    "<!ATTLIST include file CDATA #REQUIRED>\n",
    "<!ELEMENT struct (member | directive)+>\n"
    "<!ATTLIST struct name NMTOKEN #REQUIRED>\n"
    "<!ATTLIST struct topLevel " DDSXML_BOOLEAN " \"true\">\n",
    "<!ELEMENT union (discriminator, (case | directive)+)>\n"
    "<!ATTLIST union name NMTOKEN #REQUIRED>\n"
    "<!ATTLIST union topLevel " DDSXML_BOOLEAN " \"true\">\n",
    "<!ELEMENT const EMPTY>\n"
    "<!ATTLIST const name NMTOKEN #REQUIRED>\n"
    "<!ATTLIST const value CDATA #REQUIRED>\n"
    "<!ATTLIST const type " DDSXML_TYPE_LIST
    " #REQUIRED>\n"
    "<!ATTLIST const nonBasicTypeName CDATA #IMPLIED>\n"
    "<!ATTLIST const resolveName " DDSXML_BOOLEAN " #IMPLIED>\n",
    "<!ELEMENT discriminator EMPTY>\n"
    "<!ATTLIST discriminator type " DDSXML_TYPE_LIST
    " #REQUIRED>\n"
    "<!ATTLIST discriminator nonBasicTypeName CDATA #IMPLIED>\n",
    "<!ELEMENT case ((caseDiscriminator)+, member)>\n",
    "<!ELEMENT caseDiscriminator EMPTY>\n"
    "<!ATTLIST caseDiscriminator value CDATA #REQUIRED>\n",
    "<!ELEMENT member EMPTY>\n"
    "<!ATTLIST member name NMTOKEN #IMPLIED>\n"
    "<!ATTLIST member visibility (public | private) #IMPLIED>\n"
    "<!ATTLIST member pointer " DDSXML_BOOLEAN
    " #IMPLIED>\n"
    "<!ATTLIST member type " DDSXML_TYPE_LIST
    " #REQUIRED>\n"
    "<!ATTLIST member nonBasicTypeName CDATA #IMPLIED>\n"
    "<!ATTLIST member bitField CDATA #IMPLIED>\n"
    "<!ATTLIST member stringMaxLength CDATA #IMPLIED>\n"
    "<!ATTLIST member sequenceMaxLength CDATA #IMPLIED>\n"
    "<!ATTLIST member key " DDSXML_BOOLEAN
    " \"false\">\n"
    "<!ATTLIST member resolveName " DDSXML_BOOLEAN
    " #IMPLIED>\n"
    "<!ATTLIST member arrayDimensions CDATA #IMPLIED>\n"
    "<!ATTLIST member required " DDSXML_BOOLEAN
    " #IMPLIED>\n"
    "<!ATTLIST member id CDATA #IMPLIED>\n",
    "<!ELEMENT typedef EMPTY>\n"
    "<!ATTLIST typedef name NMTOKEN #REQUIRED>\n"
    "<!ATTLIST typedef type " DDSXML_TYPE_LIST
    " #REQUIRED>\n"
    "<!ATTLIST typedef nonBasicTypeName CDATA #IMPLIED>\n"
    "<!ATTLIST typedef stringMaxLength CDATA #IMPLIED>\n"
    "<!ATTLIST typedef sequenceMaxLength CDATA #IMPLIED>\n"
    "<!ATTLIST typedef pointer " DDSXML_BOOLEAN
    " #IMPLIED>\n"
    "<!ATTLIST typedef resolveName " DDSXML_BOOLEAN
    " #IMPLIED>\n"
    "<!ATTLIST typedef arrayDimensions CDATA #IMPLIED>\n"
    "<!ATTLIST typedef topLevel " DDSXML_BOOLEAN " \"true\">\n",
    "<!ELEMENT enum (enumerator)+>\n"
    "<!ATTLIST enum name NMTOKEN #REQUIRED>\n",
    "<!ELEMENT enumerator EMPTY>\n"
    "<!ATTLIST enumerator name NMTOKEN #REQUIRED>\n"
    "<!ATTLIST enumerator value CDATA #IMPLIED>\n",
    "<!ELEMENT forward_dcl EMPTY>\n"
    "<!ATTLIST forward_dcl name NMTOKEN #REQUIRED>\n"
    "<!ATTLIST forward_dcl kind NMTOKEN #REQUIRED>\n",
    "<!ELEMENT directive (#PCDATA)>\n"
    "<!ATTLIST directive kind (copy | copyC | copyJava | copyDeclaration | copyCDeclaration |\n"
    "    copyJavaDeclaration | copyCppcli | copyCppcliDeclaration) #REQUIRED>\n",
};
// Derived from the array, so it follows an added piece by itself; only the number in the assertion
// below has to be changed by hand.
const int DDS_XMLTypeCodeParser_dtdStringCount =
    static_cast<int>(sizeof(DDS_XMLTypeCodeParser_dtdStrings) / sizeof(DDS_XMLTypeCodeParser_dtdStrings[0]));
// A forgotten comma would silently join two neighbouring literals into one piece. The count would
// then be 16 and the build stops here.
static_assert(sizeof(DDS_XMLTypeCodeParser_dtdStrings) / sizeof(DDS_XMLTypeCodeParser_dtdStrings[0]) == 17,
              "one piece per declaration of the types vocabulary");

// All or nothing: on success classes holds the ten classes in table order, on failure its used
// slots are NULL again. The array may be uninitialized on entry, since each slot is written before
// it is read. The classes keep the settings pointers, so both structures must outlive them. The
// method name is only for the log.
bool DDS_XMLTypes_create_classes(QAVXMLExtensionClass *classes[DDS_XMLTypes_CLASS_COUNT + 1],
                                 DDS_XMLTypeDefinitionSettings *memberSettings,
                                 DDS_XMLTypeDefinitionSettings *includeSettings, const char *method) {
    for (int i = 0; i < DDS_XMLTypes_CLASS_COUNT; ++i) {
        const DDSXMLTypeClassRow &row = DDSXMLTypes_g_classRows[i];
        // For example, union has settings 1 and gets memberSettings, include has 2 and gets
        // includeSettings, and enum has 0 and gets NULL.
        void *userData = row.settings == 1 ? memberSettings : row.settings == 2 ? includeSettings : nullptr;
        classes[i] = QAVXMLExtensionClass_new(row.tagName, userData, row.mergeSameName, row.canBeRoot,
                                              row.onStartTag, nullptr, row.newObject, row.deleteObject);
        if (classes[i] == nullptr) {
            DDSXMLLog_error(method, &DDS_LOG_CREATE_FAILURE_s, row.description);
            // Slot i already holds the NULL that failed, so only the classes before it need
            // undoing. If the fourth creation fails, i is 3 and slots 0 to 2 are deleted and
            // cleared.
            for (int j = 0; j < i; ++j) {
                QAVXMLExtensionClass_delete(classes[j]);
                classes[j] = nullptr;
            }
            return false;
        }
    }
    // The terminator goes to index 10, which is why the array needs eleven slots. Loops over the
    // classes and the extension_classes setting depend on it.
    classes[DDS_XMLTypes_CLASS_COUNT] = nullptr;
    return true;
}

DDS_XMLTypeCodeParser *DDS_XMLTypeCodeParser_new(int32_t defaultStringMaxLength,
                                                 int32_t defaultSequenceMaxLength,
                                                 const char *const *includePaths,
                                                 QAVXMLExtensionClass **classes) {
    DDS_XMLTypeCodeParser *self = nullptr;
    if (QAVOsapiHeap_allocateStructure(&self, DDS_XMLTypeCodeParser) == nullptr) {
        DDSXMLLog_error("DDS_XMLTypeCodeParser_new", &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                        (int)sizeof(DDS_XMLTypeCodeParser));
        return nullptr;
    }
    // DDS_XMLTypeCodeParser_initialize reads the initialized flag before it clears anything, so
    // fresh heap memory must be zeroed here or a stray non-zero value would pass for a finished
    // parser.
    memset(static_cast<void *>(self), 0, sizeof(*self));
    if (!DDS_XMLTypeCodeParser_initialize(self, defaultStringMaxLength, defaultSequenceMaxLength,
                                          includePaths, classes)) {
        DDSXMLLog_error("DDS_XMLTypeCodeParser_new", &DDS_LOG_INIT_FAILURE_s, "parser");
        // Freeing the structure is enough, because a failed initialization has already released
        // its classes and its reader.
        QAVOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return self;
}

// The structure must be zero-filled or previously finalized when it comes in, because the
// initialized flag is trusted. It must also stay at its address afterwards: the settings and the
// classes point into it.
DDS_Boolean DDS_XMLTypeCodeParser_initialize(DDS_XMLTypeCodeParser *self, int32_t defaultStringMaxLength,
                                             int32_t defaultSequenceMaxLength,
                                             const char *const *includePaths,
                                             QAVXMLExtensionClass **classes) {
    const char *const METHOD_NAME = "DDS_XMLTypeCodeParser_initialize";
    if (self == nullptr) {
        DDSXMLLog_error(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return 0;
    }
    // A second call succeeds without effect; its lengths, paths and classes are ignored until the
    // parser has been finalized.
    if (self->initialized) {
        return 1;
    }
    // Clears what an earlier use left behind. A borrowed flag still set from then would keep
    // classes created now from being deleted later.
    memset(static_cast<void *>(self), 0, sizeof(*self));
    if (!QAVXMLParser_initialize(&self->reader)) {
        DDSXMLLog_error(METHOD_NAME, &DDS_LOG_INIT_FAILURE_s, "parser");
        return 0;
    }
    self->memberSettings = {defaultStringMaxLength, defaultSequenceMaxLength, nullptr, nullptr};
    // Only the address of the class array is stored, so it may be taken before registration fills
    // the array. The include paths are not copied either; the caller has to keep them alive as
    // long as this parser uses them.
    self->includeSettings = {defaultStringMaxLength, defaultSequenceMaxLength, includePaths, self->classes};
    if (!DDS_XMLTypeCodeParser_register_builtin_extensions(self, classes)) {
        DDSXMLLog_error(METHOD_NAME, &DDSXML_LOG_STRING_s, "Error registering builtin XML extensions");
        // The failed registration has already detached and released the classes, which leaves only
        // the reader to undo.
        QAVXMLParser_finalize(&self->reader);
        return 0;
    }
    // Set last, so that finalizing a parser whose initialization failed does nothing.
    self->initialized = 1;
    return 1;
}

// With classes given, the parser borrows them and creates none. Borrowed classes keep the user
// data of the parser that made them, so the default lengths given to this parser do not reach
// them, and the lender must outlive this use. With NULL, the parser creates and owns its own ten.
DDS_Boolean DDS_XMLTypeCodeParser_register_builtin_extensions(DDS_XMLTypeCodeParser *self,
                                                              QAVXMLExtensionClass **classes) {
    const char *const METHOD_NAME = "DDS_XMLTypeCodeParser_register_builtin_extensions";
    if (classes != nullptr) {
        self->borrowed = 1;
        int i = 0;
        // Stops at the terminator or after ten classes. A list of three leaves i at 3 and a full
        // one leaves it at 10, so the closing NULL still fits in eleven slots.
        for (; i < DDS_XMLTypes_CLASS_COUNT && classes[i] != nullptr; ++i) {
            self->classes[i] = classes[i];
        }
        self->classes[i] = nullptr;
    } else if (!DDS_XMLTypes_create_classes(self->classes, &self->memberSettings, &self->includeSettings,
                                            METHOD_NAME)) {
        return 0;
    }
    for (int i = 0; i < DDS_XMLTypes_CLASS_COUNT && self->classes[i] != nullptr; ++i) {
        if (!QAVXMLParser_registerExtensionClass(&self->reader, self->classes[i])) {
            DDSXMLLog_error(METHOD_NAME, &DDSXML_LOG_REGISTER_FAILURE_s, self->classes[i]->tagName);
            // Classes 0 to i-1 are the ones that got registered. They are detached first; the
            // general routine then deletes those this parser owns and empties the slots.
            DDSXMLTypeCodeParser_unregisterFirst(self, i);
            DDS_XMLTypeCodeParser_unregister_builtin_extensions(self);
            return 0;
        }
    }
    return 1;
}

// Clearing the slots makes a repeated call harmless, since the loop ends at the first NULL. The
// reader must still be alive at this point.
void DDS_XMLTypeCodeParser_unregister_builtin_extensions(DDS_XMLTypeCodeParser *self) {
    for (int i = 0; i < DDS_XMLTypes_CLASS_COUNT && self->classes[i] != nullptr; ++i) {
        QAVXMLExtensionClass *registered =
            QAVXMLParser_unregisterExtensionClass(&self->reader, self->classes[i]->tagName);
        (void)registered;
        // Deletion has to follow unregistering, which needs both the tag name held by the class
        // and a class that the reader can still refer to. Borrowed classes are only detached, as
        // their owner deletes them.
        if (!self->borrowed) {
            QAVXMLExtensionClass_delete(self->classes[i]);
        }
        self->classes[i] = nullptr;
    }
}

// Releases what the parser holds but not the structure itself, so it also suits a parser that was
// initialized in place. Calling it again has no effect, and the parser may be initialized anew
// afterwards.
void DDS_XMLTypeCodeParser_finalize(DDS_XMLTypeCodeParser *self) {
    if (self == nullptr) {
        DDSXMLLog_error("DDS_XMLTypeCodeParser_finalize", &DDS_LOG_BAD_PARAMETER_s, "self");
        return;
    }
    if (!self->initialized) {
        return;
    }
    // The classes go first because taking them out needs a working reader.
    DDS_XMLTypeCodeParser_unregister_builtin_extensions(self);
    QAVXMLParser_finalize(&self->reader);
    self->initialized = 0;
}

// Only for parsers from DDS_XMLTypeCodeParser_new, since the structure goes back to the heap.
void DDS_XMLTypeCodeParser_delete(DDS_XMLTypeCodeParser *self) {
    if (self == nullptr) {
        DDSXMLLog_error("DDS_XMLTypeCodeParser_delete", &DDS_LOG_BAD_PARAMETER_s, "self");
        return;
    }
    DDS_XMLTypeCodeParser_finalize(self);
    QAVOsapiHeap_freeStructure(self);
}

// Looks for fileName in the include folders in order and parses the first match; without a match
// the name is used as given. The document is checked against the caller's DTD pieces or, if the
// count is zero or negative, the built-in ones. NULL means failure.
QAVXMLObject *DDS_XMLTypeCodeParser_parse_from_file(DDS_XMLTypeCodeParser *self, const char **dtdStrings,
                                                    int dtdStringCount, const char *fileName,
                                                    QAVXMLObject *root) {
    const char *const METHOD_NAME = "DDS_XMLTypeCodeParser_parse_from_file";
    if (self == nullptr || fileName == nullptr) {
        DDSXMLLog_error(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return nullptr;
    }
    if (dtdStringCount > 0 && dtdStrings == nullptr) {
        DDSXMLLog_error(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "dtd_str");
        return nullptr;
    }
    char path[255];
    // Stays in force when there are no folders or none holds the file. A match in a folder
    // therefore wins over a file of the same name in the working directory.
    const char *chosen = fileName;
    const char *const *paths = self->includeSettings.include_paths;
    for (; paths != nullptr && *paths != nullptr; ++paths) {
        // The length the whole path needs decides, so that a truncated path is never opened.
        const int length = snprintf(path, sizeof(path), "%s/%s", *paths, fileName);
        // The buffer takes 254 characters and the NUL. A folder of 200 characters with a name of
        // 53 gives 254 and fits; a name of 54 gives 255 and is refused. That ends the call instead
        // of moving on to the next folder.
        if (length < 0 || (size_t)length >= sizeof(path)) {
            DDSXMLLog_error(METHOD_NAME, &QAVLOG_ANY_s, "filename too long");
            return nullptr;
        }
        // Only whether something is there: opening a FIFO to find out would wait for a writer.
        // What is chosen is then refused, with its reason, if it is no file to read.
        struct stat status;
        if (stat(path, &status) == 0) {
            // Points into the local buffer, which is enough because the parse finishes before this
            // function returns.
            chosen = path;
            break;
        }
    }
    // The count decides, not the pointer: pieces passed with a count of 0 are ignored.
    if (dtdStringCount <= 0) {
        dtdStrings = DDS_XMLTypeCodeParser_dtdStrings;
        dtdStringCount = DDS_XMLTypeCodeParser_dtdStringCount;
    }
    QAVXMLObject *result =
        QAVXMLParser_parseFromFile(&self->reader, dtdStrings, dtdStringCount, chosen, root);
    // The general message is added only if the reader has not marked the error as told, which
    // avoids reporting one failure twice.
    if (result == nullptr && !self->reader.errorTold) {
        DDSXMLLog_error(METHOD_NAME, &QAVLOG_ANY_s, "Error parsing XML");
    }
    return result;
}
