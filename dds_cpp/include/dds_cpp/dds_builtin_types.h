/*
 * Puts typed C++ classes over the untyped readers and writers for the middleware's own types. For
 * most types a sequence helper feeds the reader template, while the writer template gains
 * overloads that take plain strings or octets in place of a whole sample; strings and the built-in
 * topic writers have classes of their own. A type support then binds one reader class to one
 * writer class and registers the pair's type under a name at a participant. The static narrow
 * functions lead from an untyped reader or writer pointer to the typed class.
 */
#pragma once
// The middleware's own data types in C++: the typed writers and readers of the four built-in data
// types ("DDS::String", "DDS::Octets", "DDS::KeyedString", "DDS::KeyedOctets") and the readers of
// the four built-in topics, with the type supports that register them.

#include "dds_c/dds_builtin_participant.h"
#include "dds_c/dds_builtin_publication.h"
#include "dds_c/dds_builtin_subscription.h"
#include "dds_c/dds_builtin_topic.h"
#include "dds_c/dds_builtin_types.h"
#include "dds_c/dds_string_seq.h"
#include "dds_cpp/dds_typed_data.h"

// The element type is char *, so the sequence holds pointers to strings and not the characters
// themselves.
DDS_TYPED_SEQUENCE_OPS(DDSStringSeqOps, DDS_StringSeq, char *);
// Here the element is the DDS_Octets record itself, not a pointer to one as in the string
// sequence.
DDS_TYPED_SEQUENCE_OPS(DDSOctetsSeqOps, DDS_OctetsSeq, DDS_Octets);
DDS_TYPED_SEQUENCE_OPS(DDSKeyedStringSeqOps, DDS_KeyedStringSeq, DDS_KeyedString);
DDS_TYPED_SEQUENCE_OPS(DDSKeyedOctetsSeqOps, DDS_KeyedOctetsSeq, DDS_KeyedOctets);
// The built-in topic sequences follow the same pattern, one helper for each record type, so that
// each topic's reader template gets the operations of its own sequence.
DDS_TYPED_SEQUENCE_OPS(DDSParticipantBuiltinTopicDataSeqOps, DDS_ParticipantBuiltinTopicDataSeq,
                       DDS_ParticipantBuiltinTopicData);
DDS_TYPED_SEQUENCE_OPS(DDSPublicationBuiltinTopicDataSeqOps, DDS_PublicationBuiltinTopicDataSeq,
                       DDS_PublicationBuiltinTopicData);
DDS_TYPED_SEQUENCE_OPS(DDSSubscriptionBuiltinTopicDataSeqOps, DDS_SubscriptionBuiltinTopicDataSeq,
                       DDS_SubscriptionBuiltinTopicData);
DDS_TYPED_SEQUENCE_OPS(DDSTopicBuiltinTopicDataSeqOps, DDS_TopicBuiltinTopicDataSeq,
                       DDS_TopicBuiltinTopicData);

// ---- "DDS::String": a sample is a string; the untyped layer gets the address of its pointer ----

class DDSStringDataWriter : public DDSTypedDataWriter<char *> {
public:
    using DDSTypedDataWriter<char *>::DDSTypedDataWriter;
    using DDSTypedDataWriter<char *>::write;
    // Takes a const char * so that a literal can be written without a cast. The untyped layer
    // expects the address of a sample, and the sample type is char *, so it gets a char **: for
    // write("abc", handle), text points at the 'a' and &text is passed on. That address is valid
    // just for the duration of the call, as text is a local.
    DDS_ReturnCode_t write(const char *sample, const DDS_InstanceHandle_t &handle) {
        char *text = const_cast<char *>(sample);
        return untyped_writer_->write_untyped(&text, handle);
    }
    using DDSTypedDataWriter<char *>::write_w_timestamp;
    using DDSTypedDataWriter<char *>::write_w_params;
    // Takes the same step through a local pointer as write; passing sample itself would make the
    // untyped layer read the characters as if they were a pointer.
    DDS_ReturnCode_t write_w_timestamp(const char *sample, const DDS_InstanceHandle_t &handle,
                                       const DDS_Time_t &source_timestamp) {
        char *text = const_cast<char *>(sample);
        return untyped_writer_->write_w_timestamp_untyped(&text, handle, source_timestamp);
    }
    // There is no handle argument here, unlike in write; params is a non-const reference, so the
    // untyped writer can also store results in it.
    DDS_ReturnCode_t write_w_params(const char *sample, DDS_WriteParameters_t &params) {
        char *text = const_cast<char *>(sample);
        return untyped_writer_->write_w_params_untyped(&text, params);
    }
    // Static, since it is called before a typed writer pointer is at hand.
    static DDSStringDataWriter *narrow(DDSDataWriter *writer);
};

