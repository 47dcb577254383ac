#pragma once
// The values of the discovery parameter lists: one writer, one reader and one maximum size per
// kind of value, and the copies of the values that borrow pool buffers.
//
// Writers and readers have the shapes of QAVCdrStreamParameterValueWriter / ...Reader: value
// points at the record field, context and the flag words are not used, and `parameter`
// carries what the function needs from its plug-in (said per function; NULL where nothing).
// Each returns 1, or 0 when the value does not fit or is malformed. Inside a value, alignment
// counts from the value's first octet and numbers follow the stream's byte order, except
// GUIDs and entity ids, which are always most significant octet first.
//
// Readers are bounded by the stream's window: the parameter-list walk hands them a window that
// ends where the parameter ends, so a value that claims more than its parameter's length fails
// instead of reading the next parameter. Every count and length read is checked against the
// octets left and against the buffer it is read into before anything is copied.
//
// The pooled readers (octet sequences, entity name, partition, content filter property,
// property list, locator filter) take their buffer from the plug-in's pool given through
// `parameter`: no pool ("unmatched max length in sequence: 0"), an empty pool ("out of
// buffers") or a value longer than the pool's buffers ("unmatched max length in sequence: <buffer
// size>") fails the value. A reader that fails after taking a buffer returns it and leaves the
// field empty.
//
// Maximum sizes are counted from a stream offset: the padding from that offset to the value's
// alignment (4 for every value led by a word), then the value's largest size.
//
// Property lists never carry credentials: the writer leaves out every entry that
// DISCBuiltin_isCredentialProperty recognises, whatever its propagate flag, and counts only
// the entries it writes.

#include <cstdint>

#include "disc/builtin/disc_parameter.h"
#include "wire/cdr/disc_builtin.h"
#include "wire/cdr/parameter_list.h"
#include "wire/cdr/rtps_primitives.h"
#include "wire/cdr/stream.h"

struct REDAFastBufferPool;

// What the property-list reader gets through `parameter`.
struct DISCBuiltinPropertyListReadParameter {
    REDAFastBufferPool *pool;  // buffers of PRESSequenceProperty_getPoolBufferSize(listMax, stringMax)
    int32_t listMaxLength;     // entries kept; the rest of a longer list is not read
    int32_t stringMaxLength;   // octets of names and values
};

// ---- words, durations, QoS records ----

// value: int32_t (also unsigned words and enumeration kinds). One word, aligned to 4.
int DISCBuiltin_serializeLong(void *context, const void *value, QAVCdrStream *stream, int flag1, int flag2,
                              int flag3, void *parameter);
int DISCBuiltin_deserializeLong(void *context, void *value, QAVCdrStream *stream, int flag1, int flag2,
                                int flag3, void *parameter);
int DISCBuiltin_copyLong(int32_t *destination, const int32_t *source);

// value: QAVClockTime. Seconds word, fraction word (DISCBuiltin_serializeDuration writes it).
int DISCBuiltin_deserializeDuration(void *context, void *value, QAVCdrStream *stream, int flag1, int flag2,
                                    int flag3, void *parameter);
int32_t DISCBuiltin_getDurationMaxSizeSerialized(int32_t offset);  // 8

// value: PRESReliabilityQosPolicy or PRESLivelinessQosPolicy (kind word, then a duration).
int DISCBuiltin_serializeKindAndDuration(void *context, const void *value, QAVCdrStream *stream, int flag1,
                                         int flag2, int flag3, void *parameter);
int DISCBuiltin_deserializeKindAndDuration(void *context, void *value, QAVCdrStream *stream, int flag1,
                                           int flag2, int flag3, void *parameter);
int32_t DISCBuiltin_getKindAndDurationMaxSizeSerialized(int32_t offset);  // 12

// value: PRESDurabilityQosPolicy; written with DISCBuiltin_serializeLong (the kind). Reading
// sets the second member to 1.
int DISCBuiltin_deserializeDurabilityQosPolicy(void *context, void *value, QAVCdrStream *stream, int flag1,
                                               int flag2, int flag3, void *parameter);

