// A recursive descent over one token of look-ahead. Arithmetic runs on unsigned 32-bit words so
// that wrap-around is defined; the two operations that cannot wrap (a division or remainder by
// zero, and -2147483648 / -1, which traps on this platform) are refused as syntax errors, since
// their operands come from documents that anyone may write.

#include "dds_xml/types/expression_evaluator.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "dds_xml/types/types_log.h"
#include "platform/osapi/heap.h"

namespace {

// Turns the text of an integer expression into one 32-bit value. An evaluation resets the reading
// state, loads a first token, then descends from the loosest operator to the tightest, each level
// starting on a loaded token and leaving the first one it can't use. The scanners rewrite each
// operand, be it hexadecimal, a character, a boolean or a named variable, as decimal text in the
// shared token buffer, so the parser converts one notation. Failures are logged and passed up as
// result codes.
constexpr int32_t DDS_ExpressionEvaluator_TOKEN_MAX_LENGTH = DDS_ExpressionEvaluator_TOKEN_SIZE - 2;

// Offset of the read position from the start of the text, counted from 0. It isn't the start of
// the token, so a scanner decides where an error is reported by how far it advances first.
int32_t DDSExpression_column(const DDS_ExpressionEvaluator *self) {
    return static_cast<int32_t>(self->current - self->start);
}

// Returns the error code so that a caller can log and leave in one statement. The token is emptied
// as well, so no half-read text is taken for an operand or operator afterwards.
int32_t DDSExpression_syntaxError(DDS_ExpressionEvaluator *self, const char *method, const char *reason) {
    DDSXMLLog_error(method, &DDSXML_LOG_EXPRESSION_ERROR_ds, DDSExpression_column(self), reason);
    self->token[0] = '\0';
    return DDS_ExpressionEvaluator_SYNTAX_ERROR;
}

bool DDSExpression_isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void DDSExpression_skipSpace(DDS_ExpressionEvaluator *self) {
    while (DDSExpression_isSpace(*self->current)) {
        ++self->current;
    }
}

// Appends c to the token; FALSE (logged, result 4) when the token would grow past its bound.
bool DDSExpression_append(DDS_ExpressionEvaluator *self, int32_t *length, char c, int32_t *result) {
    // Checked before the write: the longest token has DDS_ExpressionEvaluator_TOKEN_SIZE - 2
    // characters, and its terminator still fits behind it.
    if (*length >= DDS_ExpressionEvaluator_TOKEN_MAX_LENGTH) {
        self->token[*length] = '\0';
        DDSXMLLog_error("DDS_ExpressionEvaluator_get_next_token", &DDSXML_LOG_EXPRESSION_TOO_LONG_ds,
                        DDSExpression_column(self), self->token);
        *result = DDS_ExpressionEvaluator_TOO_LONG;
        return false;
    }
    self->token[(*length)++] = c;
    // Terminated after each character, so the buffer is a valid string whenever a scanner stops.
    self->token[*length] = '\0';
    return true;
}

// Overwrites the source spelling with signed decimal text, the form evaluate_literals reads back.
// 0x1F becomes "31" and 0xFFFFFFFF becomes "-1".
void DDSExpression_setValue(DDS_ExpressionEvaluator *self, int32_t value) {
    snprintf(self->token, sizeof(self->token), "%d", value);
}

bool DDSExpression_isHexLetter(char c) {
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int DDSExpression_hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    // Also the answer for the terminator, which is what ends the loop in convertHex at the end of
    // the text.
    return -1;
}

// Base 16 with an optional 0x prefix, up to the first non-digit, saturating at 2^32 - 1; FALSE
// when not a single digit converts.
bool DDSExpression_convertHex(const char *text, uint32_t *value) {
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text += 2;
    }
    uint64_t sum = 0;
    bool any = false;
    for (; DDSExpression_hexDigit(*text) >= 0; ++text) {
        any = true;
        sum = sum * 16 + (uint64_t)DDSExpression_hexDigit(*text);
        // Clamping at each digit, not once at the end, keeps the 64-bit sum from wrapping on long
        // input: the next step is at most 0xFFFFFFFF * 16 + 15.
        if (sum > 0xFFFFFFFFull) {
            sum = 0xFFFFFFFFull;
        }
    }
    *value = (uint32_t)sum;
    // Stays false for a bare "0x", which scanNumber then reports as an invalid value.
    return any;
}

