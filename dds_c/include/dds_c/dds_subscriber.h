#pragma once
/* The subscriber's operations on its data readers. C99 and C++. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_entity_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Deletes a reader the subscriber made. A NULL reader is no error (DDS_RETCODE_OK).
 * DDS_RETCODE_BAD_PARAMETER for a NULL subscriber; DDS_RETCODE_PRECONDITION_NOT_MET for a reader
 * of another subscriber or one the presentation layer still holds (conditions, loans);
 * DDS_RETCODE_ILLEGAL_OPERATION from within the reader's own listener callback or one that
 * forbids it. A refused reader stays as it was. */
DDS_ReturnCode_t DDS_Subscriber_delete_datareader(DDS_Subscriber *self, DDS_DataReader *a_datareader);

#ifdef __cplusplus
}
#endif
