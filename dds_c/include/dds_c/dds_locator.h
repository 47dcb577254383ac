#pragma once
/* Locators as the C API shows them: a transport address (transport class, port, 16-octet
 * address) with the encapsulation ids it announces; locator filters, a set of locators guarded
 * by a filter expression; and the sequence of a writer's channels.
 *
 * This header depends on nothing of the transport policies, so that they can build on it: the
 * channel settings record holds a transport multicast settings sequence, so it is only named
 * here (the channel sequence stores pointers to it) and is completed, with its operations, in
 * dds_c/dds_channel_settings.h.
 *
 * The conversions from and to the presentation layer's locator lists and locator-filter property
 * are internal to the library. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_sequence.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- encapsulation ids ---- */

/* An encapsulation (data representation) identifier as RTPS carries it. */
typedef DDS_UnsignedShort DDS_EncapsulationId_t;

DDS_SEQUENCE_DECLARE(DDS_EncapsulationIdSeq, DDS_EncapsulationId_t);

/* ---- locators ---- */

#define DDS_LOCATOR_ADDRESS_LENGTH_MAX 16

typedef struct DDS_Locator_t {
    DDS_Long kind; /* transport class, as the transports number them */
    DDS_UnsignedLong port;
    DDS_Octet address[DDS_LOCATOR_ADDRESS_LENGTH_MAX]; /* an IPv4 address in the last four */
    DDS_EncapsulationIdSeq encapsulations;
} DDS_Locator_t;

DDS_SEQUENCE_DECLARE(DDS_LocatorSeq, DDS_Locator_t);

/* Initializes encapsulations only; kind, port and address are left as they are (zero in fresh
 * sequence storage). */
void DDS_Locator_t_initialize(DDS_Locator_t *self);
/* Releases the encapsulations; FALSE when they are on loan (or self is NULL). */
DDS_Boolean DDS_Locator_t_finalize(DDS_Locator_t *self);
/* Deep copy into an initialized locator: self, or NULL when an argument is NULL or the
 * encapsulations could not be copied (kind, port and address are copied by then). */
DDS_Locator_t *DDS_Locator_t_copy(DDS_Locator_t *self, const DDS_Locator_t *src);

/* The element callbacks of the buffer pools that keep built-in topic data's locators. */
void DDS_LocatorSeq_initialize_elementsI(DDS_Locator_t *locators, DDS_Long count);
void DDS_LocatorSeq_finalize_elementsI(DDS_Locator_t *locators, DDS_Long count);
/* Grows self to a maximum of n when it has less; the length is not changed. 0, or 1 when
 * growing failed. */
int DDS_LocatorSeq_ensure_maximumI(DDS_LocatorSeq *self, DDS_Long n);

/* ---- locator filters ---- */

typedef struct DDS_LocatorFilter_t {
    DDS_LocatorSeq locators;
    char *filter_expression; /* owned by an owned sequence's element */
} DDS_LocatorFilter_t;

DDS_SEQUENCE_DECLARE(DDS_LocatorFilterSeq, DDS_LocatorFilter_t);

/* An empty owned locator sequence and a NULL expression. */
void DDS_LocatorFilter_t_initialize(DDS_LocatorFilter_t *self);
/* The expression, then the locators: self, or NULL when either could not be copied. A NULL
 * source expression copies as a NULL expression, which makes the result NULL. */
DDS_LocatorFilter_t *DDS_LocatorFilter_t_copy(DDS_LocatorFilter_t *self, const DDS_LocatorFilter_t *src);

/* ---- filter names ---- */

/* The built-in filter class names. Records that hold a filter name (the locator filter policy,
 * the multi-channel policy) may point at these constants instead of an owned copy; such a name
 * is recognized by its pointer and never freed. */
extern const char *const DDS_SQLFILTER_NAME;         /* "DDSSQL" */
extern const char *const DDS_STRINGMATCHFILTER_NAME; /* "DDSSTRINGMATCH" */

/* ---- channels of a multi-channel writer ---- */

/* Completed in dds_c/dds_channel_settings.h. */
typedef struct DDS_ChannelSettings_t DDS_ChannelSettings_t;

/* The family's get returns the element by value: declared here, before the record is complete,
 * and callable only where dds_channel_settings.h has completed it, which C++ compilers may
 * warn about for a C-linkage function. */
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
DDS_SEQUENCE_DECLARE(DDS_ChannelSettingsSeq, DDS_ChannelSettings_t);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

/* The expression first (a NULL source expression frees the destination's), then the multicast
 * settings: self, or NULL when the destination has no expression afterwards (the settings are
 * then not copied) or the settings could not be copied. */
DDS_ChannelSettings_t *DDS_ChannelSettings_t_copy(DDS_ChannelSettings_t *self,
                                                  const DDS_ChannelSettings_t *src);
/* Equal lengths and, index by index, equal multicast settings and equal expressions (compared
 * case-sensitively; two NULL expressions are equal, NULL and text are not). Two NULL sequences
 * are equal; a NULL one equals no other. */
DDS_Boolean DDS_ChannelSettingsSeq_equals(DDS_ChannelSettingsSeq *a, DDS_ChannelSettingsSeq *b);

#ifdef __cplusplus
}
#endif
