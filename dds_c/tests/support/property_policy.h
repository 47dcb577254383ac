#pragma once
// A property QoS policy built from pairs, for tests that configure what properties drive.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "dds_c/dds_property.h"

// A property policy holding the given pairs; released with the object.
struct Properties {
    DDS_PropertyQosPolicy policy;
    explicit Properties(std::initializer_list<std::pair<std::string, std::string>> pairs) {
        DDS_PropertyQosPolicy_initialize(&policy);
        for (const auto &[name, value] : pairs) {
            EXPECT_EQ(DDS_PropertyQosPolicyHelper_add_property(&policy, name.c_str(), value.c_str(),
                                                               DDS_BOOLEAN_FALSE),
                      DDS_RETCODE_OK);
        }
    }
    ~Properties() { DDS_PropertyQosPolicy_finalize(&policy); }
    Properties(const Properties &) = delete;
    Properties &operator=(const Properties &) = delete;
};
