#pragma once
// QoS records and sequences as C++ values.
//
// Each class here is the C record of the C API (dds_c/) with a constructor, a destructor, a deep
// copy and a deep assignment added, so that C++ code can keep one on the stack and pass it to
// any call that takes the C record (a DDS::TopicQos is a DDS_TopicQos). The classes keep no
// state of their own and add no members: a pointer to one is a pointer to the C record.
//
// A constructed record is empty and owned: sequences have length and maximum 0, QoS records hold
// the C initializer's values (fill them with a get operation or a profile lookup before use).
// The destructor frees what the record owns; a sequence that still holds a loan is left to its
// lender. Copies and assignments never share buffers. Running out of memory while copying is
// not reported by constructors and assignments (the copy is then partial); the StringSeq
// setters report it as false.

#include "dds_c/dds_basic.h"
#include "dds_c/dds_channel_settings.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/dds_flow_controller.h"
#include "dds_c/dds_locator.h"
#include "dds_c/dds_participant_qos.h"
#include "dds_c/dds_property.h"
#include "dds_c/dds_publisher.h"
#include "dds_c/dds_reader_qos.h"
#include "dds_c/dds_sample_info_seq.h"
#include "dds_c/dds_sequence.h"
#include "dds_c/dds_string_seq.h"
#include "dds_c/dds_subscriber.h"
#include "dds_c/dds_topic.h"
#include "dds_c/dds_topic_qos.h"
#include "dds_c/dds_transport_qos.h"
#include "dds_c/dds_writer_qos.h"

namespace DDS {

// A sequence family's record with value semantics; SetMaximum, Copy and Reference are the
// family's C operations.
template <class Seq, class T, DDS_Boolean (*SetMaximum)(Seq *, DDS_Long), Seq *(*Copy)(Seq *, const Seq *),
          T *(*Reference)(Seq *, DDS_Long)>
class SequenceValue : public Seq {
public:
    // Empty and owned, then room for maximum elements (not reported when memory runs out).
    explicit SequenceValue(DDS_Long maximum = 0) : Seq() {
        Seq *self = this;
        self->owned = DDS_BOOLEAN_TRUE;
        self->maximum = 0;
        self->length = 0;
        self->init_magic = DDS_SEQUENCE_MAGIC_NUMBER;
        self->element_pointers_flag = DDS_BOOLEAN_TRUE;
        if (maximum != 0) {
            SetMaximum(self, maximum);
        }
    }
    // Deep copies of a C record or of another value (a loaned source is copied into owned memory).
    SequenceValue(const Seq &other) : SequenceValue() { Copy(this, &other); }
    SequenceValue(const SequenceValue &other) : SequenceValue() { Copy(this, &other); }
    SequenceValue &operator=(const Seq &other) {
        if (&other != static_cast<Seq *>(this)) {
            Copy(this, &other);
        }
        return *this;
    }
    SequenceValue &operator=(const SequenceValue &other) { return *this = static_cast<const Seq &>(other); }
    // Frees the owned buffer (and, for strings, the owned strings). A buffer still on loan
    // belongs to its lender: return the loan first.
    ~SequenceValue() {
        if (this->owned) {
            SetMaximum(this, 0);
        }
    }

    // Element i, which must be below the length.
    T &operator[](DDS_Long i) { return *Reference(this, i); }
    const T &operator[](DDS_Long i) const { return *Reference(const_cast<SequenceValue *>(this), i); }
};

using OctetSeq = SequenceValue<DDS_OctetSeq, DDS_Octet, &DDS_OctetSeq_set_maximum, &DDS_OctetSeq_copy,
                               &DDS_OctetSeq_get_reference>;
using LongSeq = SequenceValue<DDS_LongSeq, DDS_Long, &DDS_LongSeq_set_maximum, &DDS_LongSeq_copy,
                              &DDS_LongSeq_get_reference>;
using PropertySeq = SequenceValue<DDS_PropertySeq, DDS_Property_t, &DDS_PropertySeq_set_maximum,
                                  &DDS_PropertySeq_copy, &DDS_PropertySeq_get_reference>;
using TransportUnicastSettingsSeq =
    SequenceValue<DDS_TransportUnicastSettingsSeq, DDS_TransportUnicastSettings_t,
                  &DDS_TransportUnicastSettingsSeq_set_maximum, &DDS_TransportUnicastSettingsSeq_copy,
                  &DDS_TransportUnicastSettingsSeq_get_reference>;
using TransportMulticastSettingsSeq =
    SequenceValue<DDS_TransportMulticastSettingsSeq, DDS_TransportMulticastSettings_t,
                  &DDS_TransportMulticastSettingsSeq_set_maximum, &DDS_TransportMulticastSettingsSeq_copy,
                  &DDS_TransportMulticastSettingsSeq_get_reference>;
using TransportEncapsulationSettingsSeq =
    SequenceValue<DDS_TransportEncapsulationSettingsSeq, DDS_TransportEncapsulationSettings_t,
                  &DDS_TransportEncapsulationSettingsSeq_set_maximum,
                  &DDS_TransportEncapsulationSettingsSeq_copy,
                  &DDS_TransportEncapsulationSettingsSeq_get_reference>;
using ChannelSettingsSeq =
    SequenceValue<DDS_ChannelSettingsSeq, DDS_ChannelSettings_t, &DDS_ChannelSettingsSeq_set_maximum,
                  &DDS_ChannelSettingsSeq_copy, &DDS_ChannelSettingsSeq_get_reference>;
// Copying one that is on loan from a reader copies the sample infos, not the loan.
using SampleInfoSeq = SequenceValue<DDS_SampleInfoSeq, DDS_SampleInfo, &DDS_SampleInfoSeq_set_maximum,
                                    &DDS_SampleInfoSeq_copy, &DDS_SampleInfoSeq_get_reference>;

using StringSeqBase = SequenceValue<DDS_StringSeq, char *, &DDS_StringSeq_set_maximum, &DDS_StringSeq_copy,
                                    &DDS_StringSeq_get_reference>;

// Elements are DDS strings (DDS_String_dup) that the sequence owns and frees; a null element is
// no string.
class StringSeq : public StringSeqBase {
public:
    using StringSeqBase::StringSeqBase;
    using StringSeqBase::operator=;

