// The four sequences of member descriptions that the type code factory's creators take. Only
// initialize, get_length and get_reference exist for them; they share the generic sequence
// operations (and their log lines) with every other family.

#include "dds_c/dds_typecode.h"
#include "dds_c/types/sequence_impl.h"

// Gives a member sequence type its C functions by wrapping the generic sequence operations. Each
// expansion makes one static family record with the element size and the function names, and its
// three functions pass that record on together with self, cast to DDS_Sequence. The cast holds
// only while Seq has the layout of DDS_Sequence. The names are matched by position, so a null must
// stay in the slot of each operation that does not exist here.
#define DDS_TYPECODE_MEMBER_SEQUENCE_DEFINE(Seq, T)                                                   \
    static const DDSSequenceFamily Seq##_g_family = {                                                 \
        sizeof(T),                                                                                    \
        true,                                                                                         \
        nullptr,                                                                                      \
        nullptr,                                                                                      \
        nullptr,                                                                                      \
        DDSSequenceNames{#Seq "_initialize", nullptr, nullptr, nullptr, #Seq "_get_length", nullptr,  \
                         nullptr, nullptr, #Seq "_get_reference", nullptr, nullptr, nullptr, nullptr, \
                         nullptr, nullptr, nullptr, nullptr, nullptr}};                               \
    extern "C" DDS_Boolean Seq##_initialize(Seq *self) {                                              \
        return DDSSequence_initialize(&Seq##_g_family, reinterpret_cast<DDS_Sequence *>(self));       \
    }                                                                                                 \
    extern "C" DDS_Long Seq##_get_length(Seq *self) {                                                 \
        return DDSSequence_getLength(&Seq##_g_family, reinterpret_cast<DDS_Sequence *>(self));        \
    }                                                                                                 \
    extern "C" T *Seq##_get_reference(Seq *self, DDS_Long i) {                                        \
        return static_cast<T *>(                                                                      \
            DDSSequence_getReference(&Seq##_g_family, reinterpret_cast<DDS_Sequence *>(self), i));    \
    }

// Defines DDS_StructMemberSeq_initialize, DDS_StructMemberSeq_get_length and
// DDS_StructMemberSeq_get_reference. The two arguments must belong together: T gives both the
// element size in the family and the type of the returned pointer, and the compiler does not check
// it against Seq.
DDS_TYPECODE_MEMBER_SEQUENCE_DEFINE(DDS_StructMemberSeq, DDS_StructMember)
DDS_TYPECODE_MEMBER_SEQUENCE_DEFINE(DDS_UnionMemberSeq, DDS_UnionMember)
DDS_TYPECODE_MEMBER_SEQUENCE_DEFINE(DDS_ValueMemberSeq, DDS_ValueMember)
DDS_TYPECODE_MEMBER_SEQUENCE_DEFINE(DDS_EnumMemberSeq, DDS_EnumMember)
