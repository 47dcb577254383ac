// Reading the parameter values of a filter. The compiler joins the parameters into one text
// with ":" between them; this reads that text with a scanner of its own, in the normal state
// only, so a ":" inside a quoted string stays part of the string and any other ":" starts
// the next parameter. Each value sets the parameter at the current position (a later value
// in the same position wins); a position left empty stays unset, and referencing it fails
// the compile as a reference beyond the last value does.

#include "dds_c/sql/sql_generator.h"
#include "dds_c/sql/sql_scanner.h"

namespace {

// A constant parameter value from its token.
bool DDS_SqlFilterParameters_setLiteral(DDS_SqlFilterGenerator *self, int32_t index, int token,
                                        const DDS_SqlFilterTokenValue *value) {
    DDS_SqlFilterOperand *literal = NULL;
    switch (token) {
        case DDS_SQLFILTER_TOKEN_INT32_LITERAL:
            literal = DDS_SqlFilterGenerator_long_literal(self, value->int32_value);
            break;
        case DDS_SQLFILTER_TOKEN_INT64_LITERAL:
            literal = DDS_SqlFilterGenerator_longlong_literal(self, value->int64_value);
            break;
        case DDS_SQLFILTER_TOKEN_FLOAT_LITERAL:
            literal = DDS_SqlFilterGenerator_double_literal(self, value->double_value);
            break;
        case DDS_SQLFILTER_TOKEN_TRUE:
            literal = DDS_SqlFilterGenerator_boolean_literal(self, DDS_BOOLEAN_TRUE);
            break;
        case DDS_SQLFILTER_TOKEN_FALSE:
            literal = DDS_SqlFilterGenerator_boolean_literal(self, DDS_BOOLEAN_FALSE);
            break;
        default:
            return false;
    }
    return literal != NULL && DDS_SqlFilterGenerator_assert_parameter(self, index, literal);
}

// Reads every value of the text. FALSE at the first token that is not a value, a ":" or the
// real end of the text: a character the scanner ends the input at is no end here. *index is
// the position of the value read last.
bool DDS_SqlFilterParameters_read(DDS_SqlFilterGenerator *self, DDS_SqlFilterScanner *scanner,
                                  int32_t *indexOut) {
    int32_t &index = *indexOut;
    index = 0;
    for (;;) {
        DDS_SqlFilterTokenValue value;
        int token = DDS_SqlFilterlex(&value, scanner);
        switch (token) {
            case DDS_SQLFILTER_TOKEN_END: {
                const char *end = DDS_SqlFilterget_text(scanner, NULL);
                return end != NULL && *end == '\0';
            }
            case DDS_SQLFILTER_TOKEN_COLON:
                if (index == INT32_MAX) {
                    return false;
                }
                ++index;
                break;
            case DDS_SQLFILTER_TOKEN_STRING_BEGIN: {
                DDS_SqlFilterTokenValue end;
                if (DDS_SqlFilterlex(&end, scanner) != DDS_SQLFILTER_TOKEN_STRING_END ||
                    !DDS_SqlFilterGenerator_set_string_parameter(self, index, value.text, end.text)) {
                    return false;
                }
                break;
            }
            default:
                if (!DDS_SqlFilterParameters_setLiteral(self, index, token, &value)) {
                    return false;
                }
                break;
        }
    }
}

}  // namespace

DDS_Boolean DDS_SqlFilterGenerator_parse_parameters(DDS_SqlFilterGenerator *self, const char *text) {
    if (self == NULL) {
        return DDS_BOOLEAN_FALSE;
    }
    if (text == NULL || text[0] == '\0') {
        return DDS_BOOLEAN_TRUE;
    }
    DDS_SqlFilterScanner *scanner = NULL;
    if (DDS_SqlFilterlex_init(&scanner) != 0) {
        DDSLog_sqlError("DDS_SqlFilterGenerator_parse_parameters", &DDS_LOG_SQLFILTER_INTERNAL_ERROR_s,
                        "out of memory");
        return DDS_BOOLEAN_FALSE;
    }
    int32_t index = 0;
    bool ok = DDS_SqlFilter_scan_string(text, scanner) != NULL &&
              DDS_SqlFilterParameters_read(self, scanner, &index);
    DDS_SqlFilterlex_destroy(scanner);
    if (!ok) {
        DDSLog_sqlError("DDS_SqlFilterGenerator_parse_parameters", &DDS_LOG_SQLFILTER_PARAMETER_ERROR_ds,
                        index, text);
    }
    return ok ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}