// value: PRESPsHistoryQosPolicy; kind and depth travel.
int DISCBuiltin_serializeHistoryQosPolicy(void *context, const void *value, QAVCdrStream *stream, int flag1,
                                          int flag2, int flag3, void *parameter);
int DISCBuiltin_deserializeHistoryQosPolicy(void *context, void *value, QAVCdrStream *stream, int flag1,
                                            int flag2, int flag3, void *parameter);
// value: PRESPsResourceLimitsQosPolicy; max samples, max instances, max samples per instance.
int DISCBuiltin_serializeResourceLimitsQosPolicy(void *context, const void *value, QAVCdrStream *stream,
                                                 int flag1, int flag2, int flag3, void *parameter);
int DISCBuiltin_deserializeResourceLimitsQosPolicy(void *context, void *value, QAVCdrStream *stream,
                                                   int flag1, int flag2, int flag3, void *parameter);
// value: PRESPsDurabilityServiceQosPolicy. Cleanup delay, history kind and depth, max samples,
// max instances, max samples per instance: 28 octets. Reading leaves the other members alone.
int DISCBuiltin_serializeDurabilityServiceQosPolicy(void *context, const void *value, QAVCdrStream *stream,
                                                    int flag1, int flag2, int flag3, void *parameter);
int DISCBuiltin_deserializeDurabilityServiceQosPolicy(void *context, void *value, QAVCdrStream *stream,
                                                      int flag1, int flag2, int flag3, void *parameter);
int32_t DISCBuiltin_getDurabilityServiceMaxSizeSerialized(int32_t offset);  // 28

// value: PRESPresentationQosPolicy; written by DISCBuiltin_serializePresentationQosPolicy.
// Access scope word, coherent and ordered octets, each read as 1 only for the octet 1.
int DISCBuiltin_deserializePresentationQosPolicy(void *context, void *value, QAVCdrStream *stream, int flag1,
                                                 int flag2, int flag3, void *parameter);
int32_t DISCBuiltin_getPresentationMaxSizeSerialized(int32_t offset);  // 6

// value: PRESDataRepresentationQosPolicy. A CDR sequence of 16-bit representation ids: the count
// as an aligned 4-octet number, then the ids. Writing fails for a count outside
// 0..PRES_DATA_REPRESENTATION_MAX_COUNT. Reading takes a count whose ids fit in the value's window,
// keeps the first PRES_DATA_REPRESENTATION_MAX_COUNT ids and skips the others; the record changes
// only when the whole sequence was read.
int DISCBuiltin_serializeDataRepresentationQosPolicy(void *context, const void *value, QAVCdrStream *stream,
                                                     int flag1, int flag2, int flag3, void *parameter);
int DISCBuiltin_deserializeDataRepresentationQosPolicy(void *context, void *value, QAVCdrStream *stream,
                                                       int flag1, int flag2, int flag3, void *parameter);
int32_t DISCBuiltin_getDataRepresentationMaxSizeSerialized(int32_t offset);  // 4 + 2 per id

// value: int32_t. One octet: 1 for exactly 1, else 0, both ways.
int DISCBuiltin_serializeBoolean(void *context, const void *value, QAVCdrStream *stream, int flag1, int flag2,
                                 int flag3, void *parameter);
int DISCBuiltin_deserializeBoolean(void *context, void *value, QAVCdrStream *stream, int flag1, int flag2,
                                   int flag3, void *parameter);

// ---- identities and versions ----

// value: MIGGuid; four words, each most significant octet first in either byte order.
int DISCBuiltin_serializeGuid(void *context, const void *value, QAVCdrStream *stream, int flag1, int flag2,
                              int flag3, void *parameter);
int DISCBuiltin_deserializeGuid(void *context, void *value, QAVCdrStream *stream, int flag1, int flag2,
                                int flag3, void *parameter);
int32_t DISCBuiltin_getGuidMaxSizeSerialized(int32_t offset);  // 16

