#pragma once
// What the value files share: taking a value's buffer from its plug-in's pool with the
// failure lines every pooled reader logs.

#include <cstdint>

struct QAVCdrStream;
struct REDAFastBufferPool;

// The buffer a pooled reader fills: the one the field already holds (a parameter received
// twice reuses it rather than strand a second buffer), else one of the pool. NULL, logged,
// when there is no pool or the pool is empty. *size: the buffer's octets.
void *DISCBuiltinValue_takeBuffer(REDAFastBufferPool *pool, void *held, int32_t heldSize, int32_t *size,
                                  const char *methodName);
// Gives a buffer taken by DISCBuiltinValue_takeBuffer back; NULL is ignored.
void DISCBuiltinValue_returnBuffer(REDAFastBufferPool *pool, void *buffer);
// Logs "unmatched max length in sequence: <size>" for a value longer than its buffer.
void DISCBuiltinValue_logTooLong(int32_t bufferSize, const char *methodName);

// A CDR string into destination (room octets): the length word counts the NUL, which must be
// the last octet; no other NUL may come before it. Length 0 reads as the empty string. *used:
// octets stored with the NUL. 0 when it does not fit in room or in the stream.
int DISCBuiltinValue_readString(QAVCdrStream *stream, char *destination, int32_t room, int32_t *used);
