// <const>, the two name-resolving callbacks through which expressions see constants (and, in a
// union, the enumerators of its discriminator), and <include>, which parses another file into
// the including scope with a types-only parser that borrows this parser's classes.
//
// Includes nest on one thread (a start-tag handler runs the nested parse), so the files being
// included are kept in a per-thread chain: a file already in the chain, or a chain deeper than
// DDS_XMLInclude_MAX_DEPTH, is refused before it is opened a second time.

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <string>

#include "dds_xml/types/expression_evaluator.h"
#include "dds_xml/types/typecode_parser.h"
#include "dds_xml/types/types_log.h"
#include "dds_xml/types/xml_types.h"
#include "platform/osapi/heap.h"
#include "xml/reader/helper.h"

namespace {

bool DDSXMLConst_tagIs(const QAVXMLObject *object, const char *tag) {
    const char *own = QAVXMLObject_getTagName(object);
    return own != nullptr && strcmp(own, tag) == 0;
}

// The value of the constant that name resolves to from start; 3 (logged) when it names none.
int32_t DDSXMLConst_lookupValue(const char *method, QAVXMLObject *start, const char *name, int32_t *value) {
    QAVXMLObject *found = QAVXMLObject_lookup(start, name);
    // Only a <const> has a value: a type, module or include of that name is not one.
    if (found != nullptr && DDSXMLConst_tagIs(found, "const")) {
        *value = reinterpret_cast<DDS_XMLConst *>(found)->value;
        return DDS_ExpressionEvaluator_OK;
    }
    char message[256];
    const int written = snprintf(message, sizeof(message), "constant '%s' not found", name);
    DDSXMLLog_error(method, &QAVLOG_ANY_s,
                    written < 0 || (size_t)written >= sizeof(message) ? "constant not found" : message);
    return DDS_ExpressionEvaluator_NOT_FOUND;
}

// Whether a constant of that type is evaluated; FALSE (reported) when the type cannot be one.
bool DDSXMLConst_classify(DDS_XMLConst *self, const char **attributes, const char *type,
                          QAVXMLContext *context) {
    const char *const METHOD_NAME = "DDS_XMLConst_initialize";
    static const char *const INTEGRAL[] = {"boolean",       "octet", "char", "short",
                                           "unsignedShort", "wchar", "long", "unsignedLong"};
    self->integerValued = 0;
    if (strcmp(type, "nonBasic") != 0) {
        for (const char *integral : INTEGRAL) {
            self->integerValued = self->integerValued || strcmp(type, integral) == 0;
        }
        return true;
    }
    const char *typeName = QAVXMLHelper_getAttributeValue(attributes, "nonBasicTypeName");
    if (typeName == nullptr) {
        DDS_XMLTypes_reportMissing(METHOD_NAME, context, "nonBasicTypeName");
        return false;
    }
    QAVXMLObject *found = QAVXMLObject_lookup(&self->object, typeName);
    if (found == nullptr) {
        DDS_XMLTypes_reportNamed(METHOD_NAME, context, "type '%s' not found", typeName, "type not found");
        return false;
    }
    if (!DDSXMLConst_tagIs(found, "typedef")) {
        DDS_XMLTypes_reportNamed(METHOD_NAME, context, "type '%s' is not typedef", typeName,
                                 "type is not a typedef");
        return false;
    }
    // Walk the alias chain down to a kind that decides.
    const DDS_TypeCode *alias = reinterpret_cast<DDS_XMLTypeCode *>(found)->typeCode;
    for (int depth = 0; alias != nullptr && depth < 1000; ++depth) {
        DDS_ExceptionCode_t ex = DDS_EXCEPTION_NONE;
        const DDS_TypeCode *content = DDS_TypeCode_content_type(alias, &ex);
        if (content == nullptr) {
            return true;  // an alias of nothing: not integer-valued
        }
        const DDS_TCKind kind = DDS_TypeCode_kind(content, &ex);
        switch (kind) {
            case DDS_TK_SHORT:
            case DDS_TK_LONG:
            case DDS_TK_USHORT:
            case DDS_TK_ULONG:
            case DDS_TK_BOOLEAN:
            case DDS_TK_CHAR:
            case DDS_TK_OCTET:
            case DDS_TK_ENUM:
            case DDS_TK_WCHAR:
                self->integerValued = 1;
                return true;
            case DDS_TK_FLOAT:
            case DDS_TK_DOUBLE:
            case DDS_TK_STRING:
            case DDS_TK_LONGLONG:
            case DDS_TK_ULONGLONG:
            case DDS_TK_LONGDOUBLE:
            case DDS_TK_WSTRING:
                return true;
            case DDS_TK_ALIAS:
                alias = content;
                continue;
            default:
                DDS_XMLTypes_report(METHOD_NAME, context, "unexpected type");
                return false;
        }
    }
    return true;
}

bool DDSXMLConst_evaluate(DDS_XMLConst *self, const char *text, QAVXMLContext *context) {
    const char *const METHOD_NAME = "DDS_XMLConst_initialize";
    DDS_ExpressionEvaluator *evaluator = DDS_ExpressionEvaluator_new(DDS_XMLConst_get_const_value, self);
    if (evaluator == nullptr) {
        DDSXMLLog_error(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "const expression evaluator");
        return false;
    }
    int32_t value = 0;
    const int32_t result = DDS_ExpressionEvaluator_evaluate(evaluator, &value, text);
    DDS_ExpressionEvaluator_delete(evaluator);
    if (result == DDS_ExpressionEvaluator_SYNTAX_ERROR || result == DDS_ExpressionEvaluator_NOT_FOUND) {
        DDS_XMLTypes_report(METHOD_NAME, context, "error evaluating const expression");
        return false;
    }
    if (result != DDS_ExpressionEvaluator_OK) {
        DDSXMLLog_error(METHOD_NAME, &QAVLOG_ANY_s, "error evaluating const expression");
        return false;
    }
    self->value = value;
    return true;
}

// In a union discriminated by an enum (through aliases), the enumerator whose name is the last
// component of name; FALSE when there is none.
bool DDSXMLTypeCode_findEnumerator(const DDS_XMLTypeCode *self, const char *name, int32_t *value) {
    if (self->typeCode == nullptr || DDS_TypeCode_kind(self->typeCode, nullptr) != DDS_TK_UNION) {
        return false;
    }
    const DDS_TypeCode *discriminator = DDS_TypeCode_discriminator_type(self->typeCode, nullptr);
    for (int depth = 0; discriminator != nullptr &&
                        DDS_TypeCode_kind(discriminator, nullptr) == DDS_TK_ALIAS && depth < 1000;
         ++depth) {
        discriminator = DDS_TypeCode_content_type(discriminator, nullptr);
    }
    if (discriminator == nullptr || DDS_TypeCode_kind(discriminator, nullptr) != DDS_TK_ENUM) {
        return false;
    }
    const char *separator = nullptr;
    for (const char *s = strstr(name, "::"); s != nullptr; s = strstr(s + 2, "::")) {
        separator = s;
    }
    const char *last = separator != nullptr ? separator + 2 : name;
    const DDS_UnsignedLong count = DDS_TypeCode_member_count(discriminator, nullptr);
    for (DDS_UnsignedLong i = 0; i < count; ++i) {
        const char *enumerator = DDS_TypeCode_member_name(discriminator, i, nullptr);
        if (enumerator != nullptr && strcmp(enumerator, last) == 0) {
            *value = DDS_TypeCode_member_ordinal(discriminator, i, nullptr);
            return true;
        }
    }
    return false;
}

// ---- the chain of files being included on this thread ----

thread_local std::string DDSXMLInclude_g_chain[DDS_XMLInclude_MAX_DEPTH];
thread_local int DDSXMLInclude_g_depth = 0;

// The file a parser would open: the first include path holding it, else the name as given.
std::string DDSXMLInclude_canonical(const DDS_XMLTypeDefinitionSettings *settings, const char *file) {
    std::string chosen = file;
    for (const char *const *dir = settings != nullptr ? settings->include_paths : nullptr;
         dir != nullptr && *dir != nullptr; ++dir) {
        std::string candidate = std::string(*dir) + "/" + file;
        // Only whether something is there: opening a FIFO to find out would wait for a writer.
        // What is chosen is then refused, with its reason, if it is no file to read.
        struct stat status;
        if (stat(candidate.c_str(), &status) == 0) {
            chosen = candidate;
            break;
        }
    }
    char resolved[PATH_MAX];
    return realpath(chosen.c_str(), resolved) != nullptr ? std::string(resolved) : chosen;
}

// Adds file to the chain; FALSE (reported) when it is already in it or the chain is full.
bool DDSXMLInclude_enter(const std::string &file, QAVXMLContext *context) {
    const char *const METHOD_NAME = "DDS_XMLInclude_initialize";
    for (int i = 0; i < DDSXMLInclude_g_depth; ++i) {
        if (DDSXMLInclude_g_chain[i] == file) {
            DDS_XMLTypes_reportNamed(METHOD_NAME, context, "include cycle: '%s' is already being included",
                                     file.c_str(), "include cycle");
            return false;
        }
    }
    if (DDSXMLInclude_g_depth >= DDS_XMLInclude_MAX_DEPTH) {
        DDS_XMLTypes_report(METHOD_NAME, context, "includes nested too deep");
        return false;
    }
    DDSXMLInclude_g_chain[DDSXMLInclude_g_depth++] = file;
    return true;
}

void DDSXMLInclude_leave() {
    DDSXMLInclude_g_chain[--DDSXMLInclude_g_depth].clear();
}

// Parses file into parent, whose links on the outer reader's open-object stack are set aside
// meanwhile so that the nested reader can push it as its root.
bool DDSXMLInclude_parse(QAVXMLObject *parent, const DDS_XMLTypeDefinitionSettings *settings,
                         const char *file, QAVXMLContext *context) {
    const char *const METHOD_NAME = "DDS_XMLInclude_initialize";
    DDS_XMLTypeCodeParser *nested =
        DDS_XMLTypeCodeParser_new(settings->default_string_max_length, settings->default_sequence_max_length,
                                  settings->include_paths, settings->extension_classes);
    if (nested == nullptr) {
        DDSXMLLog_error(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "XML type definition parser");
        context->errorFlag = 1;
        return false;
    }
    const REDAInlineListNode saved = parent->stackNode;
    // The nested reader marks the root it continues as reused; the outer reader must still see
    // whether this document made the parent, or a failed document would leave it undeleted.
    const int reused = parent->reused;
    parent->stackNode = REDAInlineListNode{nullptr, nullptr, nullptr};
    QAVXMLObject *result = DDS_XMLTypeCodeParser_parse_from_file(nested, nullptr, 0, file, parent);
    parent->stackNode = saved;
    parent->reused = reused;
    DDS_XMLTypeCodeParser_delete(nested);
    return result != nullptr;
}

}  // namespace

