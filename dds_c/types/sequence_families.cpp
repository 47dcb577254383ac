// The sequence families of the basic types and of the entity pointers.

#include "dds_c/dds_string.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/sequence_impl.h"

namespace {

// An owned string element: NULL until copied into, freed with its buffer.
struct DDSStringElement {
    // Makes the generic code run the three functions below for each element instead of copying
    // bytes, which would leave two sequences holding the same string.
    static constexpr bool plain = false;
    static void initialize(char **e) { *e = nullptr; }
    static void copy(char **dst, char *const *src) { DDS_String_replace(dst, *src); }
    static void finalize(char **e) {
        DDS_String_free(*e);
        *e = nullptr;
    }
};

}  // namespace

// Each line creates the family record and its extern "C" functions, so it may appear in only one
// source file.
DDS_SEQUENCE_DEFINE(DDS_OctetSeq, DDS_Octet, DDSPlainElement<DDS_Octet>);
DDS_SEQUENCE_DEFINE(DDS_LongSeq, DDS_Long, DDSPlainElement<DDS_Long>);
DDS_SEQUENCE_DEFINE(DDS_UnsignedLongSeq, DDS_UnsignedLong, DDSPlainElement<DDS_UnsignedLong>);
DDS_SEQUENCE_DEFINE(DDS_StringSeq, char *, DDSStringElement);
// From here the elements are pointers: copying a sequence copies the pointers, and releasing its
// buffer leaves the entities alone.
DDS_SEQUENCE_DEFINE(DDS_PublisherSeq, DDS_Publisher *, DDSPlainElement<DDS_Publisher *>);
DDS_SEQUENCE_DEFINE(DDS_SubscriberSeq, DDS_Subscriber *, DDSPlainElement<DDS_Subscriber *>);
DDS_SEQUENCE_DEFINE(DDS_TopicSeq, DDS_Topic *, DDSPlainElement<DDS_Topic *>);
DDS_SEQUENCE_DEFINE(DDS_DataWriterSeq, DDS_DataWriter *, DDSPlainElement<DDS_DataWriter *>);
DDS_SEQUENCE_DEFINE(DDS_DataReaderSeq, DDS_DataReader *, DDSPlainElement<DDS_DataReader *>);

// Wraps the array in a temporary loan so that the ordinary copy can do the growth and checks.
extern "C" DDS_Boolean DDS_OctetSeq_from_array(DDS_OctetSeq *self, const DDS_Octet *array, DDS_Long length) {
    static const char *const METHOD_NAME = "DDS_OctetSeq_from_array";
    DDS_OctetSeq borrowed = DDS_SEQUENCE_INITIALIZER;
    // The loan only reads through the buffer: the copy below takes the octets from it.
    if (!DDS_OctetSeq_loan_contiguous(&borrowed, const_cast<DDS_Octet *>(array), length, length)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_SEQUENCE, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_SET_FAILURE_s,
                     "loan contiguous array");
        return DDS_BOOLEAN_FALSE;
    }
    // self must own its buffer, which grows to length if it is smaller.
    if (DDS_OctetSeq_copy(self, &borrowed) == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_SEQUENCE, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_SET_FAILURE_s,
                     "copying array sequence");
        return DDS_BOOLEAN_FALSE;
    }
    // A failure is only logged, as self already has its octets.
    if (!DDS_OctetSeq_unloan(&borrowed)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_SEQUENCE, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_SET_FAILURE_s,
                     "unloan contiguous array");
    }
    return DDS_BOOLEAN_TRUE;
}
