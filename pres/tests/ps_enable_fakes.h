#pragma once
// Stand-ins for what enabling calls on parts not built yet: the writer-specific steps. The
// writer stand-in does what those steps promise the completion: it attaches the writer to its
// type plug-in, marks the handle enabled and fills the discovery property, the liveliness lease
// and kind, the flags and the remote-endpoint record. It records its calls and can be told to
// fail.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/osapi/clock.h"
#include "platform/reda/weak_reference.h"
#include "pres/service/ps_group.h"
#include "wire/cdr/rtps_primitives.h"

namespace prestest {

struct PsEnableFakes {
    struct ClassCall {
        int32_t endpointClass;  // 1 reader, 2 writer
        uint32_t objectId;
        std::string groupData;
        REDAWeakReference partitionWR;
        PRESPresentationQosPolicy presentation;  // as stored in the record
        bool hasAsynchronousPublisher;
        PRESAsynchronousPublisherQosPolicy asynchronousPublisher;
        bool hasExclusiveArea;
        void *endpointData;
    };

    std::vector<ClassCall> classCalls;
    uint32_t failEnableOf = 0;  // an endpoint's object id; 0: none fails

    void reset();
};

PsEnableFakes &psEnableFakes();

}  // namespace prestest