// Reads through the C string reader, so that a C++ program lends, copies and returns strings
// exactly as a C program does; no read-or-take step of its own.
class DDSStringDataReader : public DDSDataReader {
public:
    // Hands the untyped reader to the base class. The constructor is explicit so that an untyped
    // reader pointer does not turn into a string reader by an implicit conversion.
    explicit DDSStringDataReader(DDSDataReader *untyped_reader) : DDSDataReader(untyped_reader) {}

    // Fills data and infos in parallel: the info at an index describes the string at the same
    // index. The three masks must all admit a sample for it to be returned, and strings lent this
    // way go back through return_loan.
    virtual DDS_ReturnCode_t read(DDS_StringSeq &data, DDS_SampleInfoSeq &infos, DDS_Long max_samples,
                                  DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states,
                                  DDS_InstanceStateMask instance_states);
    // Selects as read does, but the samples returned leave the reader, so a later read or take
    // does not find them again.
    virtual DDS_ReturnCode_t take(DDS_StringSeq &data, DDS_SampleInfoSeq &infos, DDS_Long max_samples,
                                  DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states,
                                  DDS_InstanceStateMask instance_states);
    // A null condition is BAD_PARAMETER, as in the untyped reader.
    virtual DDS_ReturnCode_t read_w_condition(DDS_StringSeq &data, DDS_SampleInfoSeq &infos,
                                              DDS_Long max_samples, DDSReadCondition *condition);
    // The condition stands in for the three state masks of take, and for a query condition also
    // for its query. It must be a condition made by this reader.
    virtual DDS_ReturnCode_t take_w_condition(DDS_StringSeq &data, DDS_SampleInfoSeq &infos,
                                              DDS_Long max_samples, DDSReadCondition *condition);
    // Copies the next sample's string into the buffer sample points to, which must be large enough;
    // a null buffer is ERROR and the sample stays unread.
    virtual DDS_ReturnCode_t read_next_sample(char *&sample, DDS_SampleInfo &info);
    // Needs the same kind of caller's buffer as read_next_sample, but removes the sample from the
    // reader. Although sample is a reference to a pointer, it has to point at usable memory before
    // the call.
    virtual DDS_ReturnCode_t take_next_sample(char *&sample, DDS_SampleInfo &info);
    // Narrows read to the single instance that handle names; the state masks still apply within
    // it.
    virtual DDS_ReturnCode_t read_instance(DDS_StringSeq &data, DDS_SampleInfoSeq &infos,
                                           DDS_Long max_samples, const DDS_InstanceHandle_t &handle,
                                           DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states,
                                           DDS_InstanceStateMask instance_states);
    // The removing form of read_instance: samples of other instances stay in the reader.
    virtual DDS_ReturnCode_t take_instance(DDS_StringSeq &data, DDS_SampleInfoSeq &infos,
                                           DDS_Long max_samples, const DDS_InstanceHandle_t &handle,
                                           DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states,
                                           DDS_InstanceStateMask instance_states);
    // Walks the instances in handle order. Start with the nil handle to get the first instance
    // that has matching samples, then pass the instance handle from the returned infos to get the
    // one after it; the walk ends when a call reports no data.
    virtual DDS_ReturnCode_t read_next_instance(DDS_StringSeq &data, DDS_SampleInfoSeq &infos,
                                                DDS_Long max_samples,
                                                const DDS_InstanceHandle_t &previous_handle,
                                                DDS_SampleStateMask sample_states,
                                                DDS_ViewStateMask view_states,
                                                DDS_InstanceStateMask instance_states);
    // The same walk with removal. The previous handle is just a position in the order, so the walk
    // can go on after that instance's samples have been taken.
    virtual DDS_ReturnCode_t take_next_instance(DDS_StringSeq &data, DDS_SampleInfoSeq &infos,
                                                DDS_Long max_samples,
                                                const DDS_InstanceHandle_t &previous_handle,
                                                DDS_SampleStateMask sample_states,
                                                DDS_ViewStateMask view_states,
                                                DDS_InstanceStateMask instance_states);
    // Combines the walk over instances with a condition: an instance without samples that satisfy
    // the condition is skipped.
    virtual DDS_ReturnCode_t read_next_instance_w_condition(DDS_StringSeq &data, DDS_SampleInfoSeq &infos,
                                                            DDS_Long max_samples,
                                                            const DDS_InstanceHandle_t &previous_handle,
                                                            DDSReadCondition *condition);
    // As the reading form, but what is returned is removed; samples of the instance that fail the
    // condition stay.
    virtual DDS_ReturnCode_t take_next_instance_w_condition(DDS_StringSeq &data, DDS_SampleInfoSeq &infos,
                                                            DDS_Long max_samples,
                                                            const DDS_InstanceHandle_t &previous_handle,
                                                            DDSReadCondition *condition);
    // Expects the two sequences together as one read or take filled them, not a data sequence
    // paired with the infos of another call. Strings from the loan must not be used afterwards.
    virtual DDS_ReturnCode_t return_loan(DDS_StringSeq &data, DDS_SampleInfoSeq &infos);
    // The key holder has the form of a sample, which for this type is a string pointer, hence the
    // reference to char *.
    virtual DDS_ReturnCode_t get_key_value(char *&key_holder, const DDS_InstanceHandle_t &handle);
    // This is a const reference to the sample type char *: the const applies to the pointer, not
    // to the characters. Written as const char *& it would be a different type that a char *
    // variable could not bind to.
    virtual DDS_InstanceHandle_t lookup_instance(char *const &key_holder);
    static DDSStringDataReader *narrow(DDSDataReader *reader);
};

