#pragma once
// The state of one parse that every extension-class callback receives: where the parse is
// and whether it already failed.

#include <expat.h>

struct QAVXMLContext {
    XML_Parser parser;  // the expat parser of the current parse; NULL between parses
    int errorFlag;      // raised by the reader or a callback; every later event is ignored
    int depth;          // open elements, the current one included
    int status;         // QAVXMLContext_STATUS_*
};

constexpr int QAVXMLContext_STATUS_OK = 0;             // after a successful parse
constexpr int QAVXMLContext_STATUS_RUNNING = 1;        // while a parse runs, and after a failed one
constexpr int QAVXMLContext_STATUS_DTD_VIOLATION = 2;  // the document broke its DTD

// The line of the document being parsed, counted from 1; 0 outside a parse.
int QAVXMLContext_getCurrentLineNumber(const QAVXMLContext *context);
