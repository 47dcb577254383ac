// The table operations, the property parsing shared by every type, the default
// participant data and the built-in types' size configuration.
//
// Property values are texts from configuration: every number is read whole, in 32-bit
// range, and a value that is not one gets a logged failure rather than a wrapped size.

#include "wire/cdr/type_plugin.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/string.h"
#include "wire/cdr/type_plugin_internal.h"

// Turns configuration texts into checked numbers and sizes for the type plug-ins, and offers a few
// small operations on the plug-in table. A text found by PRESTypePlugin_lookupProperty goes
// through PRESTypePlugin_parseInt32, directly or by way of the encapsulation list parser, and the
// callers then apply their own limits. Built-in type sizes are settled in two stages: the
// participant's configuration is filled first, and an endpoint's configuration then takes its
// maxima and its default allocation sizes from it. Both are written only after all checks pass, so
// a refused property leaves them as they were.
const QAVLogMessageTemplate PRES_TYPEPLUGIN_PROPERTY_PARSE_FAILURE_s = {0x020D2000,
                                                                        "error parsing property '%s'\n"};
const QAVLogMessageTemplate PRES_TYPEPLUGIN_INCONSISTENT_VALUE_s = {0x020D2001, "inconsistent value: %s\n"};
const QAVLogMessageTemplate PRES_TYPEPLUGIN_INCONSISTENT_VALUES_ss = {0x020D2002,
                                                                      "inconsistent values: %s and %s\n"};
// For a property that is set where it is not allowed, whatever its value; the inconsistent-value
// messages are for values that were read and then refused.
const QAVLogMessageTemplate PRES_TYPEPLUGIN_INVALID_PROPERTY_s = {0x020D2003, "invalid property %s\n"};

const char *const PRES_TYPEPLUGIN_HISTORY_PLUGIN_NAME_PROPERTY = "dds.data_writer.history.plugin_name";
const char *const PRES_TYPEPLUGIN_ODBC_HISTORY_PLUGIN_NAME = "dds.data_writer.history.odbc_plugin.builtin";
const char *const PRES_TYPEPLUGIN_POOL_BUFFER_MAX_SIZE_PROPERTY =
    "dds.data_writer.history.memory_manager.fast_pool.pool_buffer_max_size";
const char *const PRES_TYPEPLUGIN_POOL_INITIAL_BUFFERS_PROPERTY =
    "dds.data_writer.history.memory_manager.fast_pool.pool_initial_buffers";
const char *const PRES_TYPEPLUGIN_POOL_MAX_BUFFERS_PROPERTY =
    "dds.data_writer.history.memory_manager.fast_pool.pool_max_buffers";
const char *const PRES_TYPEPLUGIN_DYNAMIC_MEMORY_MAX_BYTES_PROPERTY =
    "dds.data_writer.history.memory_manager.fast_pool.dynamic_memory_max_bytes";