// ---- "DDS::Octets" ----

class DDSOctetsDataWriter : public DDSTypedDataWriter<DDS_Octets> {
public:
    using DDSTypedDataWriter<DDS_Octets>::DDSTypedDataWriter;
    using DDSTypedDataWriter<DDS_Octets>::write;
    // length octets at octets, written as they are.
    DDS_ReturnCode_t write(const DDS_Octet *octets, DDS_Long length, const DDS_InstanceHandle_t &handle);
    // The sequence's octets; copied into a buffer of one piece first only when they are not in one.
    DDS_ReturnCode_t write(const DDS_OctetSeq &octets, const DDS_InstanceHandle_t &handle);
    using DDSTypedDataWriter<DDS_Octets>::write_w_timestamp;
    using DDSTypedDataWriter<DDS_Octets>::write_w_params;
    // Takes the octets as an address and a length, so raw memory can be written without first
    // building a DDS_Octets; length counts octets. The timestamp is the caller's own instead of
    // the time of the call.
    DDS_ReturnCode_t write_w_timestamp(const DDS_Octet *octets, DDS_Long length,
                                       const DDS_InstanceHandle_t &handle,
                                       const DDS_Time_t &source_timestamp);
    // Needs no length argument, as the sequence carries its own.
    DDS_ReturnCode_t write_w_timestamp(const DDS_OctetSeq &octets, const DDS_InstanceHandle_t &handle,
                                       const DDS_Time_t &source_timestamp);
    // The handle argument of the other forms is gone; details beyond the octets travel in params.
    DDS_ReturnCode_t write_w_params(const DDS_Octet *octets, DDS_Long length, DDS_WriteParameters_t &params);
    // The argument count tells this form from the pointer form: two arguments select the sequence,
    // three the address and length.
    DDS_ReturnCode_t write_w_params(const DDS_OctetSeq &octets, DDS_WriteParameters_t &params);
    static DDSOctetsDataWriter *narrow(DDSDataWriter *writer);
};

