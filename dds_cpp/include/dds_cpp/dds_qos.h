#pragma once
// The QoS records and sequences of the C++ API are the C records themselves; this header gathers
// them for C++ code.

#include "dds_c/dds_basic.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/dds_flow_controller.h"
#include "dds_c/dds_participant_qos.h"
#include "dds_c/dds_publisher.h"
#include "dds_c/dds_reader_qos.h"
#include "dds_c/dds_sample_info_seq.h"
#include "dds_c/dds_sequence.h"
#include "dds_c/dds_string_seq.h"
#include "dds_c/dds_subscriber.h"
#include "dds_c/dds_topic.h"
#include "dds_c/dds_topic_qos.h"
#include "dds_c/dds_writer_qos.h"