namespace {

const char *const PRES_TYPEPLUGIN_INVALID_ENCAPSULATION_ID = "invalid encapsulation id";
const char *const PRES_TYPEPLUGIN_INVALID_ENCAPSULATION_VALUE = "invalid encapsulation property value";
// What separates the elements of an encapsulation list: "(0,1024) (1, LENGTH_UNLIMITED)".
const char *const PRES_TYPEPLUGIN_ENCAPSULATION_LIST_DELIMITERS = " \t\r\n,()";

const char *const PRES_TYPEPLUGIN_BUILTIN_TYPE_NAMES[PRES_TYPEPLUGIN_BUILTIN_TYPE_COUNT] = {
    "DDS::String", "DDS::Octets", "DDS::KeyedString", "DDS::KeyedOctets"};

// There is no default allocation size, because at participant level an absent one follows the
// maximum.
struct PRESTypePluginBuiltinTypeProperties {
    const char *maxSize;
    const char *allocSize;
    const char *maxKeySize;
    const char *allocKeySize;
    int32_t defaultMaxSize;
    int32_t defaultMaxKeySize;  // -1: the type has no key
};

// Indexed directly by typeIndex, so the rows must stay in the order of the
// PRES_TYPEPLUGIN_BUILTIN_* constants. The unkeyed rows name key properties too, but the -1 in
// their last column keeps those from being looked up.
const PRESTypePluginBuiltinTypeProperties
    PRES_TYPEPLUGIN_BUILTIN_TYPE_PROPERTIES[PRES_TYPEPLUGIN_BUILTIN_TYPE_COUNT] = {
        {"dds.builtin_type.string.max_size", "dds.builtin_type.string.alloc_size",
         "dds.builtin_type.string.max_key_size", "dds.builtin_type.string.alloc_key_size", 1024, -1},
        {"dds.builtin_type.octets.max_size", "dds.builtin_type.octets.alloc_size",
         "dds.builtin_type.octets.max_key_size", "dds.builtin_type.octets.alloc_key_size", 2048, -1},
        {"dds.builtin_type.keyed_string.max_size", "dds.builtin_type.keyed_string.alloc_size",
         "dds.builtin_type.keyed_string.max_key_size", "dds.builtin_type.keyed_string.alloc_key_size", 1024,
         1024},
        {"dds.builtin_type.keyed_octets.max_size", "dds.builtin_type.keyed_octets.alloc_size",
         "dds.builtin_type.keyed_octets.max_key_size", "dds.builtin_type.keyed_octets.alloc_key_size", 2048,
         1024},
};

bool PRESTypePlugin_isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Letter case and surrounding blanks are ignored, so " length_unlimited " matches. text must not
// be NULL.
bool PRESTypePlugin_isUnlimitedToken(const char *text) {
    while (PRESTypePlugin_isBlank(*text)) {
        ++text;
    }
    size_t length = strlen(text);
    // The text is const, so trailing blanks are dropped by shortening the length instead of
    // writing a terminator. An all-blank text arrives here with length 0.
    while (length > 0 && PRESTypePlugin_isBlank(text[length - 1])) {
        --length;
    }
    static const char *const unlimited[] = {"LENGTH_UNLIMITED", "DDS_LENGTH_UNLIMITED"};
    for (const char *name : unlimited) {
        // The lengths must be equal first, because the comparison covers only length characters:
        // without that test "LENGTH" would pass as the start of "LENGTH_UNLIMITED".
        if (length == strlen(name) && REDAString_compareNoCaseN(text, name, (int32_t)length) == 0) {
            return true;
        }
    }
    return false;
}

// One value of a (id, value) pair: an unlimited token or a number of at least -1.
bool PRESTypePlugin_parseEncapsulationValue(const char *token, int32_t *value) {
    // A list that ends right after an id has no value token left.
    if (token == NULL) {
        return false;
    }
    if (PRESTypePlugin_isUnlimitedToken(token)) {
        *value = -1;
        return true;
    }
    // Base 0 takes decimal, 0x hexadecimal and leading-0 octal, so "0x400" gives 1024 and "010"
    // gives 8. For "-5" this returns false although *value already holds -5.
    return PRESTypePlugin_parseInt32(token, 0, value) == PRES_TYPEPLUGIN_NUMBER_OK && *value >= -1;
}

// The pair list form; text is a writable copy that the tokenizer cuts up.
int PRESTypePlugin_parseEncapsulationPairs(int32_t *values, char *text, int32_t count, const uint16_t *ids,
                                           const char *methodName) {
    char *cursor = NULL;
    // Tokens are taken in twos through one cursor, the id here and its value in the body. Brackets
    // and commas are mere separators, so "0 1024 1 -1" reads the same as "(0,1024) (1,-1)".
    for (char *idToken = REDAString_nextToken(text, PRES_TYPEPLUGIN_ENCAPSULATION_LIST_DELIMITERS, &cursor);
         idToken != NULL;
         idToken = REDAString_nextToken(NULL, PRES_TYPEPLUGIN_ENCAPSULATION_LIST_DELIMITERS, &cursor)) {
        uint16_t id = 0;
        if (!PRESTypePlugin_tokenToEncapsulationId(&id, idToken)) {
            // PRESTypePlugin_tokenToEncapsulationId has already logged this. Earlier pairs are in
            // values by now, so values must not be used after a 0.
            return 0;
        }
        int32_t value = -1;
        if (!PRESTypePlugin_parseEncapsulationValue(
                REDAString_nextToken(NULL, PRES_TYPEPLUGIN_ENCAPSULATION_LIST_DELIMITERS, &cursor), &value)) {
            PRESTypePlugin_logError(methodName, &QAVLOG_CREATION_FAILURE_s,
                                    PRES_TYPEPLUGIN_INVALID_ENCAPSULATION_VALUE);
            return 0;
        }
        // An id the caller did not ask about is checked for form and then ignored. When an id is
        // repeated the last pair wins: "(1,100) (1,200)" leaves 200.
        for (int32_t i = 0; i < count; ++i) {
            if (ids[i] == id) {
                values[i] = value;
            }
        }
    }
    return 1;
}

// A size property read as a decimal number, or the default when absent. 0 (logged) when
// the value is not a 32-bit number.
int PRESTypePlugin_readSizeProperty(int32_t *value, const PRESPropertyList *list, const char *name,
                                    int32_t defaultValue, const char *methodName) {
    const char *text = PRESTypePlugin_lookupProperty(list, name);
    if (text == NULL) {
        *value = defaultValue;
        return 1;
    }
    // Base 10 refuses hexadecimal: "0x400" stops at the x and counts as malformed, and the
    // unlimited tokens are refused as well. Zero and negative numbers do pass, so the callers must
    // test the lower limit themselves.
    if (PRESTypePlugin_parseInt32(text, 10, value) != PRES_TYPEPLUGIN_NUMBER_OK) {
        PRESTypePlugin_logError(methodName, &PRES_TYPEPLUGIN_PROPERTY_PARSE_FAILURE_s, name);
        return 0;
    }
    return 1;
}

// typeIndex is not checked here; both callers have done that before they call.
bool PRESTypePlugin_isKeyedBuiltinType(int32_t typeIndex) {
    return PRES_TYPEPLUGIN_BUILTIN_TYPE_PROPERTIES[typeIndex].defaultMaxKeySize >= 0;
}

}  // namespace

