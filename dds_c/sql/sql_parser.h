#pragma once
// The parser of the SQL filter language: LALR(1), driven by tables that a small builder makes
// from the grammar once per process (the first parse builds them; they never change after).
// Each reduction calls the code generator; a generator failure aborts the parse at once.
// There is no error recovery: the first syntax error ends the parse without a message.

#include <cstdint>

#include "dds_c/sql/sql_filter.h"
#include "dds_c/sql/sql_scanner.h"

// The state and value stacks start with room for this many entries and double when full.
constexpr int32_t DDS_SQLFILTER_PARSER_INITIAL_DEPTH = 200;
// A parse that needs stacks of more entries fails with DDS_SQLFILTER_PARSE_EXHAUSTED.
constexpr int32_t DDS_SQLFILTER_PARSER_MAX_DEPTH = 10000;

// Parses what the scanner reads into generator calls: a DDS_SqlFilterParseResult.
int DDS_SqlFilterparse(DDS_SqlFilterScanner *scanner, DDS_SqlFilterGenerator *generator);

// What the table builder met while it made the tables.
typedef struct DDS_SqlFilterParserTableReport {
    int32_t built;  // 1 when the tables exist
    int32_t state_count;
    int32_t shift_reduce_by_precedence;  // settled by the precedence of AND and OR
    int32_t shift_reduce_by_default;     // settled for the shift with no precedence to go by
    int32_t reduce_reduce;               // settled for the production listed first
    int32_t reduce_reduce_unexpected;    // of those, any but the string-match literal's own
                                         // production over the string operand's
} DDS_SqlFilterParserTableReport;

void DDS_SqlFilterParser_get_table_report(DDS_SqlFilterParserTableReport *report);
