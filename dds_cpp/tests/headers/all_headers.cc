// Includes every public header of the C++ API; compiled as C++17 and as C++20 with every warning
// an error.
#include "dds_cpp/dds_cpp.h"

int dds_cpp_all_headers_included();
int dds_cpp_all_headers_included() {
    return 1;
}