// ---- <const> ----

QAVXMLObject *DDS_XMLConst_new(QAVXMLExtensionClass *extensionClass, QAVXMLObject *parent,
                               const char **attributes, QAVXMLContext *context) {
    const char *const METHOD_NAME = "DDS_XMLConst_initialize";
    DDS_XMLConst *self = nullptr;
    if (QAVOsapiHeap_allocateStructure(&self, DDS_XMLConst) == nullptr) {
        DDSXMLLog_error("DDS_XMLConst_new", &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d, (int)sizeof(DDS_XMLConst));
        return nullptr;
    }
    memset(static_cast<void *>(self), 0, sizeof(*self));
    if (!QAVXMLObject_initialize(&self->object, extensionClass, parent,
                                 QAVXMLHelper_getAttributeValue(attributes, "name"), nullptr)) {
        DDSXMLLog_error("DDS_XMLConst_new", &DDS_LOG_INIT_FAILURE_s, "XML const object");
        QAVOsapiHeap_freeStructure(self);
        context->errorFlag = 1;
        return nullptr;
    }
    const char *value = QAVXMLHelper_getAttributeValue(attributes, "value");
    const char *type = QAVXMLHelper_getAttributeValue(attributes, "type");
    bool ok = true;
    if (value == nullptr || type == nullptr) {
        DDS_XMLTypes_reportMissing(METHOD_NAME, context, value == nullptr ? "value" : "type");
        ok = false;
    }
    ok = ok && DDSXMLConst_classify(self, attributes, type, context);
    // A constant that is not integer-valued is complete: its text is never examined.
    ok = ok && (!self->integerValued || DDSXMLConst_evaluate(self, value, context));
    if (!ok) {
        QAVXMLObject_finalize(&self->object);
        QAVOsapiHeap_freeStructure(self);
        context->errorFlag = 1;
        return nullptr;
    }
    return &self->object;
}

