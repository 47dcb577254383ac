// The C listener records of C++ listeners, until the listener forwarders exist: the record names
// the listener and carries no callback, so a listener can be installed with an empty mask and a
// mask that asks for a callback is refused by the C layer (BAD_PARAMETER).

#include "dds_cpp/publication/endpoint_support.h"

const DDS_DataWriterListener *DDSEndpoint_writer_listener_recordI(DDS_DataWriterListener *record,
                                                                  DDSDataWriterListener *listener, bool) {
    if (listener == nullptr) {
        return nullptr;
    }
    *record = DDS_DataWriterListener_INITIALIZER;
    record->listener_data = listener;
    return record;
}

const DDS_DataReaderListener *DDSEndpoint_reader_listener_recordI(DDS_DataReaderListener *record,
                                                                  DDSDataReaderListener *listener) {
    if (listener == nullptr) {
        return nullptr;
    }
    *record = DDS_DataReaderListener{};
    record->listener_data = listener;
    return record;
}

const DDS_PublisherListener *DDSEndpoint_publisher_listener_recordI(DDS_PublisherListener *record,
                                                                    DDSPublisherListener *listener) {
    if (listener == nullptr) {
        return nullptr;
    }
    *record = DDS_PublisherListener_INITIALIZER;
    record->listener_data = static_cast<DDSDataWriterListener *>(listener);
    return record;
}

const DDS_SubscriberListener *DDSEndpoint_subscriber_listener_recordI(DDS_SubscriberListener *record,
                                                                      DDSSubscriberListener *listener) {
    if (listener == nullptr) {
        return nullptr;
    }
    *record = DDS_SubscriberListener{};
    record->as_datareaderlistener.listener_data = static_cast<DDSDataReaderListener *>(listener);
    return record;
}
