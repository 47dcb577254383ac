#pragma once
// The steps of member-path resolution (member_path.cpp), below the three lookups of the SQL
// filter environment declared in sql_filter.h.
//
// A path is resolved against the filter sample type tree into a member operand of class 4: a
// short program of path steps from the start of a sample to the member. Offsets are tracked as a
// running offset relative to the address the steps have reached so far; every step that moves to
// another block (a pointer, a sequence's element buffer) starts it again at 0, so the alignment
// of what follows is counted from that block's start, as the plug-in lays it out.
//
// The text of a path runs from its start pointer to its end pointer and need not be
// NUL-terminated there; messages quote it through a bounded copy.

#include <cstdint>

#include "dds_c/sql/filter_sample.h"
#include "dds_c/sql/sql_filter.h"

// Resolves the member named by the len characters at name in type (a struct, union, value or
// sparse type; NULL for any other). *offset is the running offset of type's start on entry and
// the member's on return. Adds the steps to reach the member, with its indirection steps, and
// updates *key_only. With base_depth above 0 it is a search of a base type: nothing is added,
// *found_offset gets the member's offset and its type is returned. text_end ends the path text
// quoted when nothing is found ("member starting with [%s] not found").
const DDS_SqlTypeSupport_DynamicType *DDS_TypeCode_dereference_member_name(
    const DDS_SqlTypeSupport_DynamicType *type, const char *name, int32_t name_length, const char *text_end,
    DDS_Boolean *in_union, DDS_SqlFilterOperand *steps, uint32_t *offset, int32_t base_depth,
    uint32_t *found_offset, int32_t *key_only);

// Resolves the indices at *text (one per dimension of an array, one for a sequence) in type,
// adding their steps; *text moves past the closing brackets. Returns the element type with its
// aliases removed, or NULL (logged).
const DDS_SqlTypeSupport_DynamicType *DDS_TypeCode_dereference_member_anon(
    DDS_SqlFilterOperand *steps, const char **text, const char *text_end,
    const DDS_SqlTypeSupport_DynamicType *type, uint32_t *offset);

// Adds the steps that lead from a member's slot to its value: a pointer step for a pointer
// member (pointer set), one for the pointer aliases on the way, and for a sequence the length
// check and the load of its element buffer. member may be NULL (array and sequence elements).
// Returns type with its aliases removed, or NULL when the path would grow past its limit.
const DDS_SqlTypeSupport_DynamicType *DDS_TypeCode_add_indirection_steps(
    const DDS_SqlTypeSupport_DynamicTypeMember *member, const DDS_SqlTypeSupport_DynamicType *type,
    DDS_SqlFilterOperand *steps, DDS_Boolean pointer, uint32_t *offset);

// Reads an index at text (before end): spaces, an optional sign, "0x" or "0X" and hexadecimal
// digits or decimal digits, spaces. *out_end is where reading stopped, or NULL when there was no
// digit. Values beyond 32 bits are clamped to INT32_MIN / INT32_MAX (out of every range).
int32_t DDS_SqlFilter_parse_index(const char *text, const char *end, const char **out_end);
