// The property list value, with the rule that keeps credentials out of every announcement.

#include <strings.h>

#include <cstring>

#include "disc/builtin/builtin_values.h"
#include "disc/builtin/builtin_values_internal.h"
#include "disc/builtin/disc_log.h"
#include "platform/reda/fast_buffer_pool.h"

namespace {

// Last name components that name a credential, compared ignoring case, alone or after '_'.
const char *const DISCProperty_CREDENTIAL_WORDS[] = {"password", "passwd",      "passphrase",
                                                     "secret",   "private_key", "privatekey",
                                                     "token",    "credential",  "credentials"};

// The length test comes first so that text + length - suffixLength cannot point before text. The
// comparison runs over the last suffixLength characters only.
bool DISCProperty_endsWithIgnoringCase(const char *text, size_t length, const char *suffix) {
    const size_t suffixLength = strlen(suffix);
    return length >= suffixLength && strncasecmp(text + length - suffixLength, suffix, suffixLength) == 0;
}

// A word counts when it is the whole component or its tail after an underscore. "db_password" has
// 11 characters and the word 8, so the character at index 2 is looked at and is '_': a match.
// "mypassword" has 'y' there and does not match, nor does "tokens", which only begins with a word.
bool DISCProperty_isCredentialComponent(const char *component) {
    const size_t length = strlen(component);
    for (const char *word : DISCProperty_CREDENTIAL_WORDS) {
        const size_t wordLength = strlen(word);
        if (length == wordLength && strcasecmp(component, word) == 0) {
            return true;
        }
        // Strictly longer, so the index length - wordLength - 1 below is never negative.
        if (length > wordLength && DISCProperty_endsWithIgnoringCase(component, length, word) &&
            component[length - wordLength - 1] == '_') {
            return true;
        }
    }
    return false;
}

// A name under the security settings: "dds.sec." or a component "security".
bool DISCProperty_isSecurityName(const char *name) {
    if (strncasecmp(name, "dds.sec.", 8) == 0) {
        return true;
    }
    // Walks the components between dots; the last one has no dot after it and ends the loop. Since
    // strncasecmp looks at 8 characters only, the length test is what keeps "security2" from
    // matching, while "app.Security.x" does match.
    for (const char *component = name; component != NULL;) {
        const char *dot = strchr(component, '.');
        const size_t length = dot != NULL ? (size_t)(dot - component) : strlen(component);
        if (length == 8 && strncasecmp(component, "security", 8) == 0) {
            return true;
        }
        component = dot != NULL ? dot + 1 : NULL;
    }
    return false;
}

void DISCProperty_logFailure(const char *methodName, const char *words) {
    DISCBuiltin_logIf(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, words);
}

// The limit covers everything written since start, including the count word and alignment padding,
// not just this string. With start 100, maximumSize 64 and the stream now at 140, 24 octets
// remain. Nothing is written once the limit is used up, and a NULL text goes out as the empty
// string.
int DISCProperty_writeString(QAVCdrStream *stream, const char *text, int32_t start, int32_t maximumSize) {
    const int32_t remaining = maximumSize - (QAVCdrStream_getCurrentPositionOffset(stream) - start);
    return remaining > 0 &&
           QAVCdrStream_serializeString(stream, text != NULL ? text : "", (uint32_t)remaining);
}

// Both the count and the write loop ask this one test. If they differed, the count word would
// announce another number of entries than follow it.
bool DISCProperty_isWritten(const PRESProperty *entry) {
    return entry->propagate && !DISCBuiltin_isCredentialProperty(entry);
}

}  // namespace

bool DISCBuiltin_isCredentialProperty(const PRESProperty *entry) {
    // An entry without a name cannot be judged, so it is treated as a credential and stays out of
    // the written list.
    if (entry->name == NULL) {
        return true;
    }
    const char *dot = strrchr(entry->name, '.');
    const char *last = dot != NULL ? dot + 1 : entry->name;
    if (DISCProperty_isCredentialComponent(last)) {
        return true;
    }
    // Here a prefix is enough, but only under a security name: "app.security.privateData" is held
    // back, "app.privateData" is not.
    if (DISCProperty_isSecurityName(entry->name) && strncasecmp(last, "private", 7) == 0) {
        return true;
    }
    // Looks at the value whatever the name is, so key text stored under an ordinary name is held
    // back too. This search is case-sensitive, unlike the name tests.
    return entry->value != NULL && strstr(entry->value, "PRIVATE KEY-----") != NULL;
}

int32_t DISCBuiltin_getWrittenPropertyCount(const PRESSequenceProperty *property) {
    const int32_t length = property->entries != NULL && property->length > 0 ? property->length : 0;
    int32_t count = 0;
    for (int32_t i = 0; i < length; ++i) {
        count += DISCProperty_isWritten(&property->entries[i]) ? 1 : 0;
    }
    return count;
}