// *value is written only together with PRES_TYPEPLUGIN_NUMBER_OK. Form is judged before range, so
// "99999999999x" is malformed and "99999999999" is out of range. The encapsulation reader depends
// on that difference, because only a malformed text is tried as a pair list. text must not be
// NULL.
PRESTypePluginNumberParse PRESTypePlugin_parseInt32(const char *text, int base, int32_t *value) {
    while (PRESTypePlugin_isBlank(*text)) {
        ++text;
    }
    if (*text == '\0') {
        return PRES_TYPEPLUGIN_NUMBER_MALFORMED;
    }
    char *end = NULL;
    // strtoll sets errno on overflow but does not clear it on success, so an ERANGE left by an
    // earlier call would make a good number look out of range.
    errno = 0;
    const long long parsed = strtoll(text, &end, base);
    // Nothing was converted: the text does not start with a number.
    if (end == text) {
        return PRES_TYPEPLUGIN_NUMBER_MALFORMED;
    }
    while (PRESTypePlugin_isBlank(*end)) {
        ++end;
    }
    if (*end != '\0') {
        return PRES_TYPEPLUGIN_NUMBER_MALFORMED;
    }
    // long long has at least 64 bits, so 2147483648 converts exactly and is caught by the
    // comparison. ERANGE covers texts beyond long long, for which strtoll returns a clamped value.
    if (errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX) {
        return PRES_TYPEPLUGIN_NUMBER_OUT_OF_RANGE;
    }
    *value = (int32_t)parsed;
    return PRES_TYPEPLUGIN_NUMBER_OK;
}

// ---- table ----

void PRESTypePlugin_copy(PRESTypePlugin *destination, const PRESTypePlugin *source) {
    *destination = *source;
}

// Hands out the stored pointer without a copy; plugin must not be NULL.
const char *PRESTypePlugin_getTypeName(const PRESTypePlugin *plugin) {
    return plugin->typeName;
}

void *PRESTypePlugin_getTypeSupport(const PRESTypePlugin *plugin) {
    return plugin->typeSupport;
}

int PRESTypePlugin_isBuiltinType(const PRESTypePlugin *plugin) {
    if (plugin == NULL || plugin->typeName == NULL) {
        return 0;
    }
    for (const char *name : PRES_TYPEPLUGIN_BUILTIN_TYPE_NAMES) {
        if (REDAString_compareNoCase(plugin->typeName, name) == 0) {
            return 1;
        }
    }
    return 0;
}

// ---- properties ----

const char *PRESTypePlugin_lookupProperty(const PRESPropertyList *list, const char *key) {
    // A missing list, an empty one and a missing property look the same to callers, which then use
    // their defaults.
    if (list == NULL || list->entries == NULL || key == NULL) {
        return NULL;
    }
    for (int32_t i = 0; i < list->count; ++i) {
        const PRESPropertyEntry *entry = &list->entries[i];
        if (entry->name != NULL && strncmp(entry->name, key, strlen(entry->name)) == 0) {
            // The text still belongs to the list, so callers must copy it before changing it. An
            // entry whose value is NULL reads as a property that is not set.
            return entry->value;
        }
    }
    return NULL;
}