// Inherits its read, take and loan handling from the template, which is given the sample type, its
// sequence type and the helper that operates on that sequence. Just the way in from an untyped
// reader is added.
class DDSOctetsDataReader : public DDSTypedDataReader<DDS_Octets, DDS_OctetsSeq, DDSOctetsSeqOps> {
public:
    using DDSTypedDataReader<DDS_Octets, DDS_OctetsSeq, DDSOctetsSeqOps>::DDSTypedDataReader;
    static DDSOctetsDataReader *narrow(DDSDataReader *reader);
};

// ---- "DDS::KeyedString": every instance operation also takes the key alone ----

class DDSKeyedStringDataWriter : public DDSTypedDataWriter<DDS_KeyedString> {
public:
    using DDSTypedDataWriter<DDS_KeyedString>::DDSTypedDataWriter;
    using DDSTypedDataWriter<DDS_KeyedString>::register_instance;
    using DDSTypedDataWriter<DDS_KeyedString>::unregister_instance;
    using DDSTypedDataWriter<DDS_KeyedString>::write;
    using DDSTypedDataWriter<DDS_KeyedString>::dispose;
    using DDSTypedDataWriter<DDS_KeyedString>::get_key_value;
    using DDSTypedDataWriter<DDS_KeyedString>::lookup_instance;
    using DDSTypedDataWriter<DDS_KeyedString>::register_instance_w_timestamp;
    using DDSTypedDataWriter<DDS_KeyedString>::register_instance_w_params;
    using DDSTypedDataWriter<DDS_KeyedString>::unregister_instance_w_timestamp;
    using DDSTypedDataWriter<DDS_KeyedString>::unregister_instance_w_params;
    using DDSTypedDataWriter<DDS_KeyedString>::write_w_timestamp;
    using DDSTypedDataWriter<DDS_KeyedString>::write_w_params;
    using DDSTypedDataWriter<DDS_KeyedString>::dispose_w_timestamp;
    using DDSTypedDataWriter<DDS_KeyedString>::dispose_w_params;
    // A method declared here hides the base methods of the same name, whatever their parameters.
    // The using declarations above keep the forms that take a DDS_KeyedString, so both
    // register_instance(sample) and register_instance("k1") compile; dropping one would remove the
    // sample form of that name.
    DDS_InstanceHandle_t register_instance(const char *key);
    // Unregistering says that this writer no longer updates the instance, which is not the same as
    // disposing of it.
    DDS_ReturnCode_t unregister_instance(const char *key, const DDS_InstanceHandle_t &handle);
    // Key and value have the same type, so the compiler accepts them in the wrong order:
    // write("k1", "on", handle) updates instance k1, while swapping the strings would address an
    // instance called on.
    DDS_ReturnCode_t write(const char *key, const char *value, const DDS_InstanceHandle_t &handle);
    // Keeps the order key, value, handle of write and adds the timestamp at the end.
    DDS_ReturnCode_t write_w_timestamp(const char *key, const char *value, const DDS_InstanceHandle_t &handle,
                                       const DDS_Time_t &source_timestamp);
    // Key and value stay separate arguments; the handle is not among them.
    DDS_ReturnCode_t write_w_params(const char *key, const char *value, DDS_WriteParameters_t &params);
    // Needs no value, because disposing concerns the instance that the key names and not its data.
    DDS_ReturnCode_t dispose(const char *key, const DDS_InstanceHandle_t &handle);
    // Returns a handle and not a return code, so a failure shows as the nil handle and the reason
    // is not in the result.
    DDS_InstanceHandle_t register_instance_w_timestamp(const char *key, const DDS_Time_t &source_timestamp);
    // Reports failure as the other registering forms do, through the returned handle.
    DDS_InstanceHandle_t register_instance_w_params(const char *key, DDS_WriteParameters_t &params);
    // The handle may be the one register_instance returned for the same key; a handle of another
    // instance would contradict the key.
    DDS_ReturnCode_t unregister_instance_w_timestamp(const char *key, const DDS_InstanceHandle_t &handle,
                                                     const DDS_Time_t &source_timestamp);
    DDS_ReturnCode_t unregister_instance_w_params(const char *key, DDS_WriteParameters_t &params);
    // For a caller that supplies the time of the disposal itself, for instance when passing on
    // data that already carries a time.
    DDS_ReturnCode_t dispose_w_timestamp(const char *key, const DDS_InstanceHandle_t &handle,
                                         const DDS_Time_t &source_timestamp);
    DDS_ReturnCode_t dispose_w_params(const char *key, DDS_WriteParameters_t &params);