int32_t DDS_XMLConst_get_const_value(DDS_ExpressionEvaluator *, int32_t *value, const char *name,
                                     void *constObject) {
    return DDSXMLConst_lookupValue("DDS_XMLConst_get_const_value", static_cast<QAVXMLObject *>(constObject),
                                   name, value);
}

int32_t DDS_XMLTypeCode_get_const_value(DDS_ExpressionEvaluator *, int32_t *value, const char *name,
                                        void *definition) {
    auto *self = static_cast<DDS_XMLTypeCode *>(definition);
    if (DDSXMLTypeCode_findEnumerator(self, name, value)) {
        return DDS_ExpressionEvaluator_OK;
    }
    return DDSXMLConst_lookupValue("DDS_XMLTypeCode_get_const_value", &self->object, name, value);
}

DDS_Boolean DDS_XMLTypeCode_evaluate_expression(DDS_XMLTypeCode *self, int32_t *value, const char *text,
                                                QAVXMLContext *context) {
    const char *const METHOD_NAME = "DDS_XMLTypeCode_evaluate_expression";
    DDS_ExpressionEvaluator *evaluator = DDS_ExpressionEvaluator_new(DDS_XMLTypeCode_get_const_value, self);
    if (evaluator == nullptr) {
        DDSXMLLog_error(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "const expression evaluator");
        return 0;
    }
    const int32_t result = DDS_ExpressionEvaluator_evaluate(evaluator, value, text);
    DDS_ExpressionEvaluator_delete(evaluator);
    if (result == DDS_ExpressionEvaluator_OK) {
        return 1;
    }
    if (result == DDS_ExpressionEvaluator_SYNTAX_ERROR || result == DDS_ExpressionEvaluator_NOT_FOUND) {
        // A detail: the caller tells the fault of the definition on its line.
        DDSXMLLog_error(METHOD_NAME, &QAVXML_LOG_PARSE_ERROR_ds,
                        DDS_XMLContext_get_current_line_number(context), "error evaluating const expression");
    } else {
        DDSXMLLog_error(METHOD_NAME, &QAVLOG_ANY_s, "error evaluating const expression");
    }
    return 0;
}