int PRESTypePlugin_tokenToEncapsulationId(uint16_t *encapsulationId, const char *token) {
    static const char *const METHOD_NAME = "PRESTypePlugin_tokenToEncapsulationId";
    // The NATIVE names map to the little-endian id whatever the byte order of the host.
    static const struct {
        const char *name;
        uint16_t id;
    } names[] = {
        {"DDS_ENCAPSULATION_ID_CDR_NATIVE", QAVCdr_ENCAPSULATION_ID_CDR_LE},
        {"ENCAPSULATION_ID_CDR_NATIVE", QAVCdr_ENCAPSULATION_ID_CDR_LE},
        {"DDS_ENCAPSULATION_ID_CDR_BE", QAVCdr_ENCAPSULATION_ID_CDR_BE},
        {"ENCAPSULATION_ID_CDR_BE", QAVCdr_ENCAPSULATION_ID_CDR_BE},
        {"DDS_ENCAPSULATION_ID_CDR_LE", QAVCdr_ENCAPSULATION_ID_CDR_LE},
        {"ENCAPSULATION_ID_CDR_LE", QAVCdr_ENCAPSULATION_ID_CDR_LE},
    };
    if (token == NULL) {
        PRESTypePlugin_logError(METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                                PRES_TYPEPLUGIN_INVALID_ENCAPSULATION_ID);
        return 0;
    }
    for (const auto &entry : names) {
        if (REDAString_compareNoCase(token, entry.name) == 0) {
            *encapsulationId = entry.id;
            return 1;
        }
    }
    // Digits only: a sign, a blank or a trailing letter is not an id.
    const size_t length = strlen(token);
    int32_t value = 0;
    // PRESTypePlugin_parseInt32 alone would accept a sign and surrounding blanks, so the digit
    // test comes first. It also rules out negative numbers, which leaves only the upper limit to
    // check: 65535 passes and 65536 does not.
    if (length > 0 && strspn(token, "0123456789") == length &&
        PRESTypePlugin_parseInt32(token, 10, &value) == PRES_TYPEPLUGIN_NUMBER_OK && value <= 0xFFFF) {
        *encapsulationId = (uint16_t)value;
        return 1;
    }
    PRESTypePlugin_logError(METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                            PRES_TYPEPLUGIN_INVALID_ENCAPSULATION_ID);
    return 0;
}

// Tries the forms in turn: unlimited token, single number, pair list. values needs room for count
// entries, and ids is read only for the pair list.
int PRESTypePlugin_getEncapsulationPropertyValueAsInt(int32_t *values, int *found, const char *propertyName,
                                                      const PRESPropertyList *list, int32_t count,
                                                      const uint16_t *ids) {
    static const char *const METHOD_NAME = "PRESTypePlugin_getEncapsulationPropertyValueAsInt";
    // Filled before the lookup, so an absent property, an unlimited token and an id left out of a
    // pair list all end as -1 with no further work.
    for (int32_t i = 0; i < count; ++i) {
        values[i] = -1;
    }
    if (found != NULL) {
        *found = 0;
    }
    const char *text = PRESTypePlugin_lookupProperty(list, propertyName);
    if (text == NULL) {
        return 1;
    }
    // Set before the value is parsed, so *found is 1 even when the text is then refused and the
    // result is 0.
    if (found != NULL) {
        *found = 1;
    }
    if (PRESTypePlugin_isUnlimitedToken(text)) {
        return 1;
    }
    int32_t single = 0;
    // "4096" is a number and goes to every id. "(0,1024)" starts with a bracket, so it comes back
    // as malformed, which here means only that it may still be a pair list.
    switch (PRESTypePlugin_parseInt32(text, 0, &single)) {
        case PRES_TYPEPLUGIN_NUMBER_OK:
            // -1 stands for unlimited; anything lower has no meaning.
            if (single < -1) {
                PRESTypePlugin_logError(METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                                        PRES_TYPEPLUGIN_INVALID_ENCAPSULATION_VALUE);
                return 0;
            }
            for (int32_t i = 0; i < count; ++i) {
                values[i] = single;
            }
            return 1;
        // A lone number too large for 32 bits is refused here and not tried as a list, where it
        // would be taken for an id.
        case PRES_TYPEPLUGIN_NUMBER_OUT_OF_RANGE:
            PRESTypePlugin_logError(METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                                    PRES_TYPEPLUGIN_INVALID_ENCAPSULATION_VALUE);
            return 0;
        case PRES_TYPEPLUGIN_NUMBER_MALFORMED:
            break;
    }
    // The tokenizer writes into its text, while the property value belongs to the list's owner.
    char *copy = REDAString_duplicate(text);
    if (copy == NULL) {
        PRESTypePlugin_logError(METHOD_NAME, &QAVOSAPI_HEAP_STRING_FAILURE_d, (int)strlen(text));
        return 0;
    }
    // The result is held until the copy is freed, so success and failure share one release.
    const int ok = PRESTypePlugin_parseEncapsulationPairs(values, copy, count, ids, METHOD_NAME);
    QAVOsapiHeap_freeString(copy);
    return ok;
}

