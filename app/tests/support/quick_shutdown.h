#pragma once
// The tests make and delete many participants. A deletion polls for its threads and its cleanup
// at the default participant QoS's shutdown cleanup period, a second, and so waits seconds; the
// entity manager starts from the factory's default participant QoS, so a short period set there
// makes each deletion quick and changes nothing the tests look at. The factory's finalization
// undoes it.

#include "dds_cpp/dds_cpp.h"
#include "dds_cpp/dds_qos.h"

namespace apptest {

inline bool ShortenParticipantShutdown() {
    DDSDomainParticipantFactory *factory = DDSDomainParticipantFactory::get_instance();
    DDS::DomainParticipantQos qos;
    if (factory == nullptr || factory->get_default_participant_qos(qos) != DDS_RETCODE_OK) {
        return false;
    }
    qos.database.shutdown_cleanup_period = {0, 10000000};
    return factory->set_default_participant_qos(qos) == DDS_RETCODE_OK;
}

}  // namespace apptest
