#pragma once
// Everything an application of the C++ API includes, with the typed writers and readers of the
// built-in types and the readers of the built-in topics.

#include "dds_cpp/dds_builtin_types.h"
#include "dds_cpp/dds_condition.h"
#include "dds_cpp/dds_entity.h"
#include "dds_cpp/dds_flow_controller.h"
#include "dds_cpp/dds_listener.h"
#include "dds_cpp/dds_participant.h"
#include "dds_cpp/dds_publication.h"
#include "dds_cpp/dds_qos.h"
#include "dds_cpp/dds_sequences.h"
#include "dds_cpp/dds_subscription.h"
#include "dds_cpp/dds_topic.h"
#include "dds_cpp/dds_type_support.h"
