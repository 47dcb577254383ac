// The presentation layer's return codes as the API's. The presentation layer reports many
// particular refusals (ending coherent changes that were never begun, resuming what was not
// suspended, a condition that is not attached ...); the API folds them into the standard's few
// codes. ALREADY_DELETED, NO_DATA and ILLEGAL_OPERATION never come from below: the API raises
// them itself.

#include <cstdint>

#include "dds_c/types/presentation_conversions.h"

namespace {

constexpr int32_t DDS_PRESENTATION_RETCODE_BASE = 0x020D1000;

// Indexed by the code's offset from the base (0x00 .. 0x15); offsets without a counterpart
// (not found, already exists, ignored entity, full batch history) are ERROR.
constexpr DDS_ReturnCode_t DDS_RETCODE_OF_PRESENTATION_OFFSET[] = {
    DDS_RETCODE_OK,                    // 0x00 OK
    DDS_RETCODE_ERROR,                 // 0x01 ERROR
    DDS_RETCODE_UNSUPPORTED,           // 0x02
    DDS_RETCODE_OUT_OF_RESOURCES,      // 0x03
    DDS_RETCODE_NOT_ENABLED,           // 0x04
    DDS_RETCODE_IMMUTABLE_POLICY,      // 0x05
    DDS_RETCODE_INCONSISTENT_POLICY,   // 0x06
    DDS_RETCODE_PRECONDITION_NOT_MET,  // 0x07
    DDS_RETCODE_ERROR,                 // 0x08 NOT_FOUND
    DDS_RETCODE_BAD_PARAMETER,         // 0x09 NO_INSTANCE
    DDS_RETCODE_TIMEOUT,               // 0x0A
    DDS_RETCODE_ERROR,                 // 0x0B ALREADY_EXISTS
    DDS_RETCODE_PRECONDITION_NOT_MET,  // 0x0C a write timestamp out of order
    DDS_RETCODE_BAD_PARAMETER,         // 0x0D a source timestamp out of order, a bad multicast address
    DDS_RETCODE_PRECONDITION_NOT_MET,  // 0x0E
    DDS_RETCODE_PRECONDITION_NOT_MET,  // 0x0F condition not attached
    DDS_RETCODE_PRECONDITION_NOT_MET,  // 0x10 no coherent set begun
    DDS_RETCODE_PRECONDITION_NOT_MET,  // 0x11 not suspended
    DDS_RETCODE_PRECONDITION_NOT_MET,  // 0x12 no access begun
    DDS_RETCODE_ERROR,                 // 0x13 ignored entity
    DDS_RETCODE_PRECONDITION_NOT_MET,  // 0x14 reader precondition
    DDS_RETCODE_ERROR,                 // 0x15 batch history full
};

constexpr int32_t DDS_PRESENTATION_RETCODE_COUNT = static_cast<int32_t>(
    sizeof(DDS_RETCODE_OF_PRESENTATION_OFFSET) / sizeof(DDS_RETCODE_OF_PRESENTATION_OFFSET[0]));
static_assert(DDS_PRESENTATION_RETCODE_COUNT == 0x16, "one entry per code of the presentation family");

}  // namespace

DDS_ReturnCode_t DDS_ReturnCode_from_presentation_return_codeI(int32_t presentationCode) {
    // Subtracting first would overflow for codes far below the family; compare instead.
    if (presentationCode < DDS_PRESENTATION_RETCODE_BASE ||
        presentationCode >= DDS_PRESENTATION_RETCODE_BASE + DDS_PRESENTATION_RETCODE_COUNT) {
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OF_PRESENTATION_OFFSET[presentationCode - DDS_PRESENTATION_RETCODE_BASE];
}
