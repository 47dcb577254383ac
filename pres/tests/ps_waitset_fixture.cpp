/*
 * Builds a wait set by hand and ties conditions to it through pairs of heap nodes, one in the
 * condition's list and one in the wait set's. attach makes a pair; clear, which the destructor
 * runs too, takes the pairs apart, starting from the wait set's list. A condition must therefore
 * outlive its attachment, since clear reads the condition's own list.
 */
#include "pres/tests/ps_waitset_fixture.h"

#include "platform/osapi/heap.h"

namespace prestest {

PsWaitSetFixture::PsWaitSetFixture(REDAExclusiveArea *area, QAVOsapiSemaphore *semaphore) {
    waitSet.semaphore = semaphore;
    REDAInlineList_init(&waitSet.conditions);
    waitSet.exclusiveArea = area;
    waitSet.eventThreshold = 1;
}

PsWaitSetFixture::~PsWaitSetFixture() {
    clear();
}

bool PsWaitSetFixture::attach(PRESCondition *condition) {
    PRESConditionWaitSetNode *conditionSide = nullptr;
    PRESWaitSetConditionNode *waitSetSide = nullptr;
    if (QAVOsapiHeap_allocateStructure(&conditionSide, PRESConditionWaitSetNode) == nullptr) {
        return false;
    }
    // Both nodes are obtained before anything is linked, so a failure here has only the first one
    // to free and leaves both lists as they were.
    if (QAVOsapiHeap_allocateStructure(&waitSetSide, PRESWaitSetConditionNode) == nullptr) {
        QAVOsapiHeap_freeStructure(conditionSide);
        return false;
    }
    REDAInlineListNode_init(&conditionSide->node);
    conditionSide->waitSet = &waitSet;
    conditionSide->waitSetNode = waitSetSide;
    PRESCondition_linkWaitSetNode(condition, conditionSide);
    REDAInlineListNode_init(&waitSetSide->node);
    waitSetSide->condition = condition;
    waitSetSide->isTrue = condition->triggerValue == PRES_CONDITION_TRIGGER_TRUE ? 1 : 0;
    waitSetSide->fired = 0;
    // Two true conditions and a false one raise the count by 2.
    waitSet.trueCount += waitSetSide->isTrue;
    REDAInlineList_addNodeToBack(&waitSet.conditions, &waitSetSide->node);
    return true;
}

void PsWaitSetFixture::clear() {
    REDAInlineListNode *n = REDAInlineList_getFirst(&waitSet.conditions);
    while (n != nullptr) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(n);
        auto *waitSetSide = REDAInlineListNode_getRecord<PRESWaitSetConditionNode>(n);
        PRESCondition *condition = waitSetSide->condition;
        REDAInlineListNode *c = REDAInlineList_getFirst(&condition->waitSets);
        while (c != nullptr) {
            REDAInlineListNode *nextOfCondition = REDAInlineListNode_getNext(c);
            auto *conditionSide = REDAInlineListNode_getRecord<PRESConditionWaitSetNode>(c);
            // The condition may be in other wait sets as well, so only nodes pointing at this one
            // go. A condition attached twice loses both of its nodes on the first pass, and the
            // second pass finds none.
            if (conditionSide->waitSet == &waitSet) {
                PRESCondition_unlinkWaitSetNode(condition, conditionSide);
                QAVOsapiHeap_freeStructure(conditionSide);
            }
            c = nextOfCondition;
        }
        REDAInlineList_removeNode(&waitSet.conditions, n);
        QAVOsapiHeap_freeStructure(waitSetSide);
        n = next;
    }
    waitSet.trueCount = 0;
    waitSet.firedCount = 0;
    waitSet.state = 0;
    waitSet.woken = 0;
    waitSet.eventCount = 0;
}

void PsWaitSetFixture::beginWait(int32_t eventThreshold) {
    (void)PRESWaitSet_beginWait(&waitSet, eventThreshold);
}

}  // namespace prestest