int32_t PRESTypePlugin_getPoolBufferMaxSize(const PRESPropertyList *list) {
    static const char *const METHOD_NAME = "PRESTypePlugin_getPoolBufferMaxSize";
    const uint16_t ids[2] = {QAVCdr_ENCAPSULATION_ID_CDR_BE, QAVCdr_ENCAPSULATION_ID_CDR_LE};
    int32_t values[2] = {-1, -1};
    // On failure values may be partly filled, so they are dropped and the threshold falls back to
    // unlimited. The detailed error is logged inside the call; the message here adds the property
    // name.
    if (!PRESTypePlugin_getEncapsulationPropertyValueAsInt(
            values, NULL, PRES_TYPEPLUGIN_POOL_BUFFER_MAX_SIZE_PROPERTY, list, 2, ids)) {
        PRESTypePlugin_logError(METHOD_NAME, &PRES_TYPEPLUGIN_PROPERTY_PARSE_FAILURE_s,
                                PRES_TYPEPLUGIN_POOL_BUFFER_MAX_SIZE_PROPERTY);
        return -1;
    }
    // The smaller of the two thresholds, -1 being the largest (unlimited).
    int32_t result = values[1];
    // -1 needs its own tests, since as a plain number it would win as the smallest. "(0,1024)
    // (1,LENGTH_UNLIMITED)" gives {1024, -1} and picks 1024, while {-1, -1} stays -1.
    if (values[0] != -1 && (values[1] == -1 || values[0] < values[1])) {
        result = values[0];
    }
    // 0 and -1 are settings and not sizes, so they pass unchanged, while 1024 becomes 1028.
    // Comparing with INT32_MAX less the header size avoids a signed overflow in the addition.
    if (result > 0) {
        // Room for the encapsulation header; a threshold near the top stays at the top.
        result = result > INT32_MAX - QAVCdr_ENCAPSULATION_HEADER_SIZE
                     ? INT32_MAX
                     : result + QAVCdr_ENCAPSULATION_HEADER_SIZE;
    }
    return result;
}

// ---- default participant data ----

PRESTypePluginParticipantData PRESTypePluginDefaultParticipantData_new(const PRESPropertyList *propertyList) {
    static const char *const METHOD_NAME = "PRESTypePluginDefaultParticipantData_new";
    PRESTypePluginDefaultParticipantData *data = NULL;
    if (QAVOsapiHeap_allocateStructure(&data, PRESTypePluginDefaultParticipantData) == NULL) {
        PRESTypePlugin_logError(METHOD_NAME, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                                (int)sizeof(PRESTypePluginDefaultParticipantData));
        return NULL;
    }
    // All fields are assigned here, so the result does not depend on what the allocator leaves in
    // the record. A field added to the type needs its own line.
    data->bufferPool = NULL;
    data->reserved1 = -2;
    data->reserved2 = 0;
    data->reserved3 = -2;
    const char *historyPlugin =
        PRESTypePlugin_lookupProperty(propertyList, PRES_TYPEPLUGIN_HISTORY_PLUGIN_NAME_PROPERTY);
    // An exact match, letter case included, unlike the type and encapsulation names. An absent
    // property or another plug-in name gives 0.
    data->odbcHistory =
        historyPlugin != NULL && strcmp(historyPlugin, PRES_TYPEPLUGIN_ODBC_HISTORY_PLUGIN_NAME) == 0;
    data->typeConfigData = NULL;
    data->reserved4 = 0;
    return data;
}

