#pragma once
// The product version between the C API and the presentation layer, and the version text's
// composition. C++ only.

#include <cstddef>

#include "dds_c/dds_registry.h"
#include "pres/participant/participant.h"

// Octet-by-octet copies; both return their destination.
PRESProductVersion *DDS_ProductVersion_to_presentation(const DDS_ProductVersion_t *in,
                                                       PRESProductVersion *out);
DDS_ProductVersion_t *DDS_ProductVersion_from_presentation(DDS_ProductVersion_t *out,
                                                           const PRESProductVersion *in);

// The C API's build string.
constexpr const char *VORN_Config_Version_C_API_BUILD_STRING = "vornc1.5d.rev00";
// Characters the version text may take, its terminator included.
constexpr size_t VORN_Config_Version_TEXT_SIZE = 64;

// Writes core, "-" and api into text (VORN_Config_Version_TEXT_SIZE characters), cut to 63
// characters; logs "!core version string is too long" when core alone does not fit and
// "!API version string is too long" when "-" and api do not fit after it.
void VORN_Config_Version_compose_textI(char *text, const char *core, const char *api);
