#pragma once
// The steps the publication and the subscription plug-ins share, over either sample type
// (DISCBuiltinTopicPublicationData or DISCBuiltinTopicSubscriptionData). Defined and
// instantiated for both in endpoint_data.cpp; only the two topic files use them.

#include <cstdint>

#include "disc/builtin/disc_parameter.h"
#include "wire/cdr/parameter_list.h"
#include "wire/cdr/stream.h"

// The whole writer table of the sample's topic, without the sentinel.
template <class Sample>
int DISCEndpointData_writeParameters(const void *endpointData, const Sample *sample, QAVCdrStream *stream);

// The reader table of the sample's topic, with the must-understand and vendor rules.
// announcedVendorId: the vendor id the whole list announces (DISCEndpointData_deserializeFramed
// finds it); NULL to go by the vendor id read so far.
template <class Sample>
void DISCEndpointData_readParameter(const void *endpointData, int *ok, Sample *sample, QAVCdrStream *stream,
                                    uint16_t parameterId, const uint16_t *announcedVendorId);

// The copy of the sample's topic; 1 on success.
template <class Sample>
int DISCEndpointData_copy(Sample *destination, const Sample *source);

// The maximum size of the sample's topic with the limits of its pools record.
template <class Pools>
uint32_t DISCEndpointData_getMaxSize(uint32_t offset, int includeEncapsulation, const Pools *limits);

// The serialize slot around a member writer: the encapsulation header of the stream's byte
// order when asked, then the list and its sentinel when asked.
int DISCEndpointData_serializeFramed(void *endpointData, const void *sample, QAVCdrStream *stream,
                                     int serializeEncapsulation, int serializeSample,
                                     QAVCdrStreamParameterValueWriter memberWriter);
// The deserialize slot around a list reader: the encapsulation header (0x0002 or 0x0003) when
// asked, then the defaults and the list when asked. The reader gets, as its last argument, the
// address of the vendor id the list announces (a const uint16_t). topicName: the announcement's
// topic, which must then name its endpoint's GUID (refused with a warning naming the topic);
// NULL for a key list, which is taken as it is.
int DISCEndpointData_deserializeFramed(void *endpointData, void *sample, QAVCdrStream *stream,
                                       int deserializeEncapsulation, int deserializeSample,
                                       QAVCdrStreamSampleInitializer initializer,
                                       QAVCdrStreamParameterReader reader, const char *topicName);