void PRESTypePluginDefaultParticipantData_delete(PRESTypePluginParticipantData participantData) {
    PRESTypePluginDefaultParticipantData *data =
        static_cast<PRESTypePluginDefaultParticipantData *>(participantData);
    if (data == NULL) {
        return;
    }
    // The pool goes first, because the pointer to it lies in the record. typeConfigData is not
    // released here, so its owner must do that before this call takes the pointer away.
    REDAFastBufferPool_delete(data->bufferPool);
    QAVOsapiHeap_freeStructure(data);
}

// ---- built-in type sizes ----

int PRESTypePluginDefaultParticipantBuiltinTypeConfigData_initialize(PRESTypePluginBuiltinTypeConfig *config,
                                                                     const PRESPropertyList *propertyList,
                                                                     int32_t typeIndex) {
    static const char *const METHOD_NAME = "PRESTypePluginDefaultParticipantBuiltinTypeConfigData_initialize";
    // typeIndex selects a row of the property table and an element in each of config's arrays, so
    // a bad one would read and write outside them.
    if (config == NULL || typeIndex < 0 || typeIndex >= PRES_TYPEPLUGIN_BUILTIN_TYPE_COUNT) {
        PRESTypePlugin_preconditionFailed(METHOD_NAME, "config == NULL || typeIndex out of range");
        return 0;
    }
    const PRESTypePluginBuiltinTypeProperties *names = &PRES_TYPEPLUGIN_BUILTIN_TYPE_PROPERTIES[typeIndex];
    int32_t maxSize = 0;
    int32_t allocSize = 0;
    // The maximum is read first because it is the default of the allocation size: a max_size of
    // 4096 alone gives 4096 for both. For strings, an alloc_size of 2048 alone meets the default
    // maximum of 1024 and is refused below.
    if (!PRESTypePlugin_readSizeProperty(&maxSize, propertyList, names->maxSize, names->defaultMaxSize,
                                         METHOD_NAME) ||
        !PRESTypePlugin_readSizeProperty(&allocSize, propertyList, names->allocSize, maxSize, METHOD_NAME)) {
        return 0;
    }
    // These sizes have no unlimited form: -1 parses as a number but is refused here, as 0 is.
    if (maxSize < 1) {
        PRESTypePlugin_logError(METHOD_NAME, &PRES_TYPEPLUGIN_INCONSISTENT_VALUE_s, names->maxSize);
        return 0;
    }
    if (allocSize < 1) {
        PRESTypePlugin_logError(METHOD_NAME, &PRES_TYPEPLUGIN_INCONSISTENT_VALUE_s, names->allocSize);
        return 0;
    }
    if (maxSize < allocSize) {
        PRESTypePlugin_logError(METHOD_NAME, &PRES_TYPEPLUGIN_INCONSISTENT_VALUES_ss, names->allocSize,
                                names->maxSize);
        return 0;
    }
    // An unkeyed type keeps -1 in both, and its key properties are not read at all.
    int32_t maxKeySize = -1;
    int32_t allocKeySize = -1;
    if (PRESTypePlugin_isKeyedBuiltinType(typeIndex)) {
        if (!PRESTypePlugin_readSizeProperty(&maxKeySize, propertyList, names->maxKeySize,
                                             names->defaultMaxKeySize, METHOD_NAME) ||
            !PRESTypePlugin_readSizeProperty(&allocKeySize, propertyList, names->allocKeySize, maxKeySize,
                                             METHOD_NAME)) {
            return 0;
        }
        // An allocation above the maximum is reported under the maximum's name: with the maximum
        // at its default of 1024, an alloc_key_size of 2000 ends here.
        if (maxKeySize < 1 || maxKeySize < allocKeySize) {
            PRESTypePlugin_logError(METHOD_NAME, &PRES_TYPEPLUGIN_INCONSISTENT_VALUE_s, names->maxKeySize);
            return 0;
        }
        if (allocKeySize < 1) {
            PRESTypePlugin_logError(METHOD_NAME, &PRES_TYPEPLUGIN_INCONSISTENT_VALUE_s, names->allocKeySize);
            return 0;
        }
    }
    // The entries of other types and typeCode are left alone, so one config can be filled by one
    // call per type.
    config->maxSize[typeIndex] = maxSize;
    config->maxKeySize[typeIndex] = maxKeySize;
    config->allocSize[typeIndex] = allocSize;
    config->allocKeySize[typeIndex] = allocKeySize;
    return 1;
}