    // Fills key (which must hold the instance's key) with the key of the instance.
    DDS_ReturnCode_t get_key_value(char *key, const DDS_InstanceHandle_t &handle);
    // Looks up without registering: a key this writer does not know gives the nil handle and
    // leaves the writer's instances as they were.
    DDS_InstanceHandle_t lookup_instance(const char *key);
    static DDSKeyedStringDataWriter *narrow(DDSDataWriter *writer);
};

// Adds to the template the two key operations that work on a bare string. Their names would hide
// the template's versions, so the using declarations bring those back.
class DDSKeyedStringDataReader
    : public DDSTypedDataReader<DDS_KeyedString, DDS_KeyedStringSeq, DDSKeyedStringSeqOps> {
public:
    using DDSTypedDataReader<DDS_KeyedString, DDS_KeyedStringSeq, DDSKeyedStringSeqOps>::DDSTypedDataReader;
    using DDSTypedDataReader<DDS_KeyedString, DDS_KeyedStringSeq, DDSKeyedStringSeqOps>::get_key_value;
    using DDSTypedDataReader<DDS_KeyedString, DDS_KeyedStringSeq, DDSKeyedStringSeqOps>::lookup_instance;
    // No buffer size is passed, so the call cannot check it: key must have room for the instance's
    // whole key and its terminating null. A key of 5 characters needs 6 bytes.
    DDS_ReturnCode_t get_key_value(char *key, const DDS_InstanceHandle_t &handle);
    // The reverse of get_key_value: from a key to the handle that read_instance and take_instance
    // expect.
    DDS_InstanceHandle_t lookup_instance(const char *key);
    static DDSKeyedStringDataReader *narrow(DDSDataReader *reader);
};

// ---- "DDS::KeyedOctets" ----

