#pragma once
// The end-element handlers of the extension QoS policy elements: the middleware's own protocol,
// resource, transport, discovery and threading settings. Each writes the policy of the record
// that the enclosing *_qos element builds (qosKind) and leaves every field whose element does
// not appear as it was (inherited or default). The value syntax and the way a bad value fails
// the document are those of qos/qos_values.h; a handler logs under its own name.
//
// Sequences given in the document (lists of aliases, peers, unicast, multicast and encapsulation
// settings, properties, channels) replace the inherited sequence as a whole: the start-tag
// dispatch clears sequenceStarted at the element that holds one, and the first end inside it
// that concerns the sequence empties it.

#include "dds_xml/qos/xml_qos.h"

// ---- data writers and data readers ----
void DDS_XMLQos_onEndDataWriterResourceLimitsElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                                     DDS_XMLContext *context);
// <value> of <virtual_guid>, the writer's flags, then the reliable writer settings; a duration of
// the reliable reader settings inside it is refused.
void DDS_XMLQos_onEndDataWriterProtocolElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                               DDS_XMLContext *context);
void DDS_XMLQos_onEndDataReaderProtocolElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                               DDS_XMLContext *context);
void DDS_XMLQos_onEndPublishModeElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                        DDS_XMLContext *context);
void DDS_XMLQos_onEndDataReaderResourceLimitsElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                                     DDS_XMLContext *context);
void DDS_XMLQos_onEndBatchElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                  DDS_XMLContext *context);

// ---- transports, properties and multicast ----
void DDS_XMLQos_onEndTransportSelectionElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                               DDS_XMLContext *context);
// <unicast> of a writer or reader and <default_unicast> of a participant.
void DDS_XMLQos_onEndTransportUnicastElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                             DDS_XMLContext *context);
void DDS_XMLQos_onEndTransportEncapsulationElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                                   DDS_XMLContext *context);
void DDS_XMLQos_onEndPropertyElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                     DDS_XMLContext *context);
void DDS_XMLQos_onEndTransportMulticastElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                               DDS_XMLContext *context);
// <multi_channel>; it also sees the end of <multi_channel> itself.
void DDS_XMLQos_onEndLocatorFilterElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                          DDS_XMLContext *context);

// ---- participants ----
void DDS_XMLQos_onEndParticipantResourceLimitsElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                                      DDS_XMLContext *context);
void DDS_XMLQos_onEndWireProtocolElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                         DDS_XMLContext *context);
// A "|"-separated list of reserved port kinds into *mask; the first unknown piece stops it and
// *mask keeps its value. An empty text is the empty mask.
void DDS_XMLQos_onEndRtpsReservedKindMaskElement(DDS_XMLQos *self, DDS_Long *mask, const char *tagName,
                                                 const char *text, DDS_XMLContext *context);
void DDS_XMLQos_onEndTransportBuiltinElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                             DDS_XMLContext *context);
void DDS_XMLQos_onEndDiscoveryElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                      DDS_XMLContext *context);
void DDS_XMLQos_onEndDiscoveryConfigElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                            DDS_XMLContext *context);
void DDS_XMLQos_onEndEventElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                  DDS_XMLContext *context);
void DDS_XMLQos_onEndReceiverPoolElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                         DDS_XMLContext *context);
void DDS_XMLQos_onEndDatabaseElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                     DDS_XMLContext *context);
void DDS_XMLQos_onEndEntityNameElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                       DDS_XMLContext *context);

// ---- publishers, subscribers and the vendor flag of every protocol policy ----
void DDS_XMLQos_onEndAsynchronousPublisherElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                                  DDS_XMLContext *context);
void DDS_XMLQos_onEndExclusiveAreaElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                          DDS_XMLContext *context);
void DDS_XMLQos_onEndDomainParticipantProtocolElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                                      DDS_XMLContext *context);
void DDS_XMLQos_onEndTopicProtocolElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                          DDS_XMLContext *context);
void DDS_XMLQos_onEndPublisherProtocolElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                              DDS_XMLContext *context);
void DDS_XMLQos_onEndSubscriberProtocolElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                               DDS_XMLContext *context);
