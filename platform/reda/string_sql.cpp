// The restricted filter dialect: a text of terms "field op operand" joined by AND and OR, with
// one level of parentheses, parsed into disjunctive normal form; and the test whether a writer's
// and a reader's expressions can both hold for one sample.
//
// The parser keeps the branches of the expression in one list and appends every new branch at
// its end, so the branches that the current AND-sequence feeds are always the list's tail, from
// activeStart on. A group "( ... OR ... )" multiplies that tail: its first alternative extends
// the branches as they are, and each further alternative gets fresh copies of their terms up to
// branchPrefixEnd (marked at the "("). Copies point at the texts of the term they copy
// (sharedText 1); only the original frees them.
//
// Expressions arrive from remote peers. Groups multiply the branches, so a short text could
// otherwise ask for an exponential number of terms: an expression stops at
// REDAString_SQL_TERM_LIMIT terms and then fails to parse, which the intersection test answers
// with "intersects", as it does for any text it cannot analyse.

#include <cstdlib>
#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/log/log.h"
#include "platform/osapi/heap.h"
#include "platform/reda/string.h"

namespace {

constexpr uint32_t REDAString_SUBMODULE_MASK = 0x2000;
constexpr const char *REDAString_PARSE_METHOD = "REDAString_parseSQLExpression";
constexpr int32_t REDAString_SQL_TERM_LIMIT = 1024;
// MATCH operands are comma-separated pattern lists compared with no escape and pathname.
constexpr int REDAString_MATCH_FLAGS = REDAString_FNMATCH_NOESCAPE | REDAString_FNMATCH_PATHNAME;

// Only reports: the level and reason go to the log, and the caller has to return its own failure.
// Allocation failures inside the parser do not pass through here, so a failed parse does not imply
// a logged reason.
void REDAString_logParseFailure(uint32_t level, const char *reason) {
    QAVLog_logIf(QAVLog_g_maskReda, REDAString_SUBMODULE_MASK, level, REDAString_PARSE_METHOD,
                 &QAVLOG_ANY_FAILURE_s, reason);
}

// A word of the text (or of a parameter): not zero-terminated.
struct REDAStringSQLWord {
    // Points into the expression text or into a parameter string and owns nothing, so it is valid
    // only while that text lives. REDAString_createTerm copies the characters, which is why a
    // finished expression does not depend on either input.
    const char *start;
    size_t length;
};

// State of one parse. The fields from head to activeStart describe the branch list, and the group
// fields matter only between a "(" and its ")". The parser holds no cleanup of its own: whatever
// hangs off head after a failure has to be released by the owner of the parser.
struct REDAStringSQLParser {
    const char *cursor;
    char separator;
    const REDAStringSQLParameters *parameters;
    REDAStringSQLTerm *head;         // first term of the first branch
    // Meaningful only once head is set; it lets a new branch be linked without walking the list.
    REDAStringSQLTerm *lastBranch;   // first term of the last branch
    REDAStringSQLTerm *activeStart;  // AND-terms go to this branch and every one after it
    bool startNewBranch;             // the next term begins a branch of its own
    bool inGroup;
    REDAStringSQLTerm *groupPrefixStart;  // first branch fed at the "(", NULL when none was
    int32_t groupPrefixCount;             // branches fed at the "("
    REDAStringSQLTerm *groupFirstBranch;  // first branch a group without prefix began
    // Counts copies as well as parsed terms and never goes down during a parse, so the limit
    // covers the size of the whole expanded expression.
    int32_t termCount;
};

void REDAString_skipSeparators(REDAStringSQLParser *parser) {
    // The end test comes first, so a separator of '\0' cannot carry the cursor past the
    // terminator.
    while (*parser->cursor != '\0' && *parser->cursor == parser->separator) {
        ++parser->cursor;
    }
}

// Reads up to the next separator or the end; true when a separator follows the word.
bool REDAString_readWord(REDAStringSQLParser *parser, REDAStringSQLWord *word) {
    const char *start = parser->cursor;
    while (*parser->cursor != '\0' && *parser->cursor != parser->separator) {
        ++parser->cursor;
    }
    word->start = start;
    word->length = (size_t)(parser->cursor - start);
    return *parser->cursor != '\0';
}

// keyword (upper case) followed by the separator, compared without regard to case.
bool REDAString_keywordAt(const REDAStringSQLParser *parser, const char *keyword) {
    const int32_t length = (int32_t)strlen(keyword);
    // A zero result means the text held as many characters as the keyword, so reading
    // cursor[length] stays within the terminated string. Requiring the separator there keeps
    // "ORDER" from passing as "OR", and also means that a keyword at the very end of the text does
    // not match.
    return REDAString_compareNoCaseN(parser->cursor, keyword, length) == 0 &&
           parser->cursor[length] != '\0' && parser->cursor[length] == parser->separator;
}

bool REDAString_wordIs(const REDAStringSQLWord &word, const char *text) {
    // Comparing lengths first keeps ">" from matching ">=" and keeps the comparison inside the
    // word, which has no terminator.
    return word.length == strlen(text) &&
           REDAString_compareNoCaseN(word.start, text, (int32_t)word.length) == 0;
}

// The operator must be a word of its own: with a space as separator "x = 1" is understood, whereas
// "x=1" is read as one field name and fails for want of an operator. The -1 for no match relies on
// the operator codes being non-negative, as parseTerm tests for a value below zero.
int32_t REDAString_operatorOf(const REDAStringSQLWord &word) {
    static const struct {
        const char *text;
        int32_t code;
    } operators[] = {
        {"=", REDAString_SQL_OPERATOR_EQUAL},
        {"<>", REDAString_SQL_OPERATOR_NOT_EQUAL},
        {">", REDAString_SQL_OPERATOR_GREATER},
        {"<", REDAString_SQL_OPERATOR_LESS},
        {">=", REDAString_SQL_OPERATOR_GREATER_OR_EQUAL},
        {"<=", REDAString_SQL_OPERATOR_LESS_OR_EQUAL},
        {"BETWEEN", REDAString_SQL_OPERATOR_BETWEEN},
        {"MATCH", REDAString_SQL_OPERATOR_MATCH},
    };
    for (const auto &op : operators) {
        if (REDAString_wordIs(word, op.text)) {
            return op.code;
        }
    }
    return -1;
}

// Replaces a parameter reference "%n" by the n-th parameter text.
bool REDAString_resolveOperand(const REDAStringSQLParser *parser, REDAStringSQLWord *operand,
                               uint32_t missingParametersLevel) {
    // Only a leading '%' marks a reference; other operands, including empty ones, are left as they
    // are.
    if (operand->length == 0 || operand->start[0] != '%') {
        return true;
    }
    const REDAStringSQLParameters *parameters = parser->parameters;
    if (parameters == nullptr) {
        REDAString_logParseFailure(missingParametersLevel, "publisher filter does not support parameters");
        return false;
    }
    // Saturates rather than overflows: any index past the count fails below.
    int64_t index = 0;
    for (size_t i = 1; i < operand->length && operand->start[i] >= '0' && operand->start[i] <= '9'; ++i) {
        if (index <= INT32_MAX) {
            index = index * 10 + (operand->start[i] - '0');
        }
    }
    // The index is zero-based: with a count of 2, "%0" and "%1" resolve and "%2" fails.
    if (index >= parameters->count) {
        REDAString_logParseFailure(QAVLog_LEVEL_WARNING, "parameter index exceeds number of parameters");
        return false;
    }
    // The parameters lie back to back, each with its own terminator, so reaching the n-th means
    // stepping over n strings. This needs strings to hold at least count of them; for "%1" the
    // loop runs once and lands just behind the first terminator.
    const char *text = parameters->strings;
    for (int64_t i = 0; i < index; ++i) {
        text += strlen(text) + 1;
    }
    operand->start = text;
    operand->length = strlen(text);
    return true;
}

// A term that owns "field\0first\0[second\0]" in one heap string.
REDAStringSQLTerm *REDAString_createTerm(const REDAStringSQLWord &field, const REDAStringSQLWord &first,
                                         const REDAStringSQLWord *second, int32_t operatorCode) {
    // For "x BETWEEN 1 AND 10" this is 2 + 2 + 3 = 7 bytes: each text plus its terminator. Without
    // a second operand the last part drops out.
    size_t size = field.length + 1 + first.length + 1 + ((second != nullptr) ? second->length + 1 : 0);
    if (size >= (size_t)INT32_MAX) {
        return nullptr;
    }
    REDAStringSQLTerm *term = nullptr;
    char *texts = nullptr;
    if (QAVOsapiHeap_allocateStructure(&term, REDAStringSQLTerm) == nullptr) {
        return nullptr;
    }
    if (QAVOsapiHeap_allocateString(&texts, size) == nullptr) {
        QAVOsapiHeap_freeStructure(term);
        return nullptr;
    }
    // The block comes zero-filled, so every text is already terminated.
    term->fieldName = texts;
    memcpy(term->fieldName, field.start, field.length);
    term->firstOperand = term->fieldName + field.length + 1;
    memcpy(term->firstOperand, first.start, first.length);
    if (second != nullptr) {
        term->secondOperand = term->firstOperand + first.length + 1;
        memcpy(term->secondOperand, second->start, second->length);
    }
    // The list links and, outside BETWEEN, secondOperand are not set here. The list walks stop at
    // null links, so they need the structure to come zeroed from the allocator.
    term->operatorCode = operatorCode;
    term->sharedText = 0;
    return term;
}

// Duplicates the term but neither its texts nor its list links; the caller links the copy where it
// belongs. A copy made from another copy is marked shared as well, so each text block keeps
// exactly one owner. Original and copies must stay in the same expression, because the copies'
// pointers dangle once the original is gone.
REDAStringSQLTerm *REDAString_copyTerm(const REDAStringSQLTerm *source) {
    REDAStringSQLTerm *copy = nullptr;
    if (QAVOsapiHeap_allocateStructure(&copy, REDAStringSQLTerm) == nullptr) {
        return nullptr;
    }
    copy->fieldName = source->fieldName;
    copy->firstOperand = source->firstOperand;
    copy->secondOperand = source->secondOperand;
    copy->operatorCode = source->operatorCode;
    copy->sharedText = 1;
    return copy;
}

void REDAString_deleteTerm(REDAStringSQLTerm *term) {
    // fieldName is the start of the block that also holds the operands, so this one call releases
    // all the texts. For a copy only the flag is read, which makes the order in which original and
    // copies are deleted irrelevant.
    if (term->sharedText == 0) {
        QAVOsapiHeap_freeString(term->fieldName);
    }
    QAVOsapiHeap_freeStructure(term);
}

bool REDAString_reserveTerms(REDAStringSQLParser *parser, int32_t count) {
    // Subtracting from the limit avoids overflow in the sum. With 1020 terms counted, a request
    // for 4 still fits and one for 5 is refused without changing the count.
    if (count > REDAString_SQL_TERM_LIMIT - parser->termCount) {
        REDAString_logParseFailure(QAVLog_LEVEL_WARNING, "parenthesis complexity exceeded for match");
        return false;
    }
    parser->termCount += count;
    return true;
}

void REDAString_linkBranch(REDAStringSQLParser *parser, REDAStringSQLTerm *first) {
    if (parser->head == nullptr) {
        parser->head = first;
    } else {
        // The chain of branches runs through their first terms only; nextBranch of later terms in
        // a branch is not used.
        parser->lastBranch->nextBranch = first;
    }
    parser->lastBranch = first;
}

// Takes term: on failure it is freed or already part of the expression.
bool REDAString_appendTerm(REDAStringSQLParser *parser, REDAStringSQLTerm *term) {
    // After an OR outside a group, or at the start, the term opens a branch and becomes
    // activeStart. Being last in the list, it is then the only branch that following AND-terms
    // reach.
    if (parser->startNewBranch) {
        if (!REDAString_reserveTerms(parser, 1)) {
            REDAString_deleteTerm(term);
            return false;
        }
        term->branchTail = term;
        // Inside a group this branch has no part that precedes the "(", hence no prefix to mark.
        term->branchPrefixEnd = parser->inGroup ? nullptr : term;
        REDAString_linkBranch(parser, term);
        parser->activeStart = term;
        parser->startNewBranch = false;
        // Remembered just for the first alternative, so that closeGroup can widen the active range
        // back to it. For "(a = 1 OR b = 2) AND c = 3" the range is b's branch until the ")", then
        // both branches, and c is added to each.
        if (parser->inGroup && parser->groupFirstBranch == nullptr) {
            parser->groupFirstBranch = term;
        }
        return true;
    }
    int32_t branches = 0;
    for (REDAStringSQLTerm *b = parser->activeStart; b != nullptr; b = b->nextBranch) {
        ++branches;
    }
    // The whole demand is reserved before anything is linked, so a refused term is still unowned
    // and can be freed here.
    if (!REDAString_reserveTerms(parser, branches)) {
        REDAString_deleteTerm(term);
        return false;
    }
    for (REDAStringSQLTerm *b = parser->activeStart; b != nullptr; b = b->nextBranch) {
        // The first active branch takes the original and the later ones take copies. If a copy
        // fails, the original is already linked and goes away with the expression, so it must not
        // be freed here.
        REDAStringSQLTerm *added = (b == parser->activeStart) ? term : REDAString_copyTerm(term);
        if (added == nullptr) {
            return false;
        }
        b->branchTail->nextTerm = added;
        b->branchTail = added;
        // Inside a group the mark stays where the "(" put it; moving it would make the next
        // alternative inherit terms of the previous one.
        if (!parser->inGroup) {
            b->branchPrefixEnd = added;
        }
    }
    return true;
}

void REDAString_openGroup(REDAStringSQLParser *parser) {
    parser->inGroup = true;
    parser->groupFirstBranch = nullptr;
    parser->groupPrefixCount = 0;
    // When a new branch is due, nothing stands before the "(" in this AND-sequence. In "x = 1 OR
    // (y = 2" the x branch belongs to another alternative and must not be multiplied.
    parser->groupPrefixStart = parser->startNewBranch ? nullptr : parser->activeStart;
    for (REDAStringSQLTerm *b = parser->groupPrefixStart; b != nullptr; b = b->nextBranch) {
        b->branchPrefixEnd = b->branchTail;
        ++parser->groupPrefixCount;
    }
}

void REDAString_closeGroup(REDAStringSQLParser *parser) {
    parser->inGroup = false;
    // Makes the branches of every alternative active again, since an AND after the ")" applies to
    // the group as a whole. The new branches were appended behind the first one, so moving the
    // start back is enough.
    parser->activeStart =
        (parser->groupPrefixStart != nullptr) ? parser->groupPrefixStart : parser->groupFirstBranch;
}

// OR inside a group: the next alternative feeds fresh copies of the branches' prefixes.
bool REDAString_startGroupAlternative(REDAStringSQLParser *parser) {
    if (parser->groupPrefixCount == 0) {
        parser->startNewBranch = true;
        return true;
    }
    REDAStringSQLTerm *firstNew = nullptr;
    REDAStringSQLTerm *prefix = parser->groupPrefixStart;
    // Bounded by the count and not by the end of the list, because the loop appends to the very
    // list it walks.
    for (int32_t i = 0; i < parser->groupPrefixCount; ++i, prefix = prefix->nextBranch) {
        REDAStringSQLTerm *branch = nullptr;
        for (const REDAStringSQLTerm *source = prefix; source != nullptr; source = source->nextTerm) {
            if (!REDAString_reserveTerms(parser, 1)) {
                return false;
            }
            REDAStringSQLTerm *copy = REDAString_copyTerm(source);
            if (copy == nullptr) {
                return false;
            }
            if (branch == nullptr) {
                branch = copy;
                // Linked with its first term, before the branch is complete, so that a failure on
                // a later term still leaves it reachable from head and it gets freed.
                REDAString_linkBranch(parser, branch);
            } else {
                branch->branchTail->nextTerm = copy;
            }
            branch->branchTail = copy;
            branch->branchPrefixEnd = copy;
            // Terms behind the mark belong to the first alternative and are not carried over.
            if (source == prefix->branchPrefixEnd) {
                break;
            }
        }
        if (firstNew == nullptr) {
            firstNew = branch;
        }
    }
    // Only the new copies are fed until the next OR or the ")"; the branches of earlier
    // alternatives rest meanwhile.
    parser->activeStart = firstNew;
    return true;
}

// Reads one term and adds it to the active branches. On failure the branches may already be partly
// extended, so the expression is only fit for deletion.
bool REDAString_parseTerm(REDAStringSQLParser *parser) {
    if (*parser->cursor == '(') {
        if (parser->inGroup) {
            REDAString_logParseFailure(QAVLog_LEVEL_WARNING, "parenthesis complexity exceeded for match");
            return false;
        }
        REDAString_openGroup(parser);
        ++parser->cursor;
        REDAString_skipSeparators(parser);
        if (*parser->cursor == '(') {
            REDAString_logParseFailure(QAVLog_LEVEL_WARNING, "parenthesis complexity exceeded for match");
            return false;
        }
    }
    REDAStringSQLWord field{};
    // A field name must be followed by something, so empty text fails here, as does text that ends
    // after a connector and its separator.
    if (!REDAString_readWord(parser, &field)) {
        REDAString_logParseFailure(QAVLog_LEVEL_ERROR, "syntax error partial term");
        return false;
    }
    REDAString_skipSeparators(parser);
    REDAStringSQLWord operatorWord{};
    if (!REDAString_readWord(parser, &operatorWord)) {
        REDAString_logParseFailure(QAVLog_LEVEL_ERROR, "syntax error missing operand");
        return false;
    }
    const int32_t operatorCode = REDAString_operatorOf(operatorWord);
    if (operatorCode < 0) {
        REDAString_logParseFailure(QAVLog_LEVEL_ERROR, "syntax error no match for opcode");
        return false;
    }
    const bool between = operatorCode == REDAString_SQL_OPERATOR_BETWEEN;
    REDAString_skipSeparators(parser);
    REDAStringSQLWord first{};
    // The result is ignored because an operand may be the last word of the text.
    REDAString_readWord(parser, &first);
    REDAStringSQLWord second{};
    if (between) {
        REDAString_skipSeparators(parser);
        // The AND of a range is consumed here and thus never reaches parseConnector, where it
        // would join two terms.
        if (!REDAString_keywordAt(parser, "AND")) {
            REDAString_logParseFailure(QAVLog_LEVEL_ERROR, "syntax error missing AND from BETWEEN range");
            return false;
        }
        // Three letters plus the separator that keywordAt has just confirmed.
        parser->cursor += 4;
        REDAString_skipSeparators(parser);
        REDAString_readWord(parser, &second);
    }
    // A ")" that ends the term's last operand closes the group.
    REDAStringSQLWord *last = (between && second.length > 0) ? &second : &first;
    bool closesGroup = false;
    // The operand "3)" becomes "3" and closes the group; a ")" standing apart is left to
    // parseConnector. This has to come before parameters are resolved: "%0)" must lose its ")" to
    // be a plain reference, and a ")" at the end of a parameter's value is data, not syntax.
    if (last->length > 0 && last->start[last->length - 1] == ')') {
        if (!parser->inGroup) {
            REDAString_logParseFailure(QAVLog_LEVEL_WARNING, "unmatched parenthesis");
            return false;
        }
        --last->length;
        closesGroup = true;
    }
    if (!REDAString_resolveOperand(parser, &first, QAVLog_LEVEL_ERROR) ||
        (between && !REDAString_resolveOperand(parser, &second, QAVLog_LEVEL_WARNING))) {
        return false;
    }
    REDAStringSQLTerm *term = REDAString_createTerm(field, first, between ? &second : nullptr, operatorCode);
    if (term == nullptr || !REDAString_appendTerm(parser, term)) {
        return false;
    }
    // Must follow appendTerm: the last term still belongs to the current alternative alone,
    // whereas closing the group makes the branches of all its alternatives active.
    if (closesGroup) {
        REDAString_closeGroup(parser);
    }
    return true;
}

// After a term: the end, or a connector and the separators after it.
enum class REDAStringSQLNext { END, OR, AND, FAILED };

// Consumes an optional ")" before it looks for the end or a connector, so the cursor stands at the
// next term when OR or AND is returned.
REDAStringSQLNext REDAString_parseConnector(REDAStringSQLParser *parser) {
    REDAString_skipSeparators(parser);
    if (*parser->cursor == ')') {
        if (!parser->inGroup) {
            REDAString_logParseFailure(QAVLog_LEVEL_WARNING, "unmatched parenthesis");
            return REDAStringSQLNext::FAILED;
        }
        REDAString_closeGroup(parser);
        ++parser->cursor;
        REDAString_skipSeparators(parser);
    }
    if (*parser->cursor == '\0') {
        return REDAStringSQLNext::END;
    }
    REDAStringSQLNext next = REDAStringSQLNext::FAILED;
    if (REDAString_keywordAt(parser, "OR")) {
        // Two letters plus the confirmed separator.
        parser->cursor += 3;
        next = REDAStringSQLNext::OR;
    } else if (REDAString_keywordAt(parser, "AND")) {
        parser->cursor += 4;
        next = REDAStringSQLNext::AND;
    } else if (REDAString_keywordAt(parser, "NOT")) {
        REDAString_logParseFailure(QAVLog_LEVEL_WARNING, "NOT connector unsupported");
        return REDAStringSQLNext::FAILED;
    } else {
        REDAString_logParseFailure(QAVLog_LEVEL_WARNING, "no match for connector verb");
        return REDAStringSQLNext::FAILED;
    }
    REDAString_skipSeparators(parser);
    return next;
}

// AND binds tighter than OR because only OR changes where terms go: "a = 1 AND b = 2 OR c = 3"
// yields the branches a-b and c.
bool REDAString_parseExpression(REDAStringSQLParser *parser) {
    REDAString_skipSeparators(parser);
    for (;;) {
        if (!REDAString_parseTerm(parser)) {
            return false;
        }
        switch (REDAString_parseConnector(parser)) {
            case REDAStringSQLNext::END:
                return true;
            case REDAStringSQLNext::AND:
                // Nothing to prepare: the active branches stay as they are and the next term
                // extends them.
                break;
            case REDAStringSQLNext::OR:
                if (parser->inGroup) {
                    if (!REDAString_startGroupAlternative(parser)) {
                        return false;
                    }
                } else {
                    parser->startNewBranch = true;
                }
                break;
            case REDAStringSQLNext::FAILED:
                return false;
        }
    }
}

// Compatibility of "x S s1 [AND s2]" with "x L l1 [AND l2]", L's operator code not below S's.
template <typename T>
bool REDAString_operandsAgree(int32_t s, int32_t l, T s1, T s2, T l1, T l2) {
    switch (s) {
        case REDAString_SQL_OPERATOR_EQUAL:
            switch (l) {
                case REDAString_SQL_OPERATOR_EQUAL:
                    return s1 == l1;
                case REDAString_SQL_OPERATOR_NOT_EQUAL:
                    return s1 != l1;
                case REDAString_SQL_OPERATOR_GREATER:
                    return s1 > l1;
                case REDAString_SQL_OPERATOR_LESS:
                    return s1 < l1;
                case REDAString_SQL_OPERATOR_GREATER_OR_EQUAL:
                    return s1 >= l1;
                case REDAString_SQL_OPERATOR_LESS_OR_EQUAL:
                    return s1 <= l1;
                case REDAString_SQL_OPERATOR_BETWEEN:
                    return l1 <= s1 && s1 <= l2;
            }
            break;
        case REDAString_SQL_OPERATOR_GREATER:
            switch (l) {
                case REDAString_SQL_OPERATOR_LESS:
                case REDAString_SQL_OPERATOR_LESS_OR_EQUAL:
                    // Strict for both operators, because S excludes its own bound: "x > 5" and "x
                    // <= 5" share no value.
                    return s1 < l1;
                case REDAString_SQL_OPERATOR_BETWEEN:
                    return s1 < l2;
            }
            break;
        case REDAString_SQL_OPERATOR_LESS:
            switch (l) {
                case REDAString_SQL_OPERATOR_GREATER_OR_EQUAL:
                case REDAString_SQL_OPERATOR_BETWEEN:
                    return l1 < s1;
            }
            break;
        case REDAString_SQL_OPERATOR_GREATER_OR_EQUAL:
            switch (l) {
                case REDAString_SQL_OPERATOR_LESS_OR_EQUAL:
                    return s1 <= l1;
                case REDAString_SQL_OPERATOR_BETWEEN:
                    return s1 <= l2;
            }
            break;
        case REDAString_SQL_OPERATOR_LESS_OR_EQUAL:
            if (l == REDAString_SQL_OPERATOR_BETWEEN) {
                return l1 <= s1;
            }
            break;
        case REDAString_SQL_OPERATOR_BETWEEN:
            // Two closed ranges overlap when each ends no earlier than the other begins: 1 to 5
            // and 5 to 9 meet at 5, while 1 to 4 and 5 to 9 fail on 4 >= 5.
            return s2 >= l1 && l2 >= s1;
    }
    return true;
}

// All terms of a branch must hold together, so a single contradicting pair on the same field rules
// the combination out. Fields named on one side only set no restriction. True means that no
// writer-reader pair contradicts; terms within one branch are not checked against each other.
bool REDAString_branchesAgree(const REDAStringSQLTerm *writerBranch, const REDAStringSQLTerm *readerBranch) {
    for (const REDAStringSQLTerm *w = writerBranch; w != nullptr; w = w->nextTerm) {
        for (const REDAStringSQLTerm *r = readerBranch; r != nullptr; r = r->nextTerm) {
            if (REDAString_compareNoCase(w->fieldName, r->fieldName) != 0) {
                continue;
            }
            int compatible = 0;
            // Pattern lists are compared only when both sides use MATCH; termsIntersect treats a
            // MATCH against any other operator as compatible.
            if (w->operatorCode == REDAString_SQL_OPERATOR_MATCH &&
                r->operatorCode == REDAString_SQL_OPERATOR_MATCH) {
                compatible = REDAString_listsHaveCommonElementWith(w->firstOperand, r->firstOperand, ',',
                                                                   REDAString_patternsIntersect,
                                                                   REDAString_MATCH_FLAGS);
            } else {
                compatible = REDAString_termsIntersect(w, r);
            }
            if (!compatible) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// Returns 1 and hands the caller a list to release with REDAString_deleteSQLExpression, or returns
// 0 and leaves *expression untouched. Passing null parameters is allowed, but then any operand
// that starts with '%' makes the parse fail.
int REDAString_parseSQLExpression(REDAStringSQLTerm **expression, const char *text, char separator,
                                  const REDAStringSQLParameters *parameters) {
    if (expression == nullptr || text == nullptr) {
        QAVLog_logIf(QAVLog_g_maskReda, REDAString_SUBMODULE_MASK, QAVLog_LEVEL_ERROR,
                     REDAString_PARSE_METHOD, &QAVLOG_NULL_OBJECT);
        return 0;
    }
    REDAStringSQLParser parser{};
    parser.cursor = text;
    parser.separator = separator;
    parser.parameters = parameters;
    parser.startNewBranch = true;
    if (!REDAString_parseExpression(&parser)) {
        // Terms that were created but not linked have been freed by appendTerm, so head reaches
        // everything that remains. It is null when the very first term failed, which the delete
        // accepts.
        REDAString_deleteSQLExpression(parser.head);
        return 0;
    }
    *expression = parser.head;
    return 1;
}

void REDAString_deleteSQLExpression(REDAStringSQLTerm *expression) {
    REDAStringSQLTerm *branch = expression;
    while (branch != nullptr) {
        // The links live in the terms themselves, so both are read before the term that holds them
        // is freed.
        REDAStringSQLTerm *nextBranch = branch->nextBranch;
        REDAStringSQLTerm *term = branch;
        while (term != nullptr) {
            REDAStringSQLTerm *nextTerm = term->nextTerm;
            REDAString_deleteTerm(term);
            term = nextTerm;
        }
        branch = nextBranch;
    }
}

// Two expressions intersect when at least one writer branch agrees with at least one reader
// branch. Writer "x > 10" and reader "x < 5 OR y = 1" clash in the first reader branch but agree
// in the second, which has no common field, so the result is 1.
int REDAString_sqlExpressionsIntersect(const char *writerExpression, const char *readerExpression,
                                       char separator, const REDAStringSQLParameters *readerParameters) {
    REDAStringSQLTerm *writer = nullptr;
    REDAStringSQLTerm *reader = nullptr;
    // The writer's filter is parsed without parameters, so one that contains a reference such as
    // "%0" counts as intersecting.
    if (!REDAString_parseSQLExpression(&writer, writerExpression, separator, nullptr)) {
        return 1;
    }
    if (!REDAString_parseSQLExpression(&reader, readerExpression, separator, readerParameters)) {
        REDAString_deleteSQLExpression(writer);
        return 1;
    }
    int result = 0;
    // The break leaves only the inner loop; the test of result ends the outer one. With at most
    // 1024 terms on each side, no more than 1024 * 1024 term pairs are compared.
    for (const REDAStringSQLTerm *w = writer; w != nullptr && result == 0; w = w->nextBranch) {
        for (const REDAStringSQLTerm *r = reader; r != nullptr; r = r->nextBranch) {
            if (REDAString_branchesAgree(w, r)) {
                result = 1;
                break;
            }
        }
    }
    REDAString_deleteSQLExpression(writer);
    REDAString_deleteSQLExpression(reader);
    return result;
}

int REDAString_termsIntersect(const REDAStringSQLTerm *first, const REDAStringSQLTerm *second) {
    const REDAStringSQLTerm *large = first;
    const REDAStringSQLTerm *small = second;
    // Ordering the pair by operator code halves the cases in operandsAgree and makes the answer
    // independent of the argument order. The cases there depend on the relative order of the
    // codes, so renumbering the operators means revisiting both functions.
    if (second->operatorCode > first->operatorCode) {
        large = second;
        small = first;
    }
    // EQUAL against NOT_EQUAL is not caught here, because EQUAL is then the small side; it is
    // decided by comparing the operands.
    if (large->operatorCode == REDAString_SQL_OPERATOR_MATCH ||
        small->operatorCode == REDAString_SQL_OPERATOR_NOT_EQUAL) {
        return 1;
    }
    const bool largeBetween = large->operatorCode == REDAString_SQL_OPERATOR_BETWEEN;
    const bool smallBetween = small->operatorCode == REDAString_SQL_OPERATOR_BETWEEN;
    // Absent operands stand in as the first one, so every slot below holds a number.
    const char *l1 = large->firstOperand;
    const char *l2 = largeBetween ? large->secondOperand : l1;
    const char *s1 = small->firstOperand;
    const char *s2 = smallBetween ? small->secondOperand : s1;
    bool floatingPoint = false;
    const char *const operands[] = {l1, l2, s1, s2};
    for (const char *operand : operands) {
        int isFloat = 0;
        // One operand that is not a number is enough to answer 1, so "x = 'RED'" and "x = 'BLUE'"
        // count as intersecting.
        if (!REDAString_isNumber(operand, &isFloat)) {
            return 1;
        }
        // A single floating-point operand moves all four to double, so that "x = 5" and "x = 5.0"
        // compare as equal.
        floatingPoint = floatingPoint || isFloat != 0;
    }
    bool agree = false;
    if (floatingPoint) {
        agree =
            REDAString_operandsAgree<double>(small->operatorCode, large->operatorCode, strtod(s1, nullptr),
                                             strtod(s2, nullptr), strtod(l1, nullptr), strtod(l2, nullptr));
    } else {
        // 64-bit reads keep values beyond 32 bits ordered instead of wrapping them.
        agree = REDAString_operandsAgree<long long>(small->operatorCode, large->operatorCode,
                                                    strtoll(s1, nullptr, 0), strtoll(s2, nullptr, 0),
                                                    strtoll(l1, nullptr, 0), strtoll(l2, nullptr, 0));
    }
    return agree ? 1 : 0;
}

// Classifies by counting characters, not by checking their positions. "-3" is an integer, "2.5"
// and "1e5" are floating point, and "." fails for lack of a digit. Any other character, a quote or
// the x of "0x10" included, rejects the text. On a 0 result *isFloatingPoint is not written.
int REDAString_isNumber(const char *text, int *isFloatingPoint) {
    if (text == nullptr) {
        return 0;
    }
    int digits = 0;
    int points = 0;
    int signs = 0;
    int exponents = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p >= '0' && *p <= '9') {
            ++digits;
        } else if (*p == '.') {
            ++points;
        } else if (*p == '+' || *p == '-') {
            ++signs;
        } else if (*p == 'e' || *p == 'E') {
            ++exponents;
        } else {
            return 0;
        }
    }
    if (digits == 0 || points > 1 || signs > 1 || exponents > 1) {
        return 0;
    }
    if (isFloatingPoint != nullptr) {
        *isFloatingPoint = (points > 0 || exponents > 0) ? 1 : 0;
    }
    return 1;
}