// value: MIGEntityId; most significant octet first in either byte order.
int DISCBuiltin_serializeEntityId(void *context, const void *value, QAVCdrStream *stream, int flag1,
                                  int flag2, int flag3, void *parameter);
int DISCBuiltin_deserializeEntityId(void *context, void *value, QAVCdrStream *stream, int flag1, int flag2,
                                    int flag3, void *parameter);

// value: PRESProductVersion; its four octets as stored.
int DISCBuiltin_serializeProductVersion(void *context, const void *value, QAVCdrStream *stream, int flag1,
                                        int flag2, int flag3, void *parameter);
int DISCBuiltin_deserializeProductVersion(void *context, void *value, QAVCdrStream *stream, int flag1,
                                          int flag2, int flag3, void *parameter);
int DISCBuiltin_copyProductVersion(PRESProductVersion *destination, const PRESProductVersion *source);

// ---- pooled values ----

// value: PRESSequenceOctet; a length word, then the octets. parameter (readers): the pool
// of the user, group or topic data buffers.
int DISCBuiltin_serializeOctetSequence(void *context, const void *value, QAVCdrStream *stream, int flag1,
                                       int flag2, int flag3, void *parameter);
int DISCBuiltin_deserializeUserDataQosPolicy(void *context, void *value, QAVCdrStream *stream, int flag1,
                                             int flag2, int flag3, void *parameter);
int DISCBuiltin_deserializeGroupDataQosPolicy(void *context, void *value, QAVCdrStream *stream, int flag1,
                                              int flag2, int flag3, void *parameter);
int DISCBuiltin_deserializeTopicDataQosPolicy(void *context, void *value, QAVCdrStream *stream, int flag1,
                                              int flag2, int flag3, void *parameter);
int32_t DISCBuiltin_getOctetSequenceMaxSizeSerialized(int32_t offset, int32_t maximumLength);  // 4 + maximum

// value: char * (the address of the record's name pointer). A CDR string of at most 256 octets
// with its NUL; the reader takes a 256-octet buffer of the participant name pool (parameter).
// The caller leaves out the parameter of a NULL name; the writer fails on one.
int DISCBuiltin_serializeEntityNameQosPolicy(void *context, const void *value, QAVCdrStream *stream,
                                             int flag1, int flag2, int flag3, void *parameter);
int DISCBuiltin_deserializeEntityNameQosPolicy(void *context, void *value, QAVCdrStream *stream, int flag1,
                                               int flag2, int flag3, void *parameter);
int32_t DISCBuiltin_getEntityNameMaxSizeSerialized(int32_t offset);  // 260

// value: PRESPartitionQosPolicy (names joined by ','). A count word, then each name as a CDR
// string; an empty text is a count of 0. parameter (reader): the partition pool. A name that
// holds ',' reads back as two names.
int DISCBuiltin_serializePartitionQosPolicy(void *context, const void *value, QAVCdrStream *stream, int flag1,
                                            int flag2, int flag3, void *parameter);
int DISCBuiltin_deserializePartitionQosPolicy(void *context, void *value, QAVCdrStream *stream, int flag1,
                                              int flag2, int flag3, void *parameter);
// 4 + 7 per name + the joined text's maximum length.
int32_t DISCBuiltin_getPartitionMaxSizeSerialized(int32_t offset, int32_t maxPartitions,
                                                  int32_t partitionMaxLength);

// value: PRESContentFilterProperty. Content-filtered topic name, related topic name, filter
// class name, filter expression as CDR strings, a count word and the expression parameters.
// parameter: writer, const int32_t * (the configured content filter maximum length); reader,
// the content filter property pool. The reader refuses a property whose first three names are
// not all set.
int DISCBuiltin_serializeContentFilterProperty(void *context, const void *value, QAVCdrStream *stream,
                                               int flag1, int flag2, int flag3, void *parameter);
int DISCBuiltin_deserializeContentFilterProperty(void *context, void *value, QAVCdrStream *stream, int flag1,
                                                 int flag2, int flag3, void *parameter);