// Base 10 with an optional "-" that negates modulo 2^32, up to the first non-digit, saturating
// at 2^32 - 1; FALSE when not a single digit converts.
bool DDSExpression_convertDecimal(const char *text, uint32_t *value) {
    // A scanned number starts with a digit, so the sign comes from setValue, for instance when a
    // variable holds a negative value. "-2147483648" gives the sum 2147483648, whose negation
    // modulo 2^32 is the same bit pattern, read back as INT32_MIN.
    bool negative = *text == '-';
    if (negative) {
        ++text;
    }
    uint64_t sum = 0;
    bool any = false;
    for (; *text >= '0' && *text <= '9'; ++text) {
        any = true;
        sum = sum * 10 + (uint64_t)(*text - '0');
        // Larger literals are clamped rather than refused: 4294967296 becomes 4294967295, which
        // the caller casts to -1.
        if (sum > 0xFFFFFFFFull) {
            sum = 0xFFFFFFFFull;
        }
    }
    *value = negative ? (uint32_t)(0u - (uint32_t)sum) : (uint32_t)sum;
    return any;
}

// Reads a decimal or hexadecimal literal. Decimal text stays in the token as written, while a
// hexadecimal one is replaced by its decimal value. For "0x1F" the 'x' sets hex, which admits the
// F, and the token ends up as "31".
int32_t DDSExpression_scanNumber(DDS_ExpressionEvaluator *self) {
    const char *const METHOD_NAME = "DDS_ExpressionEvaluator_get_next_token";
    self->tokenKind = DDS_ExpressionEvaluator_TOKEN_OPERAND;
    bool dot = false;
    bool hex = false;
    int32_t length = 0;
    int32_t result = DDS_ExpressionEvaluator_OK;
    // The cast matters because isxdigit is undefined for negative arguments, which a plain char
    // above 127 can give.
    for (char c = *self->current; isxdigit((unsigned char)c) || c == '.' || c == 'x' || c == 'X';
         c = *self->current) {
        if (c == '.') {
            if (dot || hex) {
                return DDSExpression_syntaxError(self, METHOD_NAME, "unexpected '.'");
            }
            dot = true;
        } else if (c == 'x' || c == 'X') {
            if (hex || dot) {
                return DDSExpression_syntaxError(self, METHOD_NAME, "unexpected 'x'");
            }
            hex = true;
        } else if (DDSExpression_isHexLetter(c) && !hex) {
            // Letters a to f count only after the 'x', so "12ab" stops here at the 'a'.
            return DDSExpression_syntaxError(self, METHOD_NAME, "unexpected hexadecimal digit");
        }
        if (!DDSExpression_append(self, &length, c, &result)) {
            return result;
        }
        ++self->current;
    }
    if (hex) {
        uint32_t value = 0;
        if (!DDSExpression_convertHex(self->token, &value)) {
            return DDSExpression_syntaxError(self, METHOD_NAME, "invalid HEX value");
        }
        DDSExpression_setValue(self, (int32_t)value);
    }
    return DDS_ExpressionEvaluator_OK;
}

bool DDSExpression_isNameChar(char c) {
    return isalnum((unsigned char)c) || c == '_' || c == ':';
}

// Replaces the name in the token by its value. The column is passed in because the read position
// has already moved past the name when a lookup fails.
int32_t DDSExpression_resolveName(DDS_ExpressionEvaluator *self, int32_t column) {
    const char *const METHOD_NAME = "DDS_ExpressionEvaluator_get_next_token";
    // Tested before the callback and without regard to case, so a variable called TRUE or False
    // can't be reached.
    if (strcasecmp(self->token, "true") == 0 || strcasecmp(self->token, "false") == 0) {
        DDSExpression_setValue(self, self->token[0] == 't' || self->token[0] == 'T' ? 1 : 0);
        return DDS_ExpressionEvaluator_OK;
    }
    if (self->getVariableValue == nullptr) {
        DDSXMLLog_error(METHOD_NAME, &QAVLOG_ANY_s, "getVariableValue has not been set");
        self->token[0] = '\0';
        return DDS_ExpressionEvaluator_TOO_LONG;
    }
    int32_t value = 0;
    // The callback gets the token buffer itself as the name. It must not start another evaluation
    // on the same object, since that would reset the read position, the token and the nesting
    // count of the one in progress.
    int32_t result = self->getVariableValue(self, &value, self->token, self->parameter);
    // Any result other than OK goes back to the caller unchanged, so the callback's own codes pass
    // through the parser.
    if (result != DDS_ExpressionEvaluator_OK) {
        DDSXMLLog_error(METHOD_NAME, &DDSXML_LOG_EXPRESSION_ERROR_ds, column,
                        "error getting expression value");
        self->token[0] = '\0';
        return result;
    }
    DDSExpression_setValue(self, value);
    return DDS_ExpressionEvaluator_OK;
}

