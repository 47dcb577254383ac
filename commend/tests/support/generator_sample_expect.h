#pragma once
// The generator sample is written field by field on several hot paths (a received sample, a
// written one) and must stay what MIGGeneratorSample_set makes of the same content: tests compare
// every field with these.

#include "platform/osapi/clock.h"
#include "platform/reda/sequence_number.h"
#include "wire/mig/generator.h"

namespace commendtest {

bool sameSn(const REDASequenceNumber &a, const REDASequenceNumber &b);
bool sameTime(const QAVClockTime &a, const QAVClockTime &b);
// Length and pointer (the octets are the caller's).
void expectSameBuffer(const VORN_Transport_Buffer &got, const VORN_Transport_Buffer &want, const char *what);
// Every field of the generator sample but the sampleInfos array pointer, one by one (padding is
// not compared).
void expectSameGeneratorSample(const MIGGeneratorSample &got, const MIGGeneratorSample &want);

}  // namespace commendtest
