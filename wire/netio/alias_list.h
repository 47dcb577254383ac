#pragma once
// Transport alias lists: the comma-separated transport names ("udpv4,builtin.udpv4") by which
// users select transports. Whole buffers are stored and compared octet by octet, so whoever
// fills one zero-fills everything after the terminator.

#include <cstdint>

#include "platform/log/log.h"

constexpr int32_t QAVNetioAliasList_LENGTH_MAX = 128;  // characters, without the terminator
constexpr char QAVNetioAliasList_SEPARATOR = ',';

// Submodule bit of QAVLog_g_maskNetio for locators, addresses and alias lists.
constexpr uint32_t QAVNetioAliasList_SUBMODULE = 0x1;

// 0x02091000 "alias list "%s" appended by "%s" is too long\n"
extern const QAVLogMessageTemplate QAV_NETIO_ALIAS_LIST_TOO_LONG_ss;

struct QAVNetioAliasList {
    char value[129];  // at most 128 characters and the terminator; zero-filled after it
};

// Makes the list hold text (cut at 128 characters) and zeros after it. False when text was cut.
bool QAVNetioAliasList_set(QAVNetioAliasList *list, const char *text);
// Appends text as a new element (after a ',' when the list is not empty). NULL text: true,
// unchanged. A text that does not fit is cut at the room left, logged as a warning, false.
bool QAVNetioAliasList_append(QAVNetioAliasList *list, const char *text);
// All 129 octets as unsigned octets: -1, 0 or 1 at the first difference.
int QAVNetioAliasList_compare(const QAVNetioAliasList *a, const QAVNetioAliasList *b);
void QAVNetioAliasList_print(const QAVNetioAliasList *list, const char *label, int indent);

// Selection rule of transports by alias: true when either list is empty (or NULL), or the two
// share an element.
bool QAVNetioAliasList_match(const char *aliasesA, const char *aliasesB);