int32_t DDSExpression_scanName(DDS_ExpressionEvaluator *self) {
    const char *const METHOD_NAME = "DDS_ExpressionEvaluator_get_next_token";
    self->tokenKind = DDS_ExpressionEvaluator_TOKEN_OPERAND;
    const int32_t column = DDSExpression_column(self);
    int32_t length = 0;
    int32_t result = DDS_ExpressionEvaluator_OK;
    while (DDSExpression_isNameChar(*self->current)) {
        int32_t take = 1;
        if (*self->current == ':') {
            // Scope separators come as "::", never one or three colons in a row.
            if (self->current[1] != ':') {
                // Steps over the lone colon so that the logged column is where the second one was
                // expected.
                ++self->current;
                return DDSExpression_syntaxError(self, METHOD_NAME, "expected '::'");
            }
            if (self->current[2] == ':') {
                self->current += 2;
                return DDSExpression_syntaxError(self, METHOD_NAME, "unexpected ':'");
            }
            // Both colons are taken in one round; taken singly, the second would be checked as the
            // start of a new separator and refused.
            take = 2;
        }
        for (int32_t i = 0; i < take; ++i) {
            if (!DDSExpression_append(self, &length, *self->current, &result)) {
                return result;
            }
            ++self->current;
        }
    }
    return DDSExpression_resolveName(self, column);
}

// Shifts must be written doubled but are stored as a single '<' or '>', so each operator is one
// character and the levels can list theirs in a plain string.
int32_t DDSExpression_scanOperator(DDS_ExpressionEvaluator *self) {
    const char *const METHOD_NAME = "DDS_ExpressionEvaluator_get_next_token";
    self->tokenKind = DDS_ExpressionEvaluator_TOKEN_OPERATOR;
    const char c = *self->current++;
    if (c == '<' || c == '>') {
        if (*self->current != c) {
            return DDSExpression_syntaxError(self, METHOD_NAME, c == '<' ? "expected '<'" : "expected '>'");
        }
        ++self->current;
    }
    self->token[0] = c;
    self->token[1] = '\0';
    return DDS_ExpressionEvaluator_OK;
}

// Reads a quoted character and leaves its numeric code as the token: 'A' gives "65" and '\n' gives
// "10".
int32_t DDSExpression_scanCharacter(DDS_ExpressionEvaluator *self) {
    const char *const METHOD_NAME = "DDS_ExpressionEvaluator_get_next_token";
    self->tokenKind = DDS_ExpressionEvaluator_TOKEN_OPERAND;
    ++self->current;  // the opening quote
    char c = *self->current;
    if (c == '\'') {
        return DDSExpression_syntaxError(self, METHOD_NAME, "empty character");
    }
    // Must come before the advance below, which would otherwise step past the end of the text.
    if (c == '\0') {
        return DDSExpression_syntaxError(self, METHOD_NAME, "expected '''");
    }
    ++self->current;
    if (c == '\\') {
        // Pairs of an escape letter and the character it stands for, hence the step of 2 and
        // found[1]. A text that ends right after the backslash matches no pair and is refused.
        static const char ESCAPES[] = "n\nt\tb\bv\vf\fr\ra\a\\\\''\"\"";
        const char *found = nullptr;
        for (const char *e = ESCAPES; *e != '\0'; e += 2) {
            if (*e == *self->current) {
                found = e;
                break;
            }
        }
        if (found == nullptr) {
            return DDSExpression_syntaxError(self, METHOD_NAME, "invalid scape character");
        }
        c = found[1];
        ++self->current;
    }
    if (*self->current != '\'') {
        return DDSExpression_syntaxError(self, METHOD_NAME, "expected '''");
    }
    ++self->current;
    // Going through signed char gives the same value whether or not plain char is signed: byte
    // 0xE9 becomes -23.
    DDSExpression_setValue(self, (int32_t)(signed char)c);
    return DDS_ExpressionEvaluator_OK;
}

