#pragma once
// The instances of one take from a discovery reader whose entity is gone (the take's newest
// sample of an instance that is not ALIVE). Once the loan is back the reader forgets them for
// good, key and all: a long-lived participant would otherwise keep a record in each discovery
// reader for every remote participant and endpoint it has ever seen. The discovery readers take
// at most DISC_GONE_INSTANCES_TAKE_MAX samples at a time, so the note never overflows and
// nothing is allocated per sample.

#include <cstdint>

#include "pres/reader/reader_state.h"

struct PRESPsReader;
struct REDAWorker;

constexpr int32_t DISC_GONE_INSTANCES_TAKE_MAX = 32;

struct DISCGoneInstances {
    int32_t count = 0;
    PRESInstanceHandle handles[DISC_GONE_INSTANCES_TAKE_MAX];
};

// Notes the sample's instance when the sample says that its entity is gone.
void DISCGoneInstances_note(DISCGoneInstances *gone, const PRESSampleInfo &info);
// The reader forgets the noted instances (none of its loans may be outstanding); the note empties.
void DISCGoneInstances_forget(DISCGoneInstances *gone, PRESPsReader *reader, REDAWorker *worker);