class DDSKeyedOctetsDataWriter : public DDSTypedDataWriter<DDS_KeyedOctets> {
public:
    using DDSTypedDataWriter<DDS_KeyedOctets>::DDSTypedDataWriter;
    using DDSTypedDataWriter<DDS_KeyedOctets>::register_instance;
    using DDSTypedDataWriter<DDS_KeyedOctets>::unregister_instance;
    using DDSTypedDataWriter<DDS_KeyedOctets>::write;
    using DDSTypedDataWriter<DDS_KeyedOctets>::dispose;
    using DDSTypedDataWriter<DDS_KeyedOctets>::get_key_value;
    using DDSTypedDataWriter<DDS_KeyedOctets>::lookup_instance;
    using DDSTypedDataWriter<DDS_KeyedOctets>::register_instance_w_timestamp;
    using DDSTypedDataWriter<DDS_KeyedOctets>::register_instance_w_params;
    using DDSTypedDataWriter<DDS_KeyedOctets>::unregister_instance_w_timestamp;
    using DDSTypedDataWriter<DDS_KeyedOctets>::unregister_instance_w_params;
    using DDSTypedDataWriter<DDS_KeyedOctets>::write_w_timestamp;
    using DDSTypedDataWriter<DDS_KeyedOctets>::write_w_params;
    using DDSTypedDataWriter<DDS_KeyedOctets>::dispose_w_timestamp;
    using DDSTypedDataWriter<DDS_KeyedOctets>::dispose_w_params;
    // The key of this type is a string too; just the value consists of octets. The key forms
    // therefore have the same parameters as those of the keyed string writer.
    DDS_InstanceHandle_t register_instance(const char *key);
    DDS_ReturnCode_t unregister_instance(const char *key, const DDS_InstanceHandle_t &handle);
    // The length belongs to the octets alone; the key has none and ends at its terminating null.
    // Octets may contain zeros, which is why they need a count.
    DDS_ReturnCode_t write(const char *key, const DDS_Octet *octets, DDS_Long length,
                           const DDS_InstanceHandle_t &handle);
    // The overload is chosen by the second argument: an octet pointer must be followed by a
    // length, a sequence must not.
    DDS_ReturnCode_t write(const char *key, const DDS_OctetSeq &octets, const DDS_InstanceHandle_t &handle);
    // The length stays directly behind the octets it counts, ahead of the handle and the
    // timestamp.
    DDS_ReturnCode_t write_w_timestamp(const char *key, const DDS_Octet *octets, DDS_Long length,
                                       const DDS_InstanceHandle_t &handle,
                                       const DDS_Time_t &source_timestamp);
    DDS_ReturnCode_t write_w_timestamp(const char *key, const DDS_OctetSeq &octets,
                                       const DDS_InstanceHandle_t &handle,
                                       const DDS_Time_t &source_timestamp);
    // Four arguments with a length between octets and params; the sequence form below has three.
    DDS_ReturnCode_t write_w_params(const char *key, const DDS_Octet *octets, DDS_Long length,
                                    DDS_WriteParameters_t &params);
    DDS_ReturnCode_t write_w_params(const char *key, const DDS_OctetSeq &octets,
                                    DDS_WriteParameters_t &params);
    // Takes the key without octets, so an instance can be disposed of by a caller that no longer
    // has its last value.
    DDS_ReturnCode_t dispose(const char *key, const DDS_InstanceHandle_t &handle);
    DDS_InstanceHandle_t register_instance_w_timestamp(const char *key, const DDS_Time_t &source_timestamp);
    // The handle of the instance comes back as the result, ready for later write, dispose and
    // unregister calls on the same key.
    DDS_InstanceHandle_t register_instance_w_params(const char *key, DDS_WriteParameters_t &params);
    DDS_ReturnCode_t unregister_instance_w_timestamp(const char *key, const DDS_InstanceHandle_t &handle,
                                                     const DDS_Time_t &source_timestamp);
    DDS_ReturnCode_t unregister_instance_w_params(const char *key, DDS_WriteParameters_t &params);
    DDS_ReturnCode_t dispose_w_timestamp(const char *key, const DDS_InstanceHandle_t &handle,
                                         const DDS_Time_t &source_timestamp);
    DDS_ReturnCode_t dispose_w_params(const char *key, DDS_WriteParameters_t &params);

    // Writes the key as a string into the caller's buffer, which has to be large enough beforehand
    // because no size goes with it.
    DDS_ReturnCode_t get_key_value(char *key, const DDS_InstanceHandle_t &handle);
    DDS_InstanceHandle_t lookup_instance(const char *key);
    static DDSKeyedOctetsDataWriter *narrow(DDSDataWriter *writer);
};

// The same arrangement as the keyed string reader: samples come through the template as
// DDS_KeyedOctets records, while the added key operations use a plain string.
class DDSKeyedOctetsDataReader
    : public DDSTypedDataReader<DDS_KeyedOctets, DDS_KeyedOctetsSeq, DDSKeyedOctetsSeqOps> {
public:
    using DDSTypedDataReader<DDS_KeyedOctets, DDS_KeyedOctetsSeq, DDSKeyedOctetsSeqOps>::DDSTypedDataReader;
    using DDSTypedDataReader<DDS_KeyedOctets, DDS_KeyedOctetsSeq, DDSKeyedOctetsSeqOps>::get_key_value;
    using DDSTypedDataReader<DDS_KeyedOctets, DDS_KeyedOctetsSeq, DDSKeyedOctetsSeqOps>::lookup_instance;
    // Gives back just the key of the instance; its octets are obtained by reading samples.
    DDS_ReturnCode_t get_key_value(char *key, const DDS_InstanceHandle_t &handle);
    DDS_InstanceHandle_t lookup_instance(const char *key);
    static DDSKeyedOctetsDataReader *narrow(DDSDataReader *reader);
};