// The kind is compared as well as the text, because an operand such as "-5" also begins with an
// operator character. The empty token at the end of the text matches no operator, even when the
// kind is still that of an operator before it.
bool DDSExpression_isOperatorToken(const DDS_ExpressionEvaluator *self, char op) {
    return self->tokenKind == DDS_ExpressionEvaluator_TOKEN_OPERATOR && self->token[0] == op &&
           self->token[1] == '\0';
}

// One step of a binary level: the operator's result on the two operands, or a syntax error for
// the divisions that have no 32-bit result.
int32_t DDSExpression_combine(DDS_ExpressionEvaluator *self, char op, int32_t left, int32_t right,
                              int32_t *value) {
    const char *const METHOD_NAME = "DDS_ExpressionEvaluator_evaluate_multiplicative";
    // Unsigned copies serve the bitwise operators and the shift counts; the checked arithmetic and
    // the divisions use the signed operands.
    const uint32_t a = (uint32_t)left;
    const uint32_t b = (uint32_t)right;
    switch (op) {
        case '|':
            *value = (int32_t)(a | b);
            break;
        case '^':
            *value = (int32_t)(a ^ b);
            break;
        case '&':
            *value = (int32_t)(a & b);
            break;
        case '<':
            *value = (int32_t)(a << (b % 32u));
            break;
        case '>':
            *value = left >> (b % 32u);
            break;  // arithmetic: the sign is copied
        case '+':
        case '-':
        case '*': {
            // A sum, difference or product that leaves the 32-bit range would silently define a
            // different constant than the one written: refused, like a division by zero.
            int32_t result = 0;
            const bool overflow = op == '+'   ? __builtin_add_overflow(left, right, &result)
                                  : op == '-' ? __builtin_sub_overflow(left, right, &result)
                                              : __builtin_mul_overflow(left, right, &result);
            if (overflow) {
                return DDSExpression_syntaxError(self, METHOD_NAME, "integer overflow");
            }
            *value = result;
            break;
        }
        default:  // '/' and '%'
            // Only these two remain, since op comes from the operator strings of the levels. Both
            // truncate toward zero: -7 / 2 is -3 and -7 % 2 is -1. A new operator needs its own
            // case, or it would be computed as a remainder.
            if (right == 0) {
                return DDSExpression_syntaxError(self, METHOD_NAME, "division by zero");
            }
            if (left == INT32_MIN && right == -1) {
                return DDSExpression_syntaxError(self, METHOD_NAME, "integer overflow in division");
            }
            *value = op == '/' ? left / right : left % right;
            break;
    }
    return DDS_ExpressionEvaluator_OK;
}

// The signature shared by the evaluate functions, which lets binaryLevel take the next tighter one
// as an argument.
typedef int32_t (*DDSExpression_Level)(DDS_ExpressionEvaluator *, int32_t *);

// A left-associative binary level over its operators and the next tighter level.
int32_t DDSExpression_binaryLevel(DDS_ExpressionEvaluator *self, int32_t *value, const char *operators,
                                  DDSExpression_Level tighter) {
    int32_t result = tighter(self, value);
    // Folding each result back into *value makes the level left-associative: 10 - 3 - 2 goes from
    // 10 to 7 to 5. An error from any step ends the loop and is returned.
    while (result == DDS_ExpressionEvaluator_OK) {
        char op = '\0';
        for (const char *o = operators; *o != '\0'; ++o) {
            if (DDSExpression_isOperatorToken(self, *o)) {
                op = *o;
            }
        }
        // The look-ahead belongs to a looser level, to a closing parenthesis or to the end of the
        // text, so it is left loaded for the caller.
        if (op == '\0') {
            break;
        }
        result = DDS_ExpressionEvaluator_get_next_token(self);
        int32_t right = 0;
        if (result == DDS_ExpressionEvaluator_OK) {
            result = tighter(self, &right);
        }
        if (result == DDS_ExpressionEvaluator_OK) {
            result = DDSExpression_combine(self, op, *value, right, value);
        }
    }
    return result;
}

}  // namespace

bool DDS_ExpressionEvaluator_is_operator(char c) {
    // strchr also finds the terminator of its string, so without the first test the end of the
    // text would count as an operator. Parentheses are listed because scanOperator reads them too.
    return c != '\0' && strchr("%&()*+-/<>^|~", c) != nullptr;
}

