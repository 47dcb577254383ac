/*
 * Fills, joins, compares and matches alias lists held in fixed 129-octet buffers. Setting and
 * appending cut a text that does not fit and report that with false; both leave zeros after the
 * text, which is what lets the compare run over the whole buffer. The match takes plain strings
 * and hands two non-empty lists to the string library's search for a common element.
 */
#include "wire/netio/alias_list.h"

#include <cstring>

#include "platform/reda/string.h"

const QAVLogMessageTemplate QAV_NETIO_ALIAS_LIST_TOO_LONG_ss = {
    0x02091000, "alias list \"%s\" appended by \"%s\" is too long\n"};

bool QAVNetioAliasList_set(QAVNetioAliasList *list, const char *text) {
    // One character beyond the maximum is enough to tell a text that fits from one that is cut,
    // without reading further.
    const size_t length = strnlen(text, (size_t)QAVNetioAliasList_LENGTH_MAX + 1);
    const size_t kept =
        length < (size_t)QAVNetioAliasList_LENGTH_MAX ? length : (size_t)QAVNetioAliasList_LENGTH_MAX;
    memcpy(list->value, text, kept);
    memset(list->value + kept, 0, sizeof(list->value) - kept);
    return length <= (size_t)QAVNetioAliasList_LENGTH_MAX;
}

bool QAVNetioAliasList_append(QAVNetioAliasList *list, const char *text) {
    if (text == NULL) {
        return true;
    }
    size_t length = strnlen(list->value, (size_t)QAVNetioAliasList_LENGTH_MAX);
    size_t room = (size_t)QAVNetioAliasList_LENGTH_MAX - length;
    if (room == 0) {
        return false;
    }
    if (length > 0) {
        // The separator takes one place of the room: a list of 127 characters has room 1, which
        // the ',' uses, so a non-empty text is then reported as cut.
        list->value[length++] = QAVNetioAliasList_SEPARATOR;
        --room;
    }
    // strncpy zero-fills the rest of the room, which keeps whole-buffer compares meaningful;
    // the terminator at index 128 lies outside the room and is never overwritten.
    strncpy(&list->value[length], text, room);
    list->value[QAVNetioAliasList_LENGTH_MAX] = '\0';
    if (strnlen(text, room + 1) > room) {
        QAVLog_logIf(QAVLog_g_maskNetio, QAVNetioAliasList_SUBMODULE, QAVLog_LEVEL_WARNING,
                     "QAVNetioAliasList_append", &QAV_NETIO_ALIAS_LIST_TOO_LONG_ss, list->value, text);
        return false;
    }
    return true;
}

int QAVNetioAliasList_compare(const QAVNetioAliasList *a, const QAVNetioAliasList *b) {
    const int result = memcmp(a->value, b->value, sizeof(a->value));
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

void QAVNetioAliasList_print(const QAVNetioAliasList *list, const char *label, int indent) {
    if (QAVLog_printIndentedNameAndNull(list, label, indent) == NULL) {
        return;
    }
    QAVLog_print("\"%.*s\"\n", QAVNetioAliasList_LENGTH_MAX, list->value);
}

bool QAVNetioAliasList_match(const char *aliasesA, const char *aliasesB) {
    if (aliasesA == NULL || aliasesA[0] == '\0' || aliasesB == NULL || aliasesB[0] == '\0') {
        return true;
    }
    return REDAString_listsHaveCommonElement(aliasesA, aliasesB, QAVNetioAliasList_SEPARATOR) != 0;
}
