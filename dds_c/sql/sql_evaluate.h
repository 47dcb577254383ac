#pragma once
// The SQL filter evaluator's helpers: operand fetchers, path following, union labels, the
// comparison helpers and the string-match compare. DDS_SqlFilter_evaluate (sql_filter.h) is
// built from them; they are declared here so that tests can reach each one.
//
// Every helper reads only the program block and the sample it is given and keeps its state in
// its arguments: several threads may evaluate one program at once.

#include <cstdint>

#include "dds_c/sql/sql_filter.h"

// ---- path descriptors ----

// A descriptor in the program's path area: the step count n at its start, 4 octets of padding,
// then the n + 1 native steps. Each descriptor starts 8-aligned within the block.
constexpr uint32_t DDS_SQLFILTER_PATH_STEPS_OFFSET = 8;
static_assert(alignof(DDS_SqlFilterPathStep) <= DDS_SQLFILTER_PATH_STEPS_OFFSET,
              "the steps of a descriptor follow its count at their own alignment");

// The steps of the descriptor at descriptor_offset (from the start of the path area) with its
// step count in *step_count, or NULL when the descriptor does not lie whole and aligned inside
// the block or its count is outside 0..31.
const DDS_SqlFilterPathStep *DDS_SqlFilter_get_path_descriptor(const DDS_SqlFilterProgram *program,
                                                               uint32_t descriptor_offset,
                                                               int32_t *step_count);

// The member's address, following steps 0..step_count of a path from the start of the sample;
// NULL when the member is absent in this sample (an element beyond a sequence's length, a union
// member its discriminator does not select, a NULL pointer on the way).
const char *DDS_SqlFilter_follow_steps(const void *sample, const DDS_SqlFilterPathStep *steps,
                                       int32_t step_count);

// DDS_SqlFilter_follow_steps over the descriptor at descriptor_offset of a path area that starts
// at path_base. The descriptor is trusted: DDS_SqlFilter_get_path_descriptor checks one first.
const char *DDS_SqlFilter_follow_path(const void *sample, const char *path_base, uint32_t descriptor_offset);

// The discriminator of kind at address: one-octet kinds as unsigned 8-bit values, short as
// signed and unsigned short as unsigned 16-bit, the four-octet kinds as their 32-bit pattern.
// FALSE (and *value untouched) for a kind that cannot be a discriminator.
DDS_Boolean DDS_SqlFilter_read_discriminator(uint32_t kind, const void *address, int32_t *value);

// The member index of value in a union label table ({count, 0, then count pairs {label, member
// index}} sorted by label as signed 32-bit values), or -1 when no label holds it.
int32_t DDS_SqlFilter_find_union_label(const int32_t *label_table, int32_t value);

// ---- fetching operands ----

// What a fetcher found.
enum DDS_SqlFilterFetchResult : int32_t {
    DDS_SQLFILTER_FETCH_UNREADABLE = -1,  // a class, kind or word this evaluator cannot read
    DDS_SQLFILTER_FETCH_ABSENT = 0,       // the member is not in this sample
    DDS_SQLFILTER_FETCH_PRESENT = 1,
};

// What the fetchers read besides the instruction words.
typedef struct DDS_SqlFilterFetchContext {
    const DDS_SqlFilterProgram *program;  // its pool (class 3) and path area (class 4)
    const char *sample;
    const uint32_t *code_end;  // the end of the code: no operand word is read at or past it
} DDS_SqlFilterFetchContext;

// Each fetcher reads one operand of the given class and kind whose data starts at *ip, moves
// *ip past that data (also when the member is absent) and stores a DDS_SqlFilterFetchResult in
// *present; the value is 0 (NULL) unless the result is PRESENT.
//   signed:    short, long, char (widened by sign)
//   unsigned:  unsigned short, unsigned long, enum, wide char, boolean, octet (widened by zero)
//   double:    float, double
//   string:    string (a member's pointer, or a string of the program's pool)
//   wstring:   wide string (a member's pointer)
int32_t DDS_SqlFilter_fetch_signed(const DDS_SqlFilterFetchContext *context, int32_t operand_class,
                                   uint32_t kind, const uint32_t **ip, int32_t *present);
uint32_t DDS_SqlFilter_fetch_unsigned(const DDS_SqlFilterFetchContext *context, int32_t operand_class,
                                      uint32_t kind, const uint32_t **ip, int32_t *present);
double DDS_SqlFilter_fetch_double(const DDS_SqlFilterFetchContext *context, int32_t operand_class,
                                  uint32_t kind, const uint32_t **ip, int32_t *present);
const char *DDS_SqlFilter_fetch_string(const DDS_SqlFilterFetchContext *context, int32_t operand_class,
                                       uint32_t kind, const uint32_t **ip, int32_t *present);
const DDS_Wchar *DDS_SqlFilter_fetch_wstring(const DDS_SqlFilterFetchContext *context, int32_t operand_class,
                                             uint32_t kind, const uint32_t **ip, int32_t *present);
int64_t DDS_SqlFilter_fetch_longlong(const DDS_SqlFilterFetchContext *context, int32_t operand_class,
                                     uint32_t kind, const uint32_t **ip, int32_t *present);
uint64_t DDS_SqlFilter_fetch_ulonglong(const DDS_SqlFilterFetchContext *context, int32_t operand_class,
                                       uint32_t kind, const uint32_t **ip, int32_t *present);

// ---- comparing ----
// Each answers negative, zero or positive as left is below, equal to or above right.

// A text operand: one-octet characters (char, string) or 32-bit units (wide char, wide string),
// ended by a zero character.
typedef struct DDS_SqlFilterText {
    const void *characters;
    DDS_Boolean wide;
} DDS_SqlFilterText;

// Walks both texts, which may differ in width; characters are taken as signed values.
int32_t DDS_SqlFilter_compare_strings(DDS_SqlFilterText left, DDS_SqlFilterText right);
// Positive when either side is a NaN.
int32_t DDS_SqlFilter_compare_doubles(double left, double right);
int32_t DDS_SqlFilter_compare_longlong(int64_t left, int64_t right);
int32_t DDS_SqlFilter_compare_ulonglong(uint64_t left, uint64_t right);

// ---- the string-match compare (sql_string_match.cpp) ----

// Elements of at most this many characters fit the work buffer (with their end); longer ones
// match nothing.
constexpr int32_t DDS_SQLFILTER_MATCH_ELEMENT_MAX = 255;

// 0 when an element of values (a comma-separated list) matches an element of patterns (a
// comma-separated list of patterns and plain texts), 1 otherwise. A "'" starting either list or
// ending an element is not part of it. A pattern element ("[", "*", "?" or "!" not escaped by an
// odd run of backslashes) is matched as fnmatch does with no escape character and with "/"
// matched only by "/"; a plain element must equal the value.
int32_t DDS_SqlFilter_match_strings(DDS_SqlFilterText values, DDS_SqlFilterText patterns);