// Returns null when the allocation fails; otherwise the caller releases the object with the delete
// function. A null callback is accepted, but then names other than true and false fail to resolve.
DDS_ExpressionEvaluator *DDS_ExpressionEvaluator_new(
    DDS_ExpressionEvaluator_GetVariableValueFunction callback, void *parameter) {
    DDS_ExpressionEvaluator *self = nullptr;
    if (QAVOsapiHeap_allocateStructure(&self, DDS_ExpressionEvaluator) == nullptr) {
        DDSXMLLog_error("DDS_ExpressionEvaluator_new", &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                        (int)sizeof(DDS_ExpressionEvaluator));
        return nullptr;
    }
    // This leaves the read position null, so evaluate has to set it before a token can be fetched.
    memset(static_cast<void *>(self), 0, sizeof(*self));
    self->getVariableValue = callback;
    self->parameter = parameter;
    return self;
}

// Frees only the evaluator. The parameter given at creation remains the caller's to release.
void DDS_ExpressionEvaluator_delete(DDS_ExpressionEvaluator *self) {
    if (self != nullptr) {
        QAVOsapiHeap_freeStructure(self);
    }
}

// Loads the next token, choosing a scanner by the first character. The text is cleared first, so
// the end of the input shows as an empty token.
int32_t DDS_ExpressionEvaluator_get_next_token(DDS_ExpressionEvaluator *self) {
    self->token[0] = '\0';
    DDSExpression_skipSpace(self);
    const char c = *self->current;
    int32_t result = DDS_ExpressionEvaluator_OK;
    if (c == '\0') {
        return DDS_ExpressionEvaluator_OK;  // the empty token; the kind stays
    } else if (c >= '0' && c <= '9') {
        result = DDSExpression_scanNumber(self);
    } else if (isalpha((unsigned char)c) || c == '_' || c == ':') {
        result = DDSExpression_scanName(self);
    } else if (DDS_ExpressionEvaluator_is_operator(c)) {
        result = DDSExpression_scanOperator(self);
    } else if (c == '\'') {
        result = DDSExpression_scanCharacter(self);
    } else {
        result =
            DDSExpression_syntaxError(self, "DDS_ExpressionEvaluator_get_next_token", "unexpected character");
    }
    if (result == DDS_ExpressionEvaluator_OK) {
        // Moves on to the next token, so that an error found later by the parser is logged at that
        // position and not at the blanks before it.
        DDSExpression_skipSpace(self);
    }
    return result;
}

// Handles a parenthesised expression or a single operand, then loads the token after it, which the
// binary levels test for their operators.
int32_t DDS_ExpressionEvaluator_evaluate_literals(DDS_ExpressionEvaluator *self, int32_t *value) {
    const char *const METHOD_NAME = "DDS_ExpressionEvaluator_evaluate_literals";
    if (DDSExpression_isOperatorToken(self, '(')) {
        int32_t result = DDS_ExpressionEvaluator_get_next_token(self);
        if (result != DDS_ExpressionEvaluator_OK) {
            return result;
        }
        if (DDSExpression_isOperatorToken(self, ')')) {
            return DDSExpression_syntaxError(self, METHOD_NAME, "empty parenthesis expression");
        }
        // Parentheses are the only way back to the top of the descent, so this count bounds the
        // recursion and with it the stack that a long run of '(' can use.
        if (self->nesting >= DDS_ExpressionEvaluator_MAX_NESTING) {
            return DDSExpression_syntaxError(self, METHOD_NAME, "parentheses nested too deeply");
        }
        ++self->nesting;
        result = DDS_ExpressionEvaluator_evaluate_or(self, value);
        // Lowered before the result is examined, so the count is balanced on failure too.
        --self->nesting;
        if (result != DDS_ExpressionEvaluator_OK) {
            return result;
        }
        if (!DDSExpression_isOperatorToken(self, ')')) {
            return DDSExpression_syntaxError(self, METHOD_NAME, "expected ')'");
        }
    } else if (self->tokenKind == DDS_ExpressionEvaluator_TOKEN_OPERAND && self->token[0] != '\0') {
        uint32_t converted = 0;
        if (!DDSExpression_convertDecimal(self->token, &converted)) {
            return DDSExpression_syntaxError(self, METHOD_NAME, "invalid number");
        }
        *value = (int32_t)converted;
    } else {
        return DDSExpression_syntaxError(self, METHOD_NAME, "expected '(' or number");
    }
    return DDS_ExpressionEvaluator_get_next_token(self);
}