int PRESTypePluginDefaultEndpointBuiltinTypeConfigData_initialize(
    PRESTypePluginEndpointBuiltinTypeConfig *config, const PRESTypePluginBuiltinTypeConfig *participantConfig,
    const PRESTypePluginEndpointInfo *endpointInfo, int32_t typeIndex) {
    static const char *const METHOD_NAME = "PRESTypePluginDefaultEndpointBuiltinTypeConfigData_initialize";
    // participantConfig must already hold the entries of typeIndex, since they are used below
    // without being checked again.
    if (config == NULL || participantConfig == NULL || endpointInfo == NULL || typeIndex < 0 ||
        typeIndex >= PRES_TYPEPLUGIN_BUILTIN_TYPE_COUNT) {
        PRESTypePlugin_preconditionFailed(METHOD_NAME, "NULL argument || typeIndex out of range");
        return 0;
    }
    const PRESTypePluginBuiltinTypeProperties *names = &PRES_TYPEPLUGIN_BUILTIN_TYPE_PROPERTIES[typeIndex];
    const PRESPropertyList *properties = &endpointInfo->properties;
    const bool keyed = PRESTypePlugin_isKeyedBuiltinType(typeIndex);
    // The maxima size the participant's type code; an endpoint may only allocate less.
    if (PRESTypePlugin_lookupProperty(properties, names->maxSize) != NULL) {
        PRESTypePlugin_logError(METHOD_NAME, &PRES_TYPEPLUGIN_INVALID_PROPERTY_s, names->maxSize);
        return 0;
    }
    // For an unkeyed type a key maximum is ignored and not refused, because no key size is used.
    if (keyed && PRESTypePlugin_lookupProperty(properties, names->maxKeySize) != NULL) {
        PRESTypePlugin_logError(METHOD_NAME, &PRES_TYPEPLUGIN_INVALID_PROPERTY_s, names->maxKeySize);
        return 0;
    }
    const int32_t maxSize = participantConfig->maxSize[typeIndex];
    const int32_t maxKeySize = participantConfig->maxKeySize[typeIndex];
    int32_t allocSize = 0;
    // The participant's allocation size is only the default; the upper limit is its maximum. With
    // a participant at 256 allocated and 1024 maximum, an endpoint may ask for 512 but not for
    // 2048.
    if (!PRESTypePlugin_readSizeProperty(&allocSize, properties, names->allocSize,
                                         participantConfig->allocSize[typeIndex], METHOD_NAME)) {
        return 0;
    }
    if (allocSize < 1) {
        PRESTypePlugin_logError(METHOD_NAME, &PRES_TYPEPLUGIN_INCONSISTENT_VALUE_s, names->allocSize);
        return 0;
    }
    if (allocSize > maxSize) {
        PRESTypePlugin_logError(METHOD_NAME, &PRES_TYPEPLUGIN_INCONSISTENT_VALUES_ss, names->allocSize,
                                names->maxSize);
        return 0;
    }
    // Stays -1 for an unkeyed type, matching the -1 that the participant's entry holds as its key
    // maximum.
    int32_t allocKeySize = -1;
    if (keyed) {
        if (!PRESTypePlugin_readSizeProperty(&allocKeySize, properties, names->allocKeySize,
                                             participantConfig->allocKeySize[typeIndex], METHOD_NAME)) {
            return 0;
        }
        if (allocKeySize < 1) {
            PRESTypePlugin_logError(METHOD_NAME, &PRES_TYPEPLUGIN_INCONSISTENT_VALUE_s, names->allocKeySize);
            return 0;
        }
        // As with the sample size, the limit is the participant's maximum and not its allocation
        // size, and the message names both properties.
        if (allocKeySize > maxKeySize) {
            PRESTypePlugin_logError(METHOD_NAME, &PRES_TYPEPLUGIN_INCONSISTENT_VALUES_ss, names->allocKeySize,
                                    names->maxKeySize);
            return 0;
        }
    }
    // This record describes a single type, so it has no index. The maxima are copied in so that it
    // can be read without the participant's configuration.
    config->allocSize = allocSize;
    config->allocKeySize = allocKeySize;
    config->maxSize = maxSize;
    config->maxKeySize = maxKeySize;
    return 1;
}