// ---- <include> ----

QAVXMLObject *DDS_XMLInclude_new(QAVXMLExtensionClass *extensionClass, QAVXMLObject *parent,
                                 const char **attributes, QAVXMLContext *context) {
    const char *const METHOD_NAME = "DDS_XMLInclude_initialize";
    DDS_XMLInclude *self = nullptr;
    if (QAVOsapiHeap_allocateStructure(&self, DDS_XMLInclude) == nullptr) {
        DDSXMLLog_error("DDS_XMLInclude_new", &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                        (int)sizeof(DDS_XMLInclude));
        return nullptr;
    }
    memset(static_cast<void *>(self), 0, sizeof(*self));
    if (!QAVXMLObject_initialize(&self->object, extensionClass, parent,
                                 QAVXMLHelper_getAttributeValue(attributes, "name"), nullptr)) {
        DDSXMLLog_error("DDS_XMLInclude_new", &DDS_LOG_INIT_FAILURE_s, "XML include object");
        QAVOsapiHeap_freeStructure(self);
        return nullptr;
    }
    const char *file = QAVXMLHelper_getAttributeValue(attributes, "file");
    const auto *settings = DDS_XMLTypes_get_settings(&self->object);
    bool ok = file != nullptr && settings != nullptr && parent != nullptr;
    if (file == nullptr) {
        DDS_XMLTypes_reportMissing(METHOD_NAME, context, "file");
    } else if (ok) {
        const uint32_t linesBefore = QAVLog_getThreadMessageCount();
        const std::string canonical = DDSXMLInclude_canonical(settings, file);
        ok = DDSXMLInclude_enter(canonical, context);
        if (ok) {
            ok = DDSXMLInclude_parse(parent, settings, file, context);
            DDSXMLInclude_leave();
        }
        // The included file's own line said where and why; the include adds one only when not.
        if (!ok && QAVLog_getThreadMessageCount() != linesBefore) {
            QAVXMLParser_markFaultTold();
        } else if (!ok) {
            DDSXMLLog_fault(METHOD_NAME, "error parsing included file '%s'", file);
        }
    }
    if (!ok) {
        QAVXMLObject_finalize(&self->object);
        QAVOsapiHeap_freeStructure(self);
        context->errorFlag = 1;
        return nullptr;
    }
    return &self->object;
}
