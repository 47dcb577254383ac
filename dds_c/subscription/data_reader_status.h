#pragma once
// The presentation reader's status records in the API's form; the getters and the listener
// forwarders share them.

#include "dds_c/dds_data_reader.h"

struct PRESDeadlineMissedStatus;
struct PRESIncompatibleQosStatus;
struct PRESLivelinessChangedStatus;
struct PRESMatchedStatus;
struct PRESSampleRejectedStatus;

void DDS_RequestedDeadlineMissedStatus_from_presentationI(DDS_RequestedDeadlineMissedStatus *self,
                                                          const PRESDeadlineMissedStatus *status);
// The policies sequence is resized as needed; FALSE when it cannot be.
DDS_Boolean DDS_RequestedIncompatibleQosStatus_from_presentationI(DDS_RequestedIncompatibleQosStatus *self,
                                                                  const PRESIncompatibleQosStatus *status);
// FALSE (logged, last_reason 0) for a reason the API does not know.
DDS_Boolean DDS_SampleRejectedStatus_from_presentation_status(DDS_SampleRejectedStatus *self,
                                                              const PRESSampleRejectedStatus *status);
void DDS_LivelinessChangedStatus_from_presentationI(DDS_LivelinessChangedStatus *self,
                                                    const PRESLivelinessChangedStatus *status);
void DDS_SubscriptionMatchedStatus_from_presentationI(DDS_SubscriptionMatchedStatus *self,
                                                      const PRESMatchedStatus *status);
