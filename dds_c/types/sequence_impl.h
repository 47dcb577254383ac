#pragma once
// How a sequence family is defined (C++ only, inside the C API's sources).
//
// A family's public header declares it with DDS_SEQUENCE_DECLARE(Seq, T) (dds_c/dds_sequence.h);
// exactly one source file defines it with
//     DDS_SEQUENCE_DEFINE(Seq, T, Element)
// where Element describes the element type:
//     struct Element {
//         static constexpr bool plain;  // true: zero-filled storage, copied by assignment, no finalizer
//         static void initialize(T *e);       // each new element of an owned buffer (not called when plain)
//         static void copy(T *dst, const T *src);  // the element copy (not checked)
//         static void finalize(T *e);         // each element of a released owned buffer (not called when
//         plain)
//     };
// DDSPlainElement<T> is the element of the plain families. The macro defines every operation
// that DDS_SEQUENCE_DECLARE declares, as extern "C" functions whose log lines carry their own
// full names ("DDS_LongSeq_set_maximum").

#include "dds_c/dds_sequence.h"

template <class T>
struct DDSPlainElement {
    static constexpr bool plain = true;
    static void initialize(T *) {}
    static void copy(T *dst, const T *src) { *dst = *src; }
    static void finalize(T *) {}
};

// DDS_SEQUENCE_DEFINE(Seq, T, Element): implemented below by the generic sequence operations.
