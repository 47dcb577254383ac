#pragma once
// The end-element handlers of the DDS standard's QoS policy elements. Each writes the policy of
// the same name in the record of the enclosing *_qos element (qosKind) and leaves every field
// whose element does not appear as it was (inherited or default). Elements a policy does not use,
// composite ones such as <max_blocking_time> or <value> holders included, end without effect.
//
// Durations: a policy with one duration sends every <sec> and <nanosec> inside it to that
// duration, whatever element encloses them; <destination_order> and <reader_data_lifecycle> look
// at the code of the enclosing element and refuse a part that names none of their durations
// ("field does not exist in qos policy"). A bad value is logged under the handler's name and
// raises the context's error flag, which fails the document.

#include "dds_xml/qos/xml_qos.h"

void DDS_XMLQos_onEndDurabilityElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                       DDS_XMLContext *context);
void DDS_XMLQos_onEndDurabilityServiceElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                              DDS_XMLContext *context);
void DDS_XMLQos_onEndDeadlineElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                     DDS_XMLContext *context);
void DDS_XMLQos_onEndLatencyBudgetElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                          DDS_XMLContext *context);
void DDS_XMLQos_onEndLivelinessElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                       DDS_XMLContext *context);
void DDS_XMLQos_onEndReliabilityElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                        DDS_XMLContext *context);
void DDS_XMLQos_onEndDestinationOrderElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                             DDS_XMLContext *context);
void DDS_XMLQos_onEndHistoryElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                    DDS_XMLContext *context);
void DDS_XMLQos_onEndResourceLimitsElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                           DDS_XMLContext *context);
void DDS_XMLQos_onEndTransportPriorityElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                              DDS_XMLContext *context);
void DDS_XMLQos_onEndLifespanElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                     DDS_XMLContext *context);
void DDS_XMLQos_onEndUserDataElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                     DDS_XMLContext *context);
void DDS_XMLQos_onEndOwnershipElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                      DDS_XMLContext *context);
void DDS_XMLQos_onEndOwnershipStrengthElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                              DDS_XMLContext *context);
void DDS_XMLQos_onEndWriterDataLifecycleElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                                DDS_XMLContext *context);
void DDS_XMLQos_onEndTimeBasedFilterElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                            DDS_XMLContext *context);
void DDS_XMLQos_onEndReaderDataLifecycleElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                                DDS_XMLContext *context);

// The standard policies of participants, topics, publishers and subscribers only.
void DDS_XMLQos_onEndEntityFactoryElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                          DDS_XMLContext *context);
void DDS_XMLQos_onEndPresentationElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                         DDS_XMLContext *context);
// Names come only as <element> children of <name>; text in <name> itself is refused.
void DDS_XMLQos_onEndPartitionElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                      DDS_XMLContext *context);
void DDS_XMLQos_onEndTopicDataElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                      DDS_XMLContext *context);
void DDS_XMLQos_onEndGroupDataElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                      DDS_XMLContext *context);
