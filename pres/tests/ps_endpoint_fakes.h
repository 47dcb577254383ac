#pragma once
// What the endpoint tests' stand-ins record and answer.

#include <string>
#include <vector>

struct PRESPsServiceWriterRW;

namespace prestest {

struct PsEndpointFakes {
    struct InlineQosCall {
        PRESPsServiceWriterRW *writer;
        std::string topicName;
        void *typeSupportData;
    };
    std::vector<InlineQosCall> inlineQosCalls;
    bool inlineQosAnswer = true;
};

extern PsEndpointFakes g_psEndpointFakes;

}  // namespace prestest
