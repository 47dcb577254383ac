#pragma once
// Integer expressions of XML type definitions: the value of a <const>, string and sequence
// bounds, array dimensions and union case labels. Signed 32-bit arithmetic with decimal,
// hexadecimal and character literals, true and false, and names whose values the user resolves
// through getVariableValue. The evaluator knows nothing of XML.
//
// Results: 0 success; DDS_ExpressionEvaluator_SYNTAX_ERROR (2) for a malformed text, a division
// by zero or the one quotient that does not fit (-2147483648 / -1); 4 for a token longer than
// 254 characters or a name met without getVariableValue; any other non-zero code returned by
// getVariableValue is passed through. Every failure is logged under the DDS module's XML
// submodule. One thread at a time uses an evaluator.

#include <cstdint>

struct DDS_ExpressionEvaluator;

// Resolves name to *value; 0, or an error code that ends the evaluation.
typedef int32_t (*DDS_ExpressionEvaluator_GetVariableValueFunction)(DDS_ExpressionEvaluator *self,
                                                                    int32_t *value, const char *name,
                                                                    void *parameter);

constexpr int32_t DDS_ExpressionEvaluator_OK = 0;
constexpr int32_t DDS_ExpressionEvaluator_SYNTAX_ERROR = 2;
constexpr int32_t DDS_ExpressionEvaluator_NOT_FOUND = 3;  // what the XML callbacks return
constexpr int32_t DDS_ExpressionEvaluator_TOO_LONG = 4;
constexpr int32_t DDS_ExpressionEvaluator_TOKEN_SIZE = 256;
// Parentheses nest at most this deep: each level takes stack, and a document may nest thousands.
constexpr int32_t DDS_ExpressionEvaluator_MAX_NESTING = 64;

constexpr int32_t DDS_ExpressionEvaluator_TOKEN_OPERAND = 1;
constexpr int32_t DDS_ExpressionEvaluator_TOKEN_OPERATOR = 2;

struct DDS_ExpressionEvaluator {
    DDS_ExpressionEvaluator_GetVariableValueFunction getVariableValue;  // may be NULL
    void *parameter;                                                    // for getVariableValue
    const char *start;    // the text being evaluated; not owned, valid during one evaluation
    const char *current;  // the scan position in it
    char token[DDS_ExpressionEvaluator_TOKEN_SIZE];  // the current token, NUL-terminated
    int32_t tokenKind;  // DDS_ExpressionEvaluator_TOKEN_*; unchanged at the end of the text
    int32_t nesting;    // the parentheses open around the current token
};

// A zero-filled evaluator, or NULL (logged) when memory runs out.
DDS_ExpressionEvaluator *DDS_ExpressionEvaluator_new(
    DDS_ExpressionEvaluator_GetVariableValueFunction callback, void *parameter);
// NULL is ignored.
void DDS_ExpressionEvaluator_delete(DDS_ExpressionEvaluator *self);
// *value is 0 first and the expression's value on success (undefined after a failure).
int32_t DDS_ExpressionEvaluator_evaluate(DDS_ExpressionEvaluator *self, int32_t *value, const char *text);

// The steps, one per precedence level from the tightest; each scans on from the current token.
int32_t DDS_ExpressionEvaluator_get_next_token(DDS_ExpressionEvaluator *self);
int32_t DDS_ExpressionEvaluator_evaluate_literals(DDS_ExpressionEvaluator *self, int32_t *value);
int32_t DDS_ExpressionEvaluator_evaluate_unary(DDS_ExpressionEvaluator *self, int32_t *value);
int32_t DDS_ExpressionEvaluator_evaluate_multiplicative(DDS_ExpressionEvaluator *self, int32_t *value);
int32_t DDS_ExpressionEvaluator_evaluate_additive(DDS_ExpressionEvaluator *self, int32_t *value);
int32_t DDS_ExpressionEvaluator_evaluate_shift(DDS_ExpressionEvaluator *self, int32_t *value);
int32_t DDS_ExpressionEvaluator_evaluate_and(DDS_ExpressionEvaluator *self, int32_t *value);
int32_t DDS_ExpressionEvaluator_evaluate_xor(DDS_ExpressionEvaluator *self, int32_t *value);
int32_t DDS_ExpressionEvaluator_evaluate_or(DDS_ExpressionEvaluator *self, int32_t *value);
// TRUE for the characters that begin an operator token: % & ( ) * + - / < > ^ | ~
bool DDS_ExpressionEvaluator_is_operator(char c);
