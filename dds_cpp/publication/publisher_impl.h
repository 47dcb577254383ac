/*
 * Binds the shared group template to the publisher's types and adds the operations that concern
 * data writers. A kind structure supplies the types, a specialized accessor supplies the C
 * publisher, and the wrapper class derives from the template instantiated with that kind. Calls
 * from the application arrive through the public interface and end either in the shared group code
 * or in the C publisher, both working on the single handle c_publisher_. The declarations depend
 * on their order: kind, accessor, extern template, then class.
 */
#pragma once
// The publisher wrapper, constructed in the user-object area of its C publisher. What it shares
// with the subscriber wrapper is in DDSGroup_impl.

#include "dds_c/dds_publisher.h"
#include "dds_cpp/dds_participant.h"
#include "dds_cpp/dds_publication.h"
#include "dds_cpp/dds_sequences.h"
#include "dds_cpp/publication/group_impl.h"

// The kind below names this class as Impl while the class itself derives from a template that
// needs the complete kind. The forward declaration breaks that circle.
class DDSPublisher_impl;

// A compile-time table with no data, from which DDSGroup_impl takes its types. It must be complete
// before the wrapper class, because naming the template as a base class instantiates it and reads
// these aliases.
struct DDSPublisherKind {
    using Interface = DDSPublisher;
    using Impl = DDSPublisher_impl;
    using CGroup = DDS_Publisher;
    using Qos = DDS_PublisherQos;
    using Listener = DDSPublisherListener;
    using Endpoint = DDSDataWriter;
    using CEndpoint = DDS_DataWriter;
    using EndpointQos = DDS_DataWriterQos;
    using EndpointListener = DDSDataWriterListener;
    using EndpointSeq = DDSDataWriterSeq;
    using Topic = DDSTopic;
};

// The shared code has no common name for the C handle, so each kind supplies this accessor. It
// must be declared before the extern template below, since a member cannot be specialized after
// its class is instantiated. It is inline because several source files may include this header.
template <>
inline DDS_Publisher *DDSGroup_impl<DDSPublisherKind>::c_groupI() const {
    return c_publisher_;
}
// Keeps each including source file from instantiating the group's member functions again; they are
// taken from the one explicit instantiation in group_impl.cpp.
extern template class DDSGroup_impl<DDSPublisherKind>;

class DDSPublisher_impl : public DDSGroup_impl<DDSPublisherKind> {
public:
    explicit DDSPublisher_impl(DDS_Publisher *c_publisher);

    // Returns a writer that is not yet enabled, with need_enable telling the caller whether
    // enabling is wanted, so the caller can finish its own setup first.
    virtual DDSDataWriter *create_datawriter_disabled(DDS_Boolean &need_enable, DDSTopic *topic,
                                                      const DDS_DataWriterQos &qos,
                                                      DDSDataWriterListener *listener, DDS_StatusMask mask);
    virtual DDSDataWriter *create_datawriter_disabled_with_profile(DDS_Boolean &need_enable, DDSTopic *topic,
                                                                   const char *library_name,
                                                                   const char *profile_name,
                                                                   DDSDataWriterListener *listener,
                                                                   DDS_StatusMask mask);
    // method_name and word serve only the log, so that a failure is reported under the operation
    // the application called.
    virtual DDSDataWriter *create_datawriter_for_topic_nameI(const char *method_name, const char *word,
                                                             const char *topic_name, const char *type_name,
                                                             const DDS_DataWriterQos &qos,
                                                             DDSDataWriterListener *listener,
                                                             DDS_StatusMask mask);
    // The order is fixed: the writer goes first, because a topic still used by a writer cannot be
    // deleted.
    virtual DDS_ReturnCode_t delete_datawriter_and_topicI(const char *method_name, const char *word,
                                                          DDSDataWriter *writer);

    DDS_ReturnCode_t get_default_datawriter_qos(DDS_DataWriterQos &qos) override;
    DDS_ReturnCode_t get_default_datawriter_qos_w_topic_name(DDS_DataWriterQos &qos,
                                                             const char *topic_name) override;
    DDS_ReturnCode_t set_default_datawriter_qos(const DDS_DataWriterQos &qos) override;
    DDS_ReturnCode_t set_default_datawriter_qos_with_profile(const char *library_name,
                                                             const char *profile_name) override;
    DDSDataWriter *create_datawriter(DDSTopic *topic, const DDS_DataWriterQos &qos,
                                     DDSDataWriterListener *listener, DDS_StatusMask mask) override;
    DDSDataWriter *create_datawriter_with_profile(DDSTopic *topic, const char *library_name,
                                                  const char *profile_name, DDSDataWriterListener *listener,
                                                  DDS_StatusMask mask) override;
    DDS_ReturnCode_t delete_datawriter(DDSDataWriter *writer) override;
    DDSDataWriter *lookup_datawriter(const char *topic_name) override;
    DDS_ReturnCode_t get_all_datawriters(DDSDataWriterSeq &writers) override;
    DDS_ReturnCode_t suspend_publications() override;
    DDS_ReturnCode_t resume_publications() override;
    DDS_ReturnCode_t begin_coherent_changes() override;
    DDS_ReturnCode_t end_coherent_changes() override;
    DDS_ReturnCode_t wait_for_acknowledgments(const DDS_Duration_t &max_wait) override;
    DDS_ReturnCode_t wait_for_asynchronous_publishing(const DDS_Duration_t &max_wait) override;

    // Lends the handle without giving up ownership. The wrapper lies inside the C publisher's
    // user-object area, so neither may be used after that publisher is deleted.
    DDS_Publisher *get_c_publisherI() const { return c_publisher_; }
};
