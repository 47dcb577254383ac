#pragma once
// The topic record as far as the participant's built-in entities need it: the views through
// which entity and topic-description operations reach the parts it embeds. The record gains the
// monitoring listener, the listener and the vendor flag with topic creation.
//
// Unlike the other kinds, whose records start with their DDS_Entity (so a pointer to one is a
// pointer to its entity), a topic embeds both an entity and a topic description; the views come
// first so a caller holding only a DDS_Topic * finds either.

#include "dds_c/entity/entity_impl.h"

struct DDS_TopicImpl {
    DDS_Entity *as_entity;                      // &entity
    DDS_TopicDescription *as_topicdescription;  // &description
    DDS_Topic *self;
    DDS_Entity entity;
    DDS_TopicDescription description;
};

inline DDS_Entity *DDS_Topic_as_entityI(DDS_Topic *topic) {
    return topic->as_entity;
}