// Accepts at most one sign or complement: "--1" is refused because evaluate_literals finds an
// operator, while "-(-1)" gives 1. It sits below the multiplicative level, so 2 * -3 works.
int32_t DDS_ExpressionEvaluator_evaluate_unary(DDS_ExpressionEvaluator *self, int32_t *value) {
    char op = '\0';
    if (DDSExpression_isOperatorToken(self, '+') || DDSExpression_isOperatorToken(self, '-') ||
        DDSExpression_isOperatorToken(self, '~')) {
        op = self->token[0];
        int32_t result = DDS_ExpressionEvaluator_get_next_token(self);
        if (result != DDS_ExpressionEvaluator_OK) {
            return result;
        }
    }
    int32_t result = DDS_ExpressionEvaluator_evaluate_literals(self, value);
    if (result == DDS_ExpressionEvaluator_OK && op == '-') {
        *value = (int32_t)(0u - (uint32_t)*value);
    } else if (result == DDS_ExpressionEvaluator_OK && op == '~') {
        *value = (int32_t) ~(uint32_t)*value;
    }
    return result;
}

int32_t DDS_ExpressionEvaluator_evaluate_multiplicative(DDS_ExpressionEvaluator *self, int32_t *value) {
    return DDSExpression_binaryLevel(self, value, "*/%", DDS_ExpressionEvaluator_evaluate_unary);
}

int32_t DDS_ExpressionEvaluator_evaluate_additive(DDS_ExpressionEvaluator *self, int32_t *value) {
    return DDSExpression_binaryLevel(self, value, "+-", DDS_ExpressionEvaluator_evaluate_multiplicative);
}

// Shifts bind looser than sums, as in C: 1 + 2 << 3 is 24.
int32_t DDS_ExpressionEvaluator_evaluate_shift(DDS_ExpressionEvaluator *self, int32_t *value) {
    return DDSExpression_binaryLevel(self, value, "<>", DDS_ExpressionEvaluator_evaluate_additive);
}

int32_t DDS_ExpressionEvaluator_evaluate_and(DDS_ExpressionEvaluator *self, int32_t *value) {
    return DDSExpression_binaryLevel(self, value, "&", DDS_ExpressionEvaluator_evaluate_shift);
}

int32_t DDS_ExpressionEvaluator_evaluate_xor(DDS_ExpressionEvaluator *self, int32_t *value) {
    return DDSExpression_binaryLevel(self, value, "^", DDS_ExpressionEvaluator_evaluate_and);
}

// The loosest level and so the entry point for a whole expression or the inside of a parenthesis.
// In 1 | 2 ^ 3 & 2, the & gives 2, the ^ gives 0 and the | gives 1.
int32_t DDS_ExpressionEvaluator_evaluate_or(DDS_ExpressionEvaluator *self, int32_t *value) {
    return DDSExpression_binaryLevel(self, value, "|", DDS_ExpressionEvaluator_evaluate_xor);
}

// The text must be terminated and stay valid during the call, as it is read in place. *value is
// meaningful only when the result is OK: 7 / 0 fails with 7 left in it.
int32_t DDS_ExpressionEvaluator_evaluate(DDS_ExpressionEvaluator *self, int32_t *value, const char *text) {
    *value = 0;
    self->start = text;
    self->current = text;
    // Clears what an earlier evaluation left, so one object can be used for several texts in turn.
    self->tokenKind = 0;
    self->nesting = 0;
    int32_t result = DDS_ExpressionEvaluator_get_next_token(self);
    if (self->token[0] == '\0') {
        DDSXMLLog_error("DDS_ExpressionEvaluator_evaluate", &DDSXML_LOG_EXPRESSION_ERROR_ds,
                        DDSExpression_column(self), "empty expression");
        return DDS_ExpressionEvaluator_SYNTAX_ERROR;
    }
    // Reached with an error only when the first token is too long, the one failure that keeps its
    // text.
    if (result != DDS_ExpressionEvaluator_OK) {
        return result;
    }
    return DDS_ExpressionEvaluator_evaluate_or(self, value);
}