    // Each false when the sequence does not own its buffer, memory runs out, or the length is
    // negative or above the maximum.
    bool set_maximum(DDS_Long maximum);
    bool set_length(DDS_Long length);
    bool ensure_length(DDS_Long length, DDS_Long maximum);
    // Stores string itself in element i (no copy: the sequence frees it later, so it must come
    // from DDS_String_dup or DDS_String_alloc); the address of the element, or null when i is
    // not below the length (nothing stored then).
    char **set_element(DDS_Long i, char *string);
};

// A QoS record with value semantics over its C initializer, deep copy and finalizer.
template <class Qos, DDS_ReturnCode_t (*Initialize)(Qos *), DDS_ReturnCode_t (*Copy)(Qos *, const Qos *),
          DDS_ReturnCode_t (*Finalize)(Qos *)>
class QosValue : public Qos {
public:
    QosValue() : Qos() { Initialize(this); }
    QosValue(const Qos &other) : QosValue() { Copy(this, &other); }
    QosValue(const QosValue &other) : QosValue() { Copy(this, &other); }
    QosValue &operator=(const Qos &other) {
        if (&other != static_cast<Qos *>(this)) {
            Copy(this, &other);
        }
        return *this;
    }
    QosValue &operator=(const QosValue &other) { return *this = static_cast<const Qos &>(other); }
    ~QosValue() { Finalize(this); }
};

using DomainParticipantQos = QosValue<DDS_DomainParticipantQos, &DDS_DomainParticipantQos_initialize,
                                      &DDS_DomainParticipantQos_copy, &DDS_DomainParticipantQos_finalize>;
using DataWriterQos = QosValue<DDS_DataWriterQos, &DDS_DataWriterQos_initialize, &DDS_DataWriterQos_copy,
                               &DDS_DataWriterQos_finalize>;
using DataReaderQos = QosValue<DDS_DataReaderQos, &DDS_DataReaderQos_initialize, &DDS_DataReaderQos_copy,
                               &DDS_DataReaderQos_finalize>;
using PublisherQos = QosValue<DDS_PublisherQos, &DDS_PublisherQos_initialize, &DDS_PublisherQos_copy,
                              &DDS_PublisherQos_finalize>;
using SubscriberQos = QosValue<DDS_SubscriberQos, &DDS_SubscriberQos_initialize, &DDS_SubscriberQos_copy,
                               &DDS_SubscriberQos_finalize>;
using TopicQos = QosValue<DDS_TopicQos, &DDS_TopicQos_initialize, &DDS_TopicQos_copy, &DDS_TopicQos_finalize>;
using DomainParticipantFactoryQos =
    QosValue<DDS_DomainParticipantFactoryQos, &DDS_DomainParticipantFactoryQos_initialize,
             &DDS_DomainParticipantFactoryQos_copy, &DDS_DomainParticipantFactoryQos_finalize>;

// The profile policy of the factory QoS: three string sequences, no flag set.
class ProfileQosPolicy : public DDS_ProfileQosPolicy {
public:
    ProfileQosPolicy();
    ProfileQosPolicy(const DDS_ProfileQosPolicy &other);
    ProfileQosPolicy(const ProfileQosPolicy &other);
    ProfileQosPolicy &operator=(const DDS_ProfileQosPolicy &other);
    ProfileQosPolicy &operator=(const ProfileQosPolicy &other);
    ~ProfileQosPolicy();
};

}  // namespace DDS