int32_t DISCBuiltin_getContentFilterPropertyMaxSizeSerialized(int32_t offset, int32_t maximumLength);
// Into a destination that owns its buffer; 0 when the buffer is too small for the source.
int DISCBuiltin_copyContentFilterProperty(PRESContentFilterProperty *destination,
                                          const PRESContentFilterProperty *source);

// Whether a property entry holds a credential and so never leaves this participant. Its name
// is split at '.'; the entry is a credential when the last component, ignoring case, is one of
// password, passwd, passphrase, secret, private_key, privatekey, token, credential,
// credentials, or ends with '_' followed by one of them ("db_password", "api_token"); when the
// name lies under "dds.sec." or has a component "security" (ignoring case) and its last
// component starts with "private"; or when its value holds a PEM private key ("PRIVATE
// KEY-----"). A NULL name counts as a credential: nothing can vouch for it.
bool DISCBuiltin_isCredentialProperty(const PRESProperty *entry);

// The entries the property-list writer would write: an announcement leaves the parameter out
// when there are none.
int32_t DISCBuiltin_getWrittenPropertyCount(const PRESSequenceProperty *property);
// A count word, then name and value of every entry written, each a CDR string. Only entries
// whose propagate flag is set and that are no credential are written and counted; the whole
// value stays within maximumSize octets.
int DISCBuiltin_serializePropertyQosPolicy(QAVCdrStream *stream, const PRESSequenceProperty *property,
                                           int32_t maximumSize);
// The value writer of the property list: value PRESSequenceProperty, parameter const int32_t *
// (the plug-in's property list maximum serialized size).
int DISCBuiltin_serializePropertyValue(void *context, const void *value, QAVCdrStream *stream, int flag1,
                                       int flag2, int flag3, void *parameter);
// value: PRESSequenceProperty; parameter: const DISCBuiltinPropertyListReadParameter *.
// A count of 0 takes no buffer. Entries past the list maximum are not read (logged), and an
// entry whose name or value cannot be read ends the list with the entries read so far; both
// still succeed. Every entry read gets propagate 1.
int DISCBuiltin_deserializePropertyQosPolicy(void *context, void *value, QAVCdrStream *stream, int flag1,
                                             int flag2, int flag3, void *parameter);
// 4 + 16 per entry + the string maximum.
int32_t DISCBuiltin_getPropertyQosPolicyMaxSizeSerialized(int32_t offset, int32_t listMaxLength,
                                                          int32_t stringMaxLength);
// Into a destination that owns its buffer; 0 when a record is missing or the entries or their
// strings do not fit.
int DISCBuiltin_copyPropertyQosPolicy(PRESSequenceProperty *destination, const PRESSequenceProperty *source);

// value: PRESLocatorFilterQosProperty. A filter count word; when not 0 the filter name, then
// per filter a locator count, per locator kind, 16 address octets and port, and the
// expression. parameter (reader): the locator filter pool; its buffers hold the filter
// entries, a 256-octet name area and the expressions, split evenly between the filters.
int DISCBuiltin_serializeLocatorFilterQosProperty(void *context, const void *value, QAVCdrStream *stream,
                                                  int flag1, int flag2, int flag3, void *parameter);
int DISCBuiltin_deserializeLocatorFilterQosProperty(void *context, void *value, QAVCdrStream *stream,
                                                    int flag1, int flag2, int flag3, void *parameter);
// The octets a locator filter pool buffer needs so that filterMaxCount filters with
// expressions of expressionMaxLength characters read back: the entries, the 256-octet name
// area, and per filter the expression, its NUL and the octet the split keeps free.
int32_t DISCBuiltin_getLocatorFilterPoolBufferSize(int32_t filterMaxCount, int32_t expressionMaxLength);
// 4, then with filters 260 for the name and per filter the expression maximum + 128.
int32_t DISCBuiltin_getLocatorFilterMaxSizeSerialized(int32_t offset, int32_t filterMaxCount,
                                                      int32_t expressionMaxLength);
