#pragma once
// Attribute lists, element text and strings as the reader and its extension classes use them.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/osapi/environment.h"

// Element text holds at most this many characters; the reader's buffer has room for one more
// and the terminating zero.
constexpr int32_t QAVXMLHelper_TEXT_MAX_LENGTH = 2047;

// Bounds of one $(NAME) expansion: how deep values may refer to further variables, and how
// many references one text may expand in all, values included. Both keep a hostile
// environment (a variable that names itself, or fans out through others) from hanging the
// reader.
constexpr int32_t QAVXMLHelper_EXPANSION_MAX_DEPTH = 8;
constexpr int32_t QAVXMLHelper_EXPANSION_MAX_REFERENCES = 256;
// The longest NAME of a $(NAME): a text's own names are shorter, a variable's value may hold
// a longer one, and that is an error.
constexpr int32_t QAVXMLHelper_NAME_MAX_LENGTH = QAVXMLHelper_TEXT_MAX_LENGTH;

// An attribute list as expat delivers it: name, value, name, value, ..., NULL.
const char *QAVXMLHelper_getAttributeValue(const char **attributes, const char *name);
int32_t QAVXMLHelper_getAttributeCount(const char **attributes);

// Removes leading and trailing blanks, tabs, line feeds, carriage returns, vertical tabs and
// form feeds in place; returns text.
char *QAVXMLHelper_trimString(char *text);

// Replaces every $(NAME) in text (at most QAVXMLHelper_TEXT_MAX_LENGTH characters, in a buffer
// of at least QAVXMLHelper_TEXT_MAX_LENGTH + 1) with the environment variable NAME; an undefined
// variable counts as the empty string and is warned about. A value is itself expanded, with its
// references, up to the bounds above. "$(" without a later ")" stays as written, and so does the
// rest of the text after it. Returns text, or NULL when the result would pass
// QAVXMLHelper_TEXT_MAX_LENGTH characters, a variable refers to itself (directly or through
// others), a name is longer than QAVXMLHelper_NAME_MAX_LENGTH, or a bound is passed; text then
// holds what was built so far. The failure's reason, which names the variable, is logged.
char *QAVXMLHelper_expandEnvironmentVariables(char *text);

// Room for the reason of a failed expansion.
constexpr int32_t QAVXMLHelper_EXPANSION_REASON_SIZE = 192;
// The same, but a failure is not logged: its reason goes to why (whySize characters), for a
// caller that tells it on one line with where the text came from.
char *QAVXMLHelper_expandEnvironmentVariablesExplained(char *text, char *why, size_t whySize);

// A heap copy of text (QAVOsapiHeap_allocateString) logged under the XML masks when memory
// runs out; NULL for a NULL text or no memory.
char *QAVXMLHelper_copyString(const char *methodName, const char *text);

// The most a document or DTD read from a file may hold. A file is handed to expat whole: expat
// scans an unfinished token again from its start at every call, so a file fed in small blocks
// is read in a time that grows with the square of its longest token.
constexpr int64_t QAVXMLHelper_FILE_MAX_SIZE = QAVOsapi_FILE_MAX_SIZE;

enum QAVXMLHelper_FileRead {
    QAVXMLHelper_FILE_READ,
    QAVXMLHelper_FILE_TOO_LARGE,  // *size says how much the file holds
    QAVXMLHelper_FILE_UNREADABLE,
    QAVXMLHelper_FILE_NO_MEMORY,
};
// Reads the open file whole into a heap string of *size characters and a terminating zero
// (freed with QAVOsapiHeap_freeString), unless it holds more than QAVXMLHelper_FILE_MAX_SIZE
// octets. Nothing is logged; *content is NULL unless the file was read.
QAVXMLHelper_FileRead QAVXMLHelper_readFile(FILE *file, char **content, int64_t *size);