// ---- the built-in topics: readers only; their writers are never used ----

class DDSParticipantBuiltinTopicDataDataReader
    : public DDSTypedDataReader<DDS_ParticipantBuiltinTopicData, DDS_ParticipantBuiltinTopicDataSeq,
                                DDSParticipantBuiltinTopicDataSeqOps> {
public:
    using DDSTypedDataReader::DDSTypedDataReader;
    // Takes the untyped reader of the participant topic; readers of the other built-in topics have
    // narrow functions in their own classes.
    static DDSParticipantBuiltinTopicDataDataReader *narrow(DDSDataReader *reader);
};
// A separate class for each topic fixes the record type at compile time, so publication records
// cannot be read into a sequence of another topic's records.
class DDSPublicationBuiltinTopicDataDataReader
    : public DDSTypedDataReader<DDS_PublicationBuiltinTopicData, DDS_PublicationBuiltinTopicDataSeq,
                                DDSPublicationBuiltinTopicDataSeqOps> {
public:
    using DDSTypedDataReader::DDSTypedDataReader;
    static DDSPublicationBuiltinTopicDataDataReader *narrow(DDSDataReader *reader);
};
// Differs from the publication reader in its record, sequence and helper types, which must be
// changed together as one set.
class DDSSubscriptionBuiltinTopicDataDataReader
    : public DDSTypedDataReader<DDS_SubscriptionBuiltinTopicData, DDS_SubscriptionBuiltinTopicDataSeq,
                                DDSSubscriptionBuiltinTopicDataSeqOps> {
public:
    using DDSTypedDataReader::DDSTypedDataReader;
    static DDSSubscriptionBuiltinTopicDataDataReader *narrow(DDSDataReader *reader);
};
// Like the other topic readers it inherits the template's constructors, so it is built round an
// untyped reader in the same way.
class DDSTopicBuiltinTopicDataDataReader
    : public DDSTypedDataReader<DDS_TopicBuiltinTopicData, DDS_TopicBuiltinTopicDataSeq,
                                DDSTopicBuiltinTopicDataSeqOps> {
public:
    using DDSTypedDataReader::DDSTypedDataReader;
    static DDSTopicBuiltinTopicDataDataReader *narrow(DDSDataReader *reader);
};

// The four built-in topic types share it: a sample is whichever of their records the caller
// passes, handed to the untyped writer as it is.
class DDSDummyDataWriter : public DDSDataWriter {
public:
    // Keeps the untyped writer in the base class. No record type is fixed here, which is what lets
    // one class serve several topics.
    explicit DDSDummyDataWriter(DDSDataWriter *untyped_writer) : DDSDataWriter(untyped_writer) {}

