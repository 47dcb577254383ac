#pragma once
// Topic descriptions (topics, content-filtered topics, multitopics) and content filters.

#include "dds_c/dds_basic.h"
#include "dds_c/dds_content_filter.h"
#include "dds_c/dds_string_seq.h"
#include "dds_c/dds_topic.h"
#include "dds_c/dds_topic_qos.h"
#include "dds_c/dds_typecode.h"
#include "dds_cpp/dds_entity.h"
#include "dds_cpp/dds_listener.h"

class DDSDomainParticipant;

// A topic is both an entity and a topic description, and the two find different implementation
// parts; so the description's lookup has a name of its own.
class DDSTopicDescription {
public:
    virtual DDSTopicDescription *get_description_implI() = 0;
    virtual const char *get_type_name() = 0;
    virtual const char *get_name() = 0;
    virtual DDSDomainParticipant *get_participant() = 0;
    virtual ~DDSTopicDescription() = default;
};

class DDSTopic : public DDSDomainEntity, public DDSTopicDescription {
public:
    virtual DDS_ReturnCode_t get_inconsistent_topic_status(DDS_InconsistentTopicStatus &status) = 0;
    virtual DDS_ReturnCode_t set_qos(const DDS_TopicQos &qos) = 0;
    virtual DDS_ReturnCode_t set_qos_with_profile(const char *library_name, const char *profile_name) = 0;
    virtual DDS_ReturnCode_t get_qos(DDS_TopicQos &qos) = 0;
    virtual DDS_ReturnCode_t set_listener(DDSTopicListener *listener, DDS_StatusMask mask) = 0;
    virtual DDSTopicListener *get_listener() = 0;
};

class DDSContentFilteredTopic : public DDSTopicDescription {
public:
    virtual const char *get_filter_expression() = 0;
    virtual DDS_ReturnCode_t get_expression_parameters(DDS_StringSeq &parameters) = 0;
    virtual DDS_ReturnCode_t set_expression_parameters(const DDS_StringSeq &parameters) = 0;
    virtual DDS_ReturnCode_t append_to_expression_parameter(int index, const char *value) = 0;
    virtual DDS_ReturnCode_t remove_from_expression_parameter(int index, const char *value) = 0;
    virtual DDSTopic *get_related_topic() = 0;
};

class DDSMultiTopic : public DDSTopicDescription {
public:
    virtual const char *get_subscription_expression() = 0;
    virtual DDS_ReturnCode_t get_expression_parameters(DDS_StringSeq &parameters) = 0;
    virtual DDS_ReturnCode_t set_expression_parameters(const DDS_StringSeq &parameters) = 0;
};

// A filter supplied by the application. Its operations run on whatever thread compiles or
// evaluates the filter, middleware threads included.
class DDSContentFilter {
public:
    virtual ~DDSContentFilter() = default;
    virtual DDS_ReturnCode_t compile(void **new_compile_data, const char *expression,
                                     const DDS_StringSeq &parameters, const DDS_TypeCode *type_code,
                                     const char *type_class_name, void *old_compile_data) = 0;
    virtual DDS_Boolean evaluate(void *compile_data, const void *sample) = 0;
    virtual void finalize(void *compile_data) = 0;
};
