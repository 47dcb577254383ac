// The endpoints' C listener records, filled by the listener forwarding; no record for no listener.

#include "dds_cpp/listener/listener_forwarding.h"
#include "dds_cpp/publication/endpoint_support.h"

// Every field is filled whether the listener came with creation or with set_listener (why:
// listener_forwarding.h).
const DDS_DataWriterListener *DDSEndpoint_writer_listener_recordI(DDS_DataWriterListener *record,
                                                                  DDSDataWriterListener *listener) {
    if (listener == nullptr) {
        return nullptr;
    }
    DDSDataWriterListener_to_c_listenerI(*record, listener);
    return record;
}

const DDS_DataReaderListener *DDSEndpoint_reader_listener_recordI(DDS_DataReaderListener *record,
                                                                  DDSDataReaderListener *listener) {
    if (listener == nullptr) {
        return nullptr;
    }
    DDSDataReaderListener_to_c_listenerI(*record, listener);
    return record;
}

const DDS_PublisherListener *DDSEndpoint_publisher_listener_recordI(DDS_PublisherListener *record,
                                                                    DDSPublisherListener *listener) {
    if (listener == nullptr) {
        return nullptr;
    }
    DDSPublisherListener_to_c_listenerI(*record, listener);
    return record;
}

const DDS_SubscriberListener *DDSEndpoint_subscriber_listener_recordI(DDS_SubscriberListener *record,
                                                                      DDSSubscriberListener *listener) {
    if (listener == nullptr) {
        return nullptr;
    }
    DDSSubscriberListener_to_c_listenerI(*record, listener);
    return record;
}