    // The const void * accepts a pointer to an object of whatever type, so the compiler cannot
    // tell a wrong record from the right one. The caller must pass the record type of the topic
    // this writer belongs to.
    virtual DDS_InstanceHandle_t register_instance(const void *instance);
    virtual DDS_InstanceHandle_t register_instance_w_timestamp(const void *instance,
                                                               const DDS_Time_t &source_timestamp);
    virtual DDS_InstanceHandle_t register_instance_w_params(const void *instance,
                                                            DDS_WriteParameters_t &params);
    // The instance pointer and the handle must refer to the same instance.
    virtual DDS_ReturnCode_t unregister_instance(const void *instance, const DDS_InstanceHandle_t &handle);
    virtual DDS_ReturnCode_t unregister_instance_w_timestamp(const void *instance,
                                                             const DDS_InstanceHandle_t &handle,
                                                             const DDS_Time_t &source_timestamp);
    virtual DDS_ReturnCode_t unregister_instance_w_params(const void *instance,
                                                          DDS_WriteParameters_t &params);
    // Needs no extra pointer step as the string writer does: the address of the record already is
    // the address of the sample.
    virtual DDS_ReturnCode_t write(const void *sample, const DDS_InstanceHandle_t &handle);
    virtual DDS_ReturnCode_t write_w_timestamp(const void *sample, const DDS_InstanceHandle_t &handle,
                                               const DDS_Time_t &source_timestamp);
    virtual DDS_ReturnCode_t write_w_params(const void *sample, DDS_WriteParameters_t &params);
    virtual DDS_ReturnCode_t dispose(const void *instance, const DDS_InstanceHandle_t &handle);
    virtual DDS_ReturnCode_t dispose_w_timestamp(const void *instance, const DDS_InstanceHandle_t &handle,
                                                 const DDS_Time_t &source_timestamp);
    virtual DDS_ReturnCode_t dispose_w_params(const void *instance, DDS_WriteParameters_t &params);
    // The pointer is not const, unlike those of the other calls, because the key fields of the
    // record it points to are filled in.
    virtual DDS_ReturnCode_t get_key_value(void *key_holder, const DDS_InstanceHandle_t &handle);
    // Reads the key from the record passed, so its key fields must be set beforehand.
    virtual DDS_InstanceHandle_t lookup_instance(const void *key_holder);
};

// ---- type supports: one process-wide object per type, kept for the life of the process ----

#define DDS_BUILTIN_TYPE_SUPPORT(Name, Reader, Writer)                                                       \
    class Name : public DDSTypeSupportOf<Reader, Writer> {                                                   \
    public:                                                                                                  \
        static DDS_ReturnCode_t register_type(DDSDomainParticipant *participant, const char *type_name);     \
        static DDS_ReturnCode_t unregister_type(DDSDomainParticipant *participant, const char *type_name);   \
        static DDS_ReturnCode_t register_typeI(DDS_DomainParticipant *c_participant, const char *type_name); \
        static const char *get_type_name();                                                                  \
        static Name *get_instanceI();                                                                        \
    }

// Each use defines a complete class; the macro ends without a semicolon, so the one here closes
// the definition. The reader comes before the writer, as DDSTypeSupportOf takes them in that
// order. register_typeI serves callers that have just the C participant, register_type those with
// the C++ one.
DDS_BUILTIN_TYPE_SUPPORT(DDSStringTypeSupport, DDSStringDataReader, DDSStringDataWriter);
DDS_BUILTIN_TYPE_SUPPORT(DDSOctetsTypeSupport, DDSOctetsDataReader, DDSOctetsDataWriter);
// The keyed types follow the same form; their key operations sit in the reader and writer classes,
// so the type support needs nothing more.
DDS_BUILTIN_TYPE_SUPPORT(DDSKeyedStringTypeSupport, DDSKeyedStringDataReader, DDSKeyedStringDataWriter);
DDS_BUILTIN_TYPE_SUPPORT(DDSKeyedOctetsTypeSupport, DDSKeyedOctetsDataReader, DDSKeyedOctetsDataWriter);
// From here on the writer argument is the shared DDSDummyDataWriter, since the template needs a
// writer class even for topics that are just read.
DDS_BUILTIN_TYPE_SUPPORT(DDSParticipantBuiltinTopicDataTypeSupport, DDSParticipantBuiltinTopicDataDataReader,
                         DDSDummyDataWriter);
DDS_BUILTIN_TYPE_SUPPORT(DDSPublicationBuiltinTopicDataTypeSupport, DDSPublicationBuiltinTopicDataDataReader,
                         DDSDummyDataWriter);
DDS_BUILTIN_TYPE_SUPPORT(DDSSubscriptionBuiltinTopicDataTypeSupport,
                         DDSSubscriptionBuiltinTopicDataDataReader, DDSDummyDataWriter);
// Has its own class although the writer is shared, so the type name and the single instance stay
// separate for each topic type.
DDS_BUILTIN_TYPE_SUPPORT(DDSTopicBuiltinTopicDataTypeSupport, DDSTopicBuiltinTopicDataDataReader,
                         DDSDummyDataWriter);
