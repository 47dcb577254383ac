/*
 * Turns C++ calls on topic descriptions into C calls on a pointer each wrapper holds, and carries
 * C filter calls the other way into C++. A shared base keeps the C description and answers the
 * questions common to all kinds; the concrete wrappers join it to their public interface and route
 * those questions back to it. Static functions create and delete: the C object is made first, and
 * a wrapper is built only if that succeeds. A concrete wrapper reaches DDSTopicDescription by more
 * than one base, so two accessors select which part a caller gets.
 */
#pragma once
// The topic-description wrappers and the C++ face of the built-in SQL filter. Topics and
// content-filtered topics live in the user-object area of their C objects; a multitopic wrapper is
// the one description on the heap.

#include "dds_c/dds_content_filter.h"
#include "dds_c/dds_topic.h"
#include "dds_cpp/dds_participant.h"
#include "dds_cpp/dds_topic.h"

// Holds what the concrete wrappers share. It has no destructor that releases the C description, so
// the lifetime of the C object is managed by the static delete functions.
class DDSTopicDescription_impl : public DDSTopicDescription {
public:
    // The pointer is stored without a test, so callers check for a null C object before
    // constructing a wrapper.
    explicit DDSTopicDescription_impl(DDS_TopicDescription *c_description) : c_description_(c_description) {}
    // Gives the implementation side of a description, whereas get_topic_descriptionI gives the
    // application side. In this base both are the same object; the derived wrappers override both
    // because there they differ.
    DDSTopicDescription *get_description_implI() override { return this; }
    const char *get_type_name() override;
    const char *get_name() override;
    DDSDomainParticipant *get_participant() override;
    // The pointer the application is given for this description.
    virtual DDSTopicDescription *get_topic_descriptionI() { return this; }

    // Lets other wrappers pass this description to C functions. The pointer is borrowed and must
    // not be freed by the caller.
    DDS_TopicDescription *get_c_topic_descriptionI() const { return c_description_; }

protected:
    // Set once by the constructor and not changed by any method here. It must stay valid for as
    // long as the wrapper is used.
    DDS_TopicDescription *c_description_;
    void *reserved_ = nullptr;
};

// The entity part comes first: a topic's wrapper is found from its C entity like every other
// entity's, at the start of the user-object area.
class DDSTopic_impl : public DDSDomainEntity_impl, public DDSTopicDescription_impl, public DDSTopic {
public:
    // Needs a non-null C topic, since the constructor derives the entity and description views
    // from it.
    explicit DDSTopic_impl(DDS_Topic *c_topic);

    DDS_CPP_ENTITY_IMPL_FORWARDS(DDSDomainEntity_impl)
    DDSEntity *get_interfaceI() override { return static_cast<DDSTopic *>(this); }
    // The cast names the path through DDSTopicDescription_impl, because DDSTopic leads to
    // DDSTopicDescription as well.
    DDSTopicDescription *get_description_implI() override {
        return static_cast<DDSTopicDescription_impl *>(this);
    }
    // These getters are inherited by two paths. Overriding them here makes a call through DDSTopic
    // and a call through DDSTopicDescription_impl end in the same code.
    const char *get_type_name() override { return DDSTopicDescription_impl::get_type_name(); }
    const char *get_name() override { return DDSTopicDescription_impl::get_name(); }
    DDSDomainParticipant *get_participant() override { return DDSTopicDescription_impl::get_participant(); }
    // The application's pointer is taken by way of DDSTopic, the counterpart of the choice made in
    // get_description_implI.
    DDSTopicDescription *get_topic_descriptionI() override { return static_cast<DDSTopic *>(this); }
    virtual DDS_Topic *get_c_topicI() { return c_topic_; }

    DDS_ReturnCode_t get_inconsistent_topic_status(DDS_InconsistentTopicStatus &status) override;
    DDS_ReturnCode_t set_qos(const DDS_TopicQos &qos) override;
    DDS_ReturnCode_t set_qos_with_profile(const char *library_name, const char *profile_name) override;
    DDS_ReturnCode_t get_qos(DDS_TopicQos &qos) override;
    DDS_ReturnCode_t set_listener(DDSTopicListener *listener, DDS_StatusMask mask) override;
    DDSTopicListener *get_listener() override;

    // need_enable is an output. A caller that uses this function directly must enable the topic
    // itself when it comes back true.
    static DDSTopic_impl *create_disabledI(DDS_DomainParticipant *c_participant, DDS_Boolean &need_enable,
                                           const char *topic_name, const char *type_name,
                                           const DDS_TopicQos &qos, DDSTopicListener *listener,
                                           DDS_StatusMask mask);
    // Returns null if the topic cannot be created, or if it should be enabled and that fails; in
    // the second case the C topic has been deleted again.
    static DDSTopic_impl *createI(DDS_DomainParticipant *c_participant, const char *topic_name,
                                  const char *type_name, const DDS_TopicQos &qos, DDSTopicListener *listener,
                                  DDS_StatusMask mask);
    // Wraps a topic the C layer found or made by name; null for null.
    static DDSTopic_impl *initializeI(DDS_Topic *c_topic);
    static DDS_ReturnCode_t deleteI(DDS_DomainParticipant *c_participant, DDSTopic_impl *topic);

protected:
    // The same C object as c_description_, kept in its own type so that topic calls need no
    // conversion.
    DDS_Topic *c_topic_;
};

// Unlike a topic this wrapper has no entity part, so it is reached through its C description and
// not through an entity lookup.
class DDSContentFilteredTopic_impl : public DDSTopicDescription_impl, public DDSContentFilteredTopic {
public:
    explicit DDSContentFilteredTopic_impl(DDS_ContentFilteredTopic *c_topic);