// Writes the count, then a name and a value for each entry that passes DISCProperty_isWritten. On
// failure it returns 0 without rewinding the stream, so the octets already written remain there.
int DISCBuiltin_serializePropertyQosPolicy(QAVCdrStream *stream, const PRESSequenceProperty *property,
                                           int32_t maximumSize) {
    static const char *const METHOD_NAME = "DISCBuiltin_serializePropertyQosPolicy";
    const int32_t start = QAVCdrStream_getCurrentPositionOffset(stream);
    const int32_t length = property->entries != NULL && property->length > 0 ? property->length : 0;
    // The count precedes the entries on the wire, so it has to be worked out in a pass of its own.
    // Of five entries, one not propagated and one named "password", it is 3.
    const uint32_t count = (uint32_t)DISCBuiltin_getWrittenPropertyCount(property);
    if (maximumSize < 4 || !QAVCdrStream_serializeUnsignedLong(stream, count)) {
        DISCProperty_logFailure(METHOD_NAME, "serialize length");
        DISCProperty_logFailure(METHOD_NAME, "property list serialization error");
        return 0;
    }
    for (int32_t i = 0; i < length; ++i) {
        const PRESProperty *entry = &property->entries[i];
        if (!DISCProperty_isWritten(entry)) {
            continue;
        }
        const char *failure = NULL;
        if (!DISCProperty_writeString(stream, entry->name, start, maximumSize)) {
            failure = "serialize name";
        } else if (!DISCProperty_writeString(stream, entry->value, start, maximumSize)) {
            failure = "serialize value";
        }
        if (failure != NULL) {
            DISCProperty_logFailure(METHOD_NAME, failure);
            DISCProperty_logFailure(METHOD_NAME, "property list serialization error");
            return 0;
        }
    }
    return 1;
}

int DISCBuiltin_serializePropertyValue(void *, const void *value, QAVCdrStream *stream, int, int, int,
                                       void *parameter) {
    // The parameter, when given, points to the size limit; without one the list is practically
    // unbounded.
    const int32_t maximumSize = parameter != NULL ? *(const int32_t *)parameter : INT32_MAX;
    return DISCBuiltin_serializePropertyQosPolicy(stream, (const PRESSequenceProperty *)value, maximumSize);
}

namespace {

// Lays the list over a pool buffer: the entries, then the string area.
int DISCProperty_takeBuffer(PRESSequenceProperty *list, const DISCBuiltinPropertyListReadParameter *limits,
                            void *held, const char *methodName) {
    REDAFastBufferPool *pool = limits != NULL ? limits->pool : NULL;
    int32_t size = 0;
    // Stays 0 when there are no usable limits, which the check after taking the buffer turns into
    // a refusal.
    const int32_t needed =
        limits != NULL && limits->listMaxLength > 0 && limits->stringMaxLength >= 0
            ? PRESSequenceProperty_getPoolBufferSize(limits->listMaxLength, limits->stringMaxLength)
            : 0;
    // The list does not record its buffer's size, so a held buffer is passed on as having the size
    // these limits call for. That relies on the limits being the same each time a list is read.
    void *buffer = DISCBuiltinValue_takeBuffer(pool, held, needed, &size, methodName);
    if (buffer == NULL) {
        return 0;
    }
    if (needed == 0 || size < needed) {
        DISCBuiltinValue_logTooLong(size, methodName);
        DISCBuiltinValue_returnBuffer(pool, buffer);
        return 0;
    }
    list->maximum = limits->listMaxLength;
    list->entries = (PRESProperty *)buffer;
    // The string area begins after room for the maximum number of entries, not the received
    // number. Its size comes from needed, so any excess in a larger buffer stays unused: if needed
    // is 1000 and the entries take 240, the strings get 760.
    list->stringArea = (char *)(list->entries + limits->listMaxLength);
    list->stringAreaSize = needed - (int32_t)(list->stringArea - (char *)buffer);
    return 1;
}

// Packs strings one after another. The stored count includes the NUL, so "ab" at offset 0 puts the
// next string at offset 3. On failure neither the used count nor *text changes.
int DISCProperty_readText(QAVCdrStream *stream, PRESSequenceProperty *list, char **text) {
    int32_t stored = 0;
    char *at = list->stringArea + list->stringAreaUsed;
    if (!DISCBuiltinValue_readString(stream, at, list->stringAreaSize - list->stringAreaUsed, &stored)) {
        return 0;
    }
    *text = at;
    list->stringAreaUsed += stored;
    return 1;
}

// Entries until the count, the list maximum or the first one that cannot be read; the last
// two keep what was read.
void DISCProperty_readEntries(QAVCdrStream *stream, PRESSequenceProperty *list, uint32_t count,
                              const char *methodName) {
    if (count > (uint32_t)list->maximum) {
        DISCProperty_logFailure(methodName, "resources to deserialize all the properties");
        count = (uint32_t)list->maximum;
    }
    for (uint32_t i = 0; i < count; ++i) {
        PRESProperty *entry = &list->entries[list->length];
        // Remembered so that a name whose value cannot be read gives its room back; the entry
        // itself is not counted, as length has not moved yet.
        const int32_t usedBefore = list->stringAreaUsed;
        const char *failure = NULL;
        if (!DISCProperty_readText(stream, list, &entry->name)) {
            failure = "serialize name";
        } else if (!DISCProperty_readText(stream, list, &entry->value)) {
            failure = "serialize value";
        }
        if (failure != NULL) {
            list->stringAreaUsed = usedBefore;
            DISCProperty_logFailure(methodName, failure);
            return;
        }
        // The flag is not on the wire. The serializer sends only propagated entries, so a received
        // one is marked the same way.
        entry->propagate = 1;
        ++list->length;
    }
}

}  // namespace