    // Selects the implementation part, for the same reason as in DDSTopic_impl: the public
    // interface also leads to DDSTopicDescription.
    DDSTopicDescription *get_description_implI() override {
        return static_cast<DDSTopicDescription_impl *>(this);
    }
    const char *get_type_name() override { return DDSTopicDescription_impl::get_type_name(); }
    const char *get_name() override { return DDSTopicDescription_impl::get_name(); }
    DDSDomainParticipant *get_participant() override { return DDSTopicDescription_impl::get_participant(); }
    DDSTopicDescription *get_topic_descriptionI() override {
        return static_cast<DDSContentFilteredTopic *>(this);
    }

    const char *get_filter_expression() override;
    DDS_ReturnCode_t get_expression_parameters(DDS_StringSeq &parameters) override;
    DDS_ReturnCode_t set_expression_parameters(const DDS_StringSeq &parameters) override;
    DDS_ReturnCode_t append_to_expression_parameter(int index, const char *value) override;
    DDS_ReturnCode_t remove_from_expression_parameter(int index, const char *value) override;
    // The topic whose data is filtered, as its C++ wrapper, or null if none can be found.
    DDSTopic *get_related_topic() override;

    DDS_ContentFilteredTopic *get_c_content_filtered_topicI() const { return c_topic_; }

    // The related topic must be a live wrapper. Null is returned if the C layer refuses or if the
    // C object offers no area for the wrapper.
    static DDSContentFilteredTopic_impl *createI(DDS_DomainParticipant *c_participant, const char *name,
                                                 DDSTopic_impl *related_topic, const char *filter_expression,
                                                 const DDS_StringSeq &expression_parameters);
    static DDSContentFilteredTopic_impl *create_with_filterI(DDS_DomainParticipant *c_participant,
                                                             const char *name, DDSTopic_impl *related_topic,
                                                             const char *filter_expression,
                                                             const DDS_StringSeq &expression_parameters,
                                                             const char *filter_name);
    // Returns the C layer's answer unchanged. On failure the wrapper has not been touched by this
    // function.
    static DDS_ReturnCode_t deleteI(DDS_DomainParticipant *c_participant,
                                    DDSContentFilteredTopic_impl *topic);

protected:
    DDS_ContentFilteredTopic *c_topic_;
};

// Since this wrapper is allocated separately from its C object, deletion has two steps, and both
// belong in deleteI.
class DDSMultiTopic_impl : public DDSTopicDescription_impl, public DDSMultiTopic {
public:
    explicit DDSMultiTopic_impl(DDS_MultiTopic *c_topic);

    DDSTopicDescription *get_description_implI() override {
        return static_cast<DDSTopicDescription_impl *>(this);
    }
    const char *get_type_name() override { return DDSTopicDescription_impl::get_type_name(); }
    const char *get_name() override { return DDSTopicDescription_impl::get_name(); }
    DDSDomainParticipant *get_participant() override { return DDSTopicDescription_impl::get_participant(); }
    DDSTopicDescription *get_topic_descriptionI() override { return static_cast<DDSMultiTopic *>(this); }

    const char *get_subscription_expression() override;
    DDS_ReturnCode_t get_expression_parameters(DDS_StringSeq &parameters) override;
    DDS_ReturnCode_t set_expression_parameters(const DDS_StringSeq &parameters) override;

    // Null means that either the C multitopic or the wrapper could not be made.
    static DDSMultiTopic_impl *createI(DDS_DomainParticipant *c_participant, const char *name,
                                       const char *type_name, const char *subscription_expression,
                                       const DDS_StringSeq &expression_parameters);
    // Deletes the C multitopic, then frees the wrapper whatever the C layer answered.
    static DDS_ReturnCode_t deleteI(DDS_DomainParticipant *c_participant, DDSMultiTopic_impl *topic);

protected:
    // Typed handle for the multitopic calls; the base holds the same address as a description.
    DDS_MultiTopic *c_topic_;
};

// The built-in SQL filter seen as a C++ filter: each operation calls the C filter's function with
// the C record's filter data in front.
class DDSSqlFilter : public virtual DDSContentFilter {
public:
    // Points the object at the shared constant record. Nothing is allocated, so instances are
    // cheap to make.
    DDSSqlFilter();
    // new_compile_data receives the compiled form. That value is what evaluate and finalize expect
    // later as compile_data.
    DDS_ReturnCode_t compile(void **new_compile_data, const char *expression, const DDS_StringSeq &parameters,
                             const DDS_TypeCode *type_code, const char *type_class_name,
                             void *old_compile_data) override;
    DDS_Boolean evaluate(void *compile_data, const void *sample) override;
    // Takes compile data made by compile; evaluate must not be given the same data afterwards.
    void finalize(void *compile_data) override;

private:
    // Refers to a constant with static lifetime, so it is neither owned nor freed, and several
    // objects can share it.
    const DDS_ContentFilter *c_filter_;
};

// The bridge through which the C layer calls a C++ filter; filter_data is the DDSContentFilter.
DDS_ReturnCode_t DDSContentFilter_forward_compileI(void *filter_data, void **new_compile_data,
                                                   const char *expression, const DDS_StringSeq *parameters,
                                                   const DDS_TypeCode *type_code, const char *type_class_name,
                                                   void *old_compile_data);
// An exception from the filter is logged and becomes a false result, so the sample does not pass
// and the caller sees no difference from an ordinary rejection.
DDS_Boolean DDSContentFilter_forward_evaluateI(void *filter_data, void *compile_data, const void *sample);
// With no return value to carry a failure, an exception here is visible only in the log.
void DDSContentFilter_forward_finalizeI(void *filter_data, void *compile_data);