int DISCBuiltin_deserializePropertyQosPolicy(void *, void *value, QAVCdrStream *stream, int, int, int,
                                             void *parameter) {
    static const char *const METHOD_NAME = "DISCBuiltin_deserializePropertyQosPolicy";
    PRESSequenceProperty *list = (PRESSequenceProperty *)value;
    const DISCBuiltinPropertyListReadParameter *limits =
        (const DISCBuiltinPropertyListReadParameter *)parameter;
    // Saved before the list is cleared, because entries is also the start of the pool buffer. From
    // here on the buffer must either go back into the list or be returned to the pool.
    void *held = list->entries;
    memset(list, 0, sizeof(*list));
    uint32_t count = 0;
    if (!QAVCdrStream_deserializeUnsignedLong(stream, &count)) {
        DISCBuiltinValue_returnBuffer(limits != NULL ? limits->pool : NULL, held);
        DISCProperty_logFailure(METHOD_NAME, "property list de-serialization error");
        return 0;
    }
    // An empty list is a success and keeps no buffer.
    if (count == 0) {
        DISCBuiltinValue_returnBuffer(limits != NULL ? limits->pool : NULL, held);
        return 1;
    }
    if (!DISCProperty_takeBuffer(list, limits, held, METHOD_NAME)) {
        memset(list, 0, sizeof(*list));
        return 0;
    }
    // Entries that cannot be read or do not fit shorten the list but do not fail the value, so a
    // caller can get 1 with fewer entries than were announced.
    DISCProperty_readEntries(stream, list, count, METHOD_NAME);
    return 1;
}

// stringMaxLength is the room for all strings of the list together, not for each. At offset 6,
// with 10 entries and 1000 octets of strings, the sum is 2 of padding + 4 + 160 + 1000 = 1166.
int32_t DISCBuiltin_getPropertyQosPolicyMaxSizeSerialized(int32_t offset, int32_t listMaxLength,
                                                          int32_t stringMaxLength) {
    return (((offset + 3) & ~3) - offset) + 4 + 16 * listMaxLength + stringMaxLength;
}

// Copies into buffers the destination already has; nothing is allocated. The strings are packed
// anew and the copied entries point into the destination's own area. A refusal by the opening
// checks leaves the destination as it was, while a failure during the copy leaves it empty.
int DISCBuiltin_copyPropertyQosPolicy(PRESSequenceProperty *destination, const PRESSequenceProperty *source) {
    if (destination == NULL || source == NULL) {
        return 0;
    }
    if (source->length > 0 && (source->entries == NULL || destination->entries == NULL)) {
        return 0;
    }
    if (source->length > destination->maximum || source->stringAreaUsed > destination->stringAreaSize) {
        return 0;
    }
    destination->length = 0;
    destination->stringAreaUsed = 0;
    for (int32_t i = 0; i < source->length; ++i) {
        const PRESProperty *from = &source->entries[i];
        // A NULL name or value becomes an empty string, which still takes one octet of the area.
        const char *texts[2] = {from->name != NULL ? from->name : "", from->value != NULL ? from->value : ""};
        char *copies[2] = {NULL, NULL};
        for (int t = 0; t < 2; ++t) {
            const size_t length = strlen(texts[t]) + 1;
            // The source's used count is its own claim: the strings are measured again.
            if ((int64_t)destination->stringAreaUsed + (int64_t)length > destination->stringAreaSize) {
                destination->length = 0;
                destination->stringAreaUsed = 0;
                return 0;
            }
            copies[t] = destination->stringArea + destination->stringAreaUsed;
            memcpy(copies[t], texts[t], length);
            destination->stringAreaUsed += (int32_t)length;
        }
        destination->entries[i].name = copies[0];
        destination->entries[i].value = copies[1];
        destination->entries[i].propagate = from->propagate;
        destination->length = i + 1;
    }
    return 1;
}
