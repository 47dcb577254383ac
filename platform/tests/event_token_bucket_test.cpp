// Token buckets, agents and scheduled jobs. Distribution is checked on passive threads, whose
// agents keep what they were granted for the test to read; running agents are checked through
// their probes. Refills are driven by hand: a passive bucket's addTokens, or the recorded
// refill event fired by the test. One concurrency test runs the real event thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/event/event_generator.h"
#include "platform/event/job_dispatcher.h"
#include "platform/event/timer.h"
#include "platform/event/token_bucket.h"
#include "platform/tests/event_job_dispatcher_fixture.h"
#include "platform/tests/log_capture.h"

namespace {

using namespace jobtest;

// An agent spec with this value makes the distribution test pass a null priority pointer, so the
// job is defined with no priority at all rather than with a priority of -1.
constexpr int32_t NO_PRIORITY = -1;

// One agent and the single job scheduled on it. The position in a case's list matters: spec i is
// applied to the agent with the i-th lowest address, because passiveAgents sorts what it creates
// and agents of equal priority are served in that order.
struct AgentSpec {
    int32_t priority;  // NO_PRIORITY: its job has none
    int32_t need;      // size of its one scheduled job; 0: no job
};

// One row of the distribution table: a bucket, the agents that draw on it, and the state expected
// once all refills are done. A row without agents is allowed and then checks only the token count.
struct DistributionCase {
    const char *name;
    QAVEventJobDispatcherTokenBucketProperty property;
    // Chooses between comparePriorities and a null comparator for the bucket. With the null one,
    // no row gives its jobs a priority and the agents are expected to share as a single run.
    bool withPriorities;
    std::vector<AgentSpec> agents;
    int refills;
    // Runs parallel to agents and holds bytes, not tokens. The amounts are totals over all
    // refills, because an agent on a passive thread never spends a grant and later grants add to
    // it: 2000 after one refill becomes 4000 after two.
    std::vector<int32_t> granted;  // per agent spec
    // What is left after the last refill, its distribution and its leak. The rows with an
    // unlimited supply and no leak expect -1 here, so serving agents does not turn the unlimited
    // count into an ordinary number.
    int32_t tokensAfter;
};

class TokenBucketTest : public JobDispatcherTest {
protected:
    // Agents on one passive thread, sorted by address: the order of agents of equal priority.
    std::vector<QAVEventJobDispatcherAgent *> passiveAgents(
        QAVEventJobDispatcherTokenBucket *tokens, size_t count,
        std::vector<std::unique_ptr<AgentProbe>> *probes) {
        // The second argument makes the thread passive, so nothing takes the agents off its ready
        // list or runs down their grants while a test looks at them.
        QAVEventJobDispatcherThread *idle = thread(100, 1);
        std::vector<QAVEventJobDispatcherAgent *> made;
        for (size_t i = 0; i < count; ++i) {
            // Each probe is allocated on its own because its agent is created with a reference to
            // it. Growing the vector moves only the owning pointers, so probes handed out earlier
            // stay where they are.
            probes->push_back(std::make_unique<AgentProbe>((int32_t)i));
            made.push_back(agent(tokens, idle, *probes->back()));
        }
        // Address order can differ from creation order, so from here on made[i] need not belong to
        // probes[i]. Callers may match results to specs by position in this list, but not to
        // probes by the same index.
        std::sort(made.begin(), made.end());
        return made;
    }
};

TEST_F(TokenBucketTest, DistributionServesHigherPrioritiesFirstAndSharesEvenlyAsFarAsNeeded) {
    // The arguments of passiveBucket are bytes per token, maximum tokens, tokens added and tokens
    // leaked per refill. Some rows worked out: 9 tokens for needs of 1, 10 and 10 tokens give 1, 4
    // and 4, as the first agent's unused share goes to the others. A need of 2500 at 1000 a token
    // costs 3 tokens and leaves 2 of 5. Adding 10, spending 2 and then leaking 3 leaves 5, which
    // shows that the leak comes after the distribution.
    const DistributionCase cases[] = {
        {"three equal agents share 4 tokens as 2, 1, 1",
         passiveBucket(1000, 10, 4, 0),
         false,
         {{NO_PRIORITY, 5000}, {NO_PRIORITY, 5000}, {NO_PRIORITY, 5000}},
         1,
         {2000, 1000, 1000},
         0},
        {"the next refill goes on from the first agent",
         passiveBucket(1000, 10, 4, 0),
         false,
         {{NO_PRIORITY, 5000}, {NO_PRIORITY, 5000}, {NO_PRIORITY, 5000}},
         2,
         {4000, 2000, 2000},
         0},
        {"tokens left over go round the run again",
         passiveBucket(1000, -1, 9, 0),
         false,
         {{NO_PRIORITY, 1000}, {NO_PRIORITY, 10000}, {NO_PRIORITY, 10000}},
         1,
         {1000, 4000, 4000},
         0},
        {"the remainder goes to the first needy agents",
         passiveBucket(1000, -1, 4, 0),
         false,
         {{NO_PRIORITY, 0}, {NO_PRIORITY, 9000}, {NO_PRIORITY, 9000}},
         1,
         {0, 3000, 1000},
         0},
        {"a need is bought in whole tokens",
         passiveBucket(1000, -1, 5, 0),
         false,
         {{NO_PRIORITY, 2500}},
         1,
         {3000},
         2},
        {"the higher priority is covered before the lower gets any",
         passiveBucket(1000, 10, 4, 0),
         true,
         {{1, 3000}, {5, 3000}},
         1,
         {1000, 3000},
         0},
        {"the higher priority may take everything",
         passiveBucket(1000, 10, 4, 0),
         true,
         {{1, 3000}, {5, 9000}},
         1,
         {0, 4000},
         0},
        {"agents without priority come before those with one",
         passiveBucket(1000, 10, 4, 0),
         true,
         {{5, 3000}, {NO_PRIORITY, 3000}},
         1,
         {1000, 3000},
         0},
        {"equal priorities form one run",
         passiveBucket(1000, 10, 4, 0),
         true,
         {{1, 9000}, {3, 9000}, {3, 9000}},
         1,
         {0, 2000, 2000},
         0},
        {"with bytes_per_token -1 one token covers any need",
         passiveBucket(-1, -1, 2, 0),
         false,
         {{NO_PRIORITY, 5000}, {NO_PRIORITY, 7000}, {NO_PRIORITY, 9000}},
         1,
         {5000, 7000, 0},
         0},
        {"unlimited tokens cover every need in whole tokens",
         passiveBucket(1000, -1, -1, 0),
         false,
         {{NO_PRIORITY, 2500}, {NO_PRIORITY, 100}},
         1,
         {3000, 1000},
         -1},
        {"unlimited tokens with bytes_per_token -1 cover the need exactly",
         passiveBucket(-1, -1, -1, 0),
         false,
         {{NO_PRIORITY, 2500}, {NO_PRIORITY, 100}},
         1,
         {2500, 100},
         -1},
        {"max_tokens caps a refill",
         passiveBucket(1000, 3, 10, 0),
         false,
         {{NO_PRIORITY, 5000}},
         1,
         {3000},
         0},
        {"a leak of -1 empties the bucket after the distribution",
         passiveBucket(1000, -1, 10, -1),
         false,
         {{NO_PRIORITY, 2000}},
         1,
         {2000},
         0},
        {"a leak takes its count from what is left",
         passiveBucket(1000, -1, 10, 3),
         false,
         {{NO_PRIORITY, 2000}},
         1,
         {2000},
         5},
        {"a leak never goes below zero",
         passiveBucket(1000, -1, 10, 30),
         false,
         {{NO_PRIORITY, 2000}},
         1,
         {2000},
         0},
        {"tokens accumulate up to max_tokens", passiveBucket(1000, 6, 4, 0), false, {}, 2, {}, 6},
        {"-1 added fills up to max_tokens",
         passiveBucket(1000, 6, -1, 0),
         false,
         {{NO_PRIORITY, 2000}},
         2,
         {2000},
         6},
    };
    // Every row gets a dispatcher of its own, so neither tokens nor the addresses of agents carry
    // over from one row to the next.
    for (const DistributionCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(create(), nullptr);
        QAVEventJobDispatcherTokenBucket *tokens =
            bucket(c.property, c.withPriorities ? comparePriorities : nullptr);
        QAVEventJobDispatcherGroup *jobs = group(1, -1, QAVEventJobDispatcher_PRUNE_TIMEOUT, 0);
        std::vector<std::unique_ptr<AgentProbe>> probes;
        std::vector<QAVEventJobDispatcherAgent *> made = passiveAgents(tokens, c.agents.size(), &probes);
        for (size_t i = 0; i < c.agents.size(); ++i) {
            // An agent that needs nothing still exists and still has its place in the sorted
            // order. The row that uses this expects 3000 and 1000 for the other two agents, not
            // 2000 each.
            if (c.agents[i].need == 0) {
                continue;
            }
            const QAVEventJobDispatcherPriority p = priority(c.agents[i].priority);
            QAVEventJobDispatcherDefinedJob *job = define(jobs, (int32_t)i, c.agents[i].need,
                                                          c.agents[i].priority == NO_PRIORITY ? nullptr : &p);
            ASSERT_EQ(schedule(made[i], job), QAVEventJobDispatcher_RESULT_OK);
        }
        // All jobs are scheduled before the first refill. The bucket starts empty, so scheduling
        // grants nothing and each refill sees the complete set of needs.
        for (int r = 0; r < c.refills; ++r) {
            ASSERT_EQ(addTokens(tokens), 1);
        }
        for (size_t i = 0; i < c.agents.size(); ++i) {
            EXPECT_EQ(made[i]->granted, c.granted[i]) << "agent " << i;
            // Whoever received something waits on the ready list of its thread.
            EXPECT_EQ(REDAInlineListNode_isLinked(&made[i]->node), c.granted[i] > 0 ? 1 : 0) << "agent " << i;
        }
        EXPECT_EQ(tokens->tokens, c.tokensAfter);
        // Rebuilds the fixture within one test. The agent list and the dispatcher pointer refer to
        // objects that TearDown has finished with, so both are reset before SetUp. The SetUp after
        // the last row leaves a fresh fixture for the TearDown that GoogleTest runs at the end of
        // the test.
        TearDown();
        agents_.clear();
        dispatcher_ = nullptr;
        SetUp();
    }
}

// Returned tokens are counted apart from the bucket's own until a refill takes them in. With 0
// added, the 3 returned ones become the bucket's 3 and their counter is cleared. With -1 added,
// the bucket goes straight to its maximum of 6 and the counter keeps its 3.
TEST_F(TokenBucketTest, ReturnedTokensAreAddedAtTheNextRefillUnlessItFillsToTheMaximum) {
    ASSERT_NE(create(), nullptr);
    QAVEventJobDispatcherTokenBucket *tokens = bucket(passiveBucket(1000, 6, 0, 0));
    // Set by hand in place of an agent giving back part of a grant, which keeps threads and jobs
    // out of this test.
    tokens->returnedTokens = 3;
    ASSERT_EQ(addTokens(tokens), 1);
    EXPECT_EQ(tokens->tokens, 3);
    EXPECT_EQ(tokens->returnedTokens, 0);

    QAVEventJobDispatcherTokenBucketProperty fill = passiveBucket(1000, 6, -1, 0);
    ASSERT_EQ(QAVEventJobDispatcher_setTokenBucketProperty(dispatcher_, tokens, &fill, worker_), 1);
    tokens->returnedTokens = 3;
    ASSERT_EQ(addTokens(tokens), 1);
    EXPECT_EQ(tokens->tokens, 6);
    EXPECT_EQ(tokens->returnedTokens, 3);
}

// Follows a 5000 byte job through three calls of an agent that spends at most 2000 each time. The
// grants are 5000, 3000 and 1000 and the amounts spent 2000, 2000 and 1000. What is not spent goes
// back in whole tokens, first 3, then 1, then none.
TEST_F(TokenBucketTest, UnusedGrantComesBackAsTokensAtTheNextRefill) {
    ASSERT_NE(create(), nullptr);
    QAVEventJobDispatcherThread *runner = thread(1, 0);
    QAVEventJobDispatcherTokenBucket *tokens = bucket(passiveBucket(1000, -1, 5, 0));
    AgentProbe probe(1, 2000);  // spends at most 2000 a call
    QAVEventJobDispatcherAgent *sender = agent(tokens, runner, probe);
    QAVEventJobDispatcherGroup *jobs = group(1);
    QAVEventJobDispatcherDefinedJob *job = define(jobs, 1, 5000);
    ASSERT_EQ(schedule(sender, job), QAVEventJobDispatcher_RESULT_OK);
    // Finalizing declares that the job will not be scheduled any further. The completion event
    // awaited at the end of the test depends on it.
    ASSERT_EQ(finalize(job), 1);

    ASSERT_EQ(addTokens(tokens), 1);
    ASSERT_TRUE(probe.waitForCalls(1));
    ASSERT_EQ(scheduledCount(sender), 1);  // the batch is over
    EXPECT_EQ(probe.calls()[0].granted, 5000);
    EXPECT_EQ(returnedTokens(tokens), 3);  // 3000 unused
    // The unused part does not show up as spendable tokens yet. It waits in the returned count
    // until the next refill, so the agent cannot run again on it straight away.
    EXPECT_EQ(tokensOf(tokens), 0);
    // The job has spent 2000 of its 5000 bytes, so it counts as started but stays scheduled on its
    // agent, as the count of 1 above shows.
    EXPECT_EQ(job->started, 1);

    // With nothing added per refill, whatever the next two refills hand out can come only from
    // returned tokens.
    QAVEventJobDispatcherTokenBucketProperty none = passiveBucket(1000, -1, 0, 0);
    ASSERT_EQ(QAVEventJobDispatcher_setTokenBucketProperty(dispatcher_, tokens, &none, worker_), 1);
    ASSERT_EQ(addTokens(tokens), 1);  // only the 3 returned tokens
    ASSERT_TRUE(probe.waitForCalls(2));
    ASSERT_EQ(scheduledCount(sender), 1);
    EXPECT_EQ(probe.calls()[1].granted, 3000);
    EXPECT_EQ(returnedTokens(tokens), 1);

    ASSERT_EQ(addTokens(tokens), 1);  // the last 1000
    ASSERT_TRUE(probe.waitForCalls(3));
    EXPECT_TRUE(GroupEvents::instance().waitFor({1, 1, QAVEventJobDispatcher_EVENT_JOB_COMPLETED}));
    EXPECT_EQ(scheduledCount(sender), 0);
    EXPECT_EQ(returnedTokens(tokens), 0);
}

// The same job is scheduled on three agents over two threads. With -1 bytes per token one token
// covers an agent's whole need, so the 3 tokens added are exactly enough for all three. Holding
// one agent inside its call shows that two finished instances do not complete the job.
TEST_F(TokenBucketTest, OneJobScheduledOnSeveralAgentsCompletesWhenTheLastHasRunIt) {
    ASSERT_NE(create(), nullptr);
    QAVEventJobDispatcherThread *first = thread(1, 0);
    QAVEventJobDispatcherThread *second = thread(2, 0);
    QAVEventJobDispatcherTokenBucket *tokens = bucket(passiveBucket(-1, -1, 3, 0));
    AgentProbe a(1), b(2), c(3);
    // The gate has to be closed before the refill. Otherwise the agent could finish its instance
    // before the test has checked that no event was sent.
    c.closeGate();
    QAVEventJobDispatcherAgent *agentA = agent(tokens, first, a);
    QAVEventJobDispatcherAgent *agentB = agent(tokens, second, b);
    QAVEventJobDispatcherAgent *agentC = agent(tokens, second, c);
    QAVEventJobDispatcherGroup *jobs = group(4);
    QAVEventJobDispatcherDefinedJob *job = define(jobs, 7, 100);
    for (QAVEventJobDispatcherAgent *each : {agentA, agentB, agentC}) {
        ASSERT_EQ(schedule(each, job), QAVEventJobDispatcher_RESULT_OK);
    }
    EXPECT_EQ(job->scheduledCount, 3);
    ASSERT_EQ(finalize(job), 1);

    ASSERT_EQ(addTokens(tokens), 1);
    ASSERT_TRUE(a.waitForCalls(1));
    // Only a and c are waited for here. b shares its thread with c and may be queued behind the
    // closed gate, so waiting for b before the gate opens could fail.
    ASSERT_TRUE(c.waitForCalls(1));
    EXPECT_TRUE(GroupEvents::instance().events().empty());  // c has not finished its instance
    c.openGate();
    // The group-empty event comes after the completion event, so once it has arrived the whole
    // list can be compared, including its order.
    ASSERT_TRUE(GroupEvents::instance().waitFor({4, -1, QAVEventJobDispatcher_EVENT_GROUP_EMPTY}));
    EXPECT_EQ(GroupEvents::instance().events(),
              (std::vector<GroupEvent>{{4, 7, QAVEventJobDispatcher_EVENT_JOB_COMPLETED},
                                       {4, -1, QAVEventJobDispatcher_EVENT_GROUP_EMPTY}}));
    ASSERT_TRUE(b.waitForCalls(1));
    // Each agent ran on its own thread with its worker and the addresses of the keys.
    const ProbeCall call = a.calls()[0];
    EXPECT_EQ(call.granted, 100);
    EXPECT_EQ(call.jobs, (std::vector<std::pair<int32_t, int32_t>>{{7, 100}}));
    EXPECT_EQ(call.bucketKey, static_cast<const void *>(tokens->key));
    EXPECT_EQ(call.threadKey, static_cast<const void *>(first->key));
    EXPECT_EQ(call.workerName, "rDsp");
    EXPECT_EQ(c.calls()[0].threadKey, static_cast<const void *>(second->key));
}

// Covers two orderings in one refill: the jobs within one agent, and the agents waiting on one
// thread. With -1 bytes per token each agent needs a single token, so the 10 tokens cover both and
// the order alone decides the outcome.
TEST_F(TokenBucketTest, PrioritiesOrderTheJobsOfAnAgentAndTheAgentsOfAThread) {
    ASSERT_NE(create(), nullptr);
    QAVEventJobDispatcherThread *runner = thread(1, 0);
    QAVEventJobDispatcherTokenBucket *tokens = bucket(passiveBucket(-1, -1, 10, 0), comparePriorities);
    AgentProbe jobsProbe(1);
    QAVEventJobDispatcherAgent *sender = agent(tokens, runner, jobsProbe);
    // Each job in its own group: greater priority first, equal ones in scheduling order.
    const int32_t priorities[] = {1, 3, 2, 3};
    // These jobs get the keys 1 to 4 with priorities 1, 3, 2 and 3. On their own they are served
    // as 2, 4, 3, 1: job 2 was scheduled before job 4, which settles their tie. Separate groups
    // keep the rule about older jobs of the same group out of this part.
    for (int32_t i = 0; i < 4; ++i) {
        const QAVEventJobDispatcherPriority p = priority(priorities[i]);
        ASSERT_EQ(schedule(sender, define(group(10 + i), i + 1, 1, &p)), QAVEventJobDispatcher_RESULT_OK);
    }
    // A later job of higher priority pulls its group's older jobs up with it, ahead of itself.
    QAVEventJobDispatcherGroup *ordered = group(20);
    const QAVEventJobDispatcherPriority low = priority(0), high = priority(5), middle = priority(4);
    // Job 10 has priority 0 and would come last. Job 11 of the same group arrives with priority 5,
    // which lifts job 10 above job 20 with its priority of 4, and the group keeps its own order.
    // The front of the expected list is therefore 10, 11, 20.
    ASSERT_EQ(schedule(sender, define(ordered, 10, 1, &low)), QAVEventJobDispatcher_RESULT_OK);
    ASSERT_EQ(schedule(sender, define(group(21), 20, 1, &middle)), QAVEventJobDispatcher_RESULT_OK);
    ASSERT_EQ(schedule(sender, define(ordered, 11, 1, &high)), QAVEventJobDispatcher_RESULT_OK);

    // The agent whose first job has the greater priority runs first.
    AgentProbe urgentProbe(2);
    // Created and scheduled after the other agent, so neither creation order nor scheduling order
    // can explain why it runs first. Its priority of 9 beats the 5 at the head of the other
    // agent's queue.
    QAVEventJobDispatcherAgent *urgent = agent(tokens, runner, urgentProbe);
    const QAVEventJobDispatcherPriority top = priority(9);
    ASSERT_EQ(schedule(urgent, define(group(30), 30, 1, &top)), QAVEventJobDispatcher_RESULT_OK);

    ASSERT_EQ(addTokens(tokens), 1);
    // Waiting for this probe alone is enough, because its agent is expected to run second. Once it
    // has been called, the call of the urgent agent is already on record.
    ASSERT_TRUE(jobsProbe.waitForCalls(1));
    EXPECT_EQ(jobsProbe.served(), (std::vector<int32_t>{10, 11, 20, 2, 4, 3, 1}));
    EXPECT_EQ(AgentProbe::callOrder(), (std::vector<int32_t>{2, 1}));
}

TEST_F(TokenBucketTest, SchedulingTheSameJobTwiceOnAnAgentNeedsPermission) {
    ASSERT_NE(create(), nullptr);
    AgentProbe probe;
    // The thread is passive and the bucket adds nothing, so the job stays scheduled and the
    // agent's need can be read without anything running it down.
    QAVEventJobDispatcherAgent *holder = agent(bucket(passiveBucket(1, -1, 0, 0)), thread(1, 1), probe);
    QAVEventJobDispatcherDefinedJob *job = define(group(1), 1, 10);
    EXPECT_EQ(schedule(holder, job), QAVEventJobDispatcher_RESULT_OK);
    // The refused attempt must leave no trace. The final count of 2 and need of 14 include only
    // the first and third calls.
    EXPECT_EQ(schedule(holder, job), QAVEventJobDispatcher_RESULT_EXISTS);
    const int32_t smaller = 4;
    // The fourth argument allows a second instance of the same job, and the fifth replaces the
    // job's size for that instance only. The agent's need therefore grows by 4 and not by 10,
    // giving 14.
    EXPECT_EQ(schedule(holder, job, 1, &smaller), QAVEventJobDispatcher_RESULT_OK);
    EXPECT_EQ(job->scheduledCount, 2);
    EXPECT_EQ(holder->need, 14);
}

// Walks through removal from the inside out. Removing an agent drops its instances, and a job ends
// as dropped only when it is finalized and has no instance left. Removing the group then drops the
// remaining job from the other agent. The bucket can be removed only after both agents are gone.
TEST_F(TokenBucketTest, RemovingAgentsAndGroupsDropsTheirScheduledJobs) {
    LogCapture log(&QAVLog_g_maskEvent);
    ASSERT_NE(create(), nullptr);
    QAVEventJobDispatcherThread *idle = thread(1, 1);
    QAVEventJobDispatcherTokenBucket *tokens = bucket(passiveBucket(1, -1, 1000, 0));
    AgentProbe probeA(1), probeB(2);
    QAVEventJobDispatcherAgent *agentA = agent(tokens, idle, probeA);
    QAVEventJobDispatcherAgent *agentB = agent(tokens, idle, probeB);
    QAVEventJobDispatcherGroup *jobs = group(5);
    QAVEventJobDispatcherDefinedJob *shared = define(jobs, 1, 10);
    QAVEventJobDispatcherDefinedJob *onlyA = define(jobs, 2, 10);
    // Left without a finalize call until its agent has been removed, so that the drop and the end
    // of the job can be told apart.
    QAVEventJobDispatcherDefinedJob *unfinished = define(jobs, 3, 10);
    ASSERT_EQ(schedule(agentA, shared), QAVEventJobDispatcher_RESULT_OK);
    ASSERT_EQ(schedule(agentB, shared), QAVEventJobDispatcher_RESULT_OK);
    ASSERT_EQ(schedule(agentA, onlyA), QAVEventJobDispatcher_RESULT_OK);
    ASSERT_EQ(schedule(agentA, unfinished), QAVEventJobDispatcher_RESULT_OK);
    ASSERT_EQ(finalize(shared), 1);
    ASSERT_EQ(finalize(onlyA), 1);
    // Puts both agents on the ready list of the passive thread, so the checks below can see that
    // removing an agent and emptying an agent both take it off that list.
    ASSERT_EQ(addTokens(tokens), 1);  // both agents are ready now

    // A bucket keeps its agents.
    EXPECT_EQ(QAVEventJobDispatcher_removeTokenBucket(dispatcher_, tokens, worker_), 0);
    EXPECT_TRUE(log.contains(
        "QAVEventJobDispatcher_destroyTokenBucket:!token bucket must contain no agents when deleting\n"));

    ASSERT_EQ(removeAgent(agentA), 1);
    // Only job 2 is reported. Job 1 still has an instance on the second agent, and job 3 is marked
    // as dropped but has not been finalized, so its event has to wait.
    EXPECT_EQ(GroupEvents::instance().events(),
              (std::vector<GroupEvent>{{5, 2, QAVEventJobDispatcher_EVENT_JOB_DROPPED}}));
    EXPECT_EQ(shared->scheduledCount, 1);
    EXPECT_EQ(unfinished->dropped, 1);
    ASSERT_EQ(finalize(unfinished), 1);  // dropped and unscheduled: gone at once
    // A fatal check, because calling back() on an empty vector is undefined.
    ASSERT_FALSE(GroupEvents::instance().events().empty());
    EXPECT_EQ(GroupEvents::instance().events().back(),
              (GroupEvent{5, 3, QAVEventJobDispatcher_EVENT_JOB_DROPPED}));
    EXPECT_EQ(REDAInlineList_getSize(&idle->readyAgents), 1);

    GroupEvents::instance().clear();
    // Job 1 was finalized and still scheduled on the second agent. Removing the group withdraws it
    // there, so that agent ends with no jobs and no need, and it leaves the ready list although it
    // had been granted tokens.
    ASSERT_EQ(QAVEventJobDispatcher_removeGroup(dispatcher_, jobs, worker_), 1);
    EXPECT_EQ(GroupEvents::instance().events(),
              (std::vector<GroupEvent>{{5, 1, QAVEventJobDispatcher_EVENT_JOB_DROPPED},
                                       {5, -1, QAVEventJobDispatcher_EVENT_GROUP_EMPTY}}));
    EXPECT_EQ(agentB->scheduledJobs->nodeCount, 0);
    EXPECT_EQ(agentB->need, 0);
    EXPECT_EQ(REDAInlineList_getSize(&idle->readyAgents), 0);

    ASSERT_EQ(removeAgent(agentB), 1);
    EXPECT_EQ(QAVEventJobDispatcher_removeTokenBucket(dispatcher_, tokens, worker_), 1);
    EXPECT_EQ(REDAInlineList_getSize(&dispatcher_->tokenBuckets), 0);  // passive: gone at once
}

TEST_F(TokenBucketTest, PeriodicBucketRefillsOnItsEventAndDisappearsAtTheNextOneAfterRemoval) {
    LogCapture log(&QAVLog_g_maskEvent);
    ASSERT_NE(create(), nullptr);
    // The fields are the passive flag, bytes per token, maximum tokens, tokens added, tokens
    // leaked and the period. The second half of the period counts in units of 1/2^32 second, so
    // 0x80000000 is half a second and the period is 2.5 s.
    const QAVEventJobDispatcherTokenBucketProperty periodic = {0, 1000, -1, 2, 0, {2, 0x80000000}};
    QAVEventJobDispatcherTokenBucket *tokens = bucket(periodic);
    ASSERT_NE(tokens, nullptr);
    ASSERT_EQ(generator_.pending.size(), 1u);
    // This reference into the pending list is used only before the first event is fired. Firing
    // may change the list, so the later checks index it again.
    const RecordingGenerator::Posted &posted = generator_.pending[0];
    EXPECT_EQ(posted.listener, &dispatcher_->refillListener);
    EXPECT_EQ(posted.time.sec, 0);
    EXPECT_EQ(posted.time.frac, 0u);
    EXPECT_EQ(posted.snooze.sec, 0);  // 2.5 s / 8 = 0.3125 s
    EXPECT_EQ(posted.snooze.frac, 0x50000000u);
    EXPECT_EQ(posted.storageSize, (int32_t)(2 * sizeof(void *)));
    // The event carries the addresses of its dispatcher and its bucket in raw storage. Copying
    // them out avoids reading that storage through a pointer of another type.
    void *identity[2];
    memcpy(identity, posted.storage, sizeof(identity));
    EXPECT_EQ(identity[0], dispatcher_);
    EXPECT_EQ(identity[1], tokens);

    // Due at 0, fired at 100: far behind, so the next refill is a period from now.
    ASSERT_EQ(generator_.fire(0, {100, 0}, worker_), 1);
    EXPECT_EQ(tokens->tokens, 2);
    EXPECT_EQ(generator_.pending[0].time.sec, 102);
    EXPECT_EQ(generator_.pending[0].time.frac, 0x80000000u);
    EXPECT_EQ(generator_.pending[0].snooze.frac, 0x50000000u);

    QAVEventJobDispatcherTokenBucketProperty slower = periodic;
    slower.period = {5, 0};
    ASSERT_EQ(QAVEventJobDispatcher_setTokenBucketProperty(dispatcher_, tokens, &slower, worker_), 1);
    // Due at 102.5, fired half a second late: the next is due a period after 102.5, not after
    // 103, so lateness never stretches the periods (the rate holds on average).
    ASSERT_EQ(generator_.fire(0, {103, 0}, worker_), 1);
    // The bucket has no maximum and no agents, so the second refill adds 2 to the 2 already there.
    // The next due time is 102.5 + 5 = 107.5, so the new period is already used by the first
    // refill after the change.
    EXPECT_EQ(tokens->tokens, 4);
    EXPECT_EQ(generator_.pending[0].time.sec, 107);
    EXPECT_EQ(generator_.pending[0].time.frac, 0x80000000u);
    QAVEventJobDispatcherTokenBucketProperty passive = slower;
    passive.isPassive = 1;
    EXPECT_EQ(QAVEventJobDispatcher_setTokenBucketProperty(dispatcher_, tokens, &passive, worker_), 0);
    EXPECT_TRUE(log.contains("QAVEventJobDispatcher_setTokenBucketProperty:!isPassive is immutable\n"));

    ASSERT_EQ(QAVEventJobDispatcher_removeTokenBucket(dispatcher_, tokens, worker_), 1);
    // Removal succeeds but the bucket stays in the list, because the pending event still carries
    // its address. The event frees it when it fires and returns 0, which also keeps it from being
    // posted again. The test must not use the pointer after that.
    EXPECT_EQ(REDAInlineList_getSize(&dispatcher_->tokenBuckets), 1);
    EXPECT_EQ(generator_.fire(0, {108, 0}, worker_), 0);
    EXPECT_EQ(REDAInlineList_getSize(&dispatcher_->tokenBuckets), 0);
    EXPECT_TRUE(generator_.pending.empty());

    // A passive bucket posts nothing; a failed post fails the creation.
    ASSERT_NE(bucket(passiveBucket(1000, -1, 1, 0)), nullptr);
    EXPECT_TRUE(generator_.pending.empty());
    // Makes the recording generator refuse further posts. A periodic bucket could never refill
    // without its event, so creation returns null and logs a message at both levels.
    generator_.postResult = 0;
    EXPECT_EQ(bucket(periodic, nullptr, 1), nullptr);
    EXPECT_TRUE(log.contains("QAVEventJobDispatcher_postTokenEvent:!create post token event\n"));
    EXPECT_TRUE(log.contains("QAVEventJobDispatcher_createTokenBucket:!create update token event\n"));
}

// After the pre-shutdown wake-up a refill event ends in one of two ways. A bucket without agents
// is freed by its event. One that still has an agent is kept, but its event ends as well, so no
// event remains that could reach the bucket once shutdown has freed it.
TEST_F(TokenBucketTest, RefillEventsOfBucketsMarkedDeadAtShutdownDoNotTouchThemAfterwards) {
    ASSERT_NE(create(), nullptr);
    const QAVEventJobDispatcherTokenBucketProperty periodic = {0, 1000, -1, 2, 0, {1, 0}};
    AgentProbe probe;
    QAVEventJobDispatcherAgent *held = agent(bucket(periodic, nullptr, 1), thread(1, 1), probe);
    ASSERT_NE(bucket(periodic, nullptr, 2), nullptr);
    ASSERT_EQ(generator_.pending.size(), 2u);
    ASSERT_EQ(QAVEventJobDispatcher_preShutdownWakeup(dispatcher_, worker_), 1);
    // The bucket without agents goes; the one with an agent stays for the shutdown.
    EXPECT_EQ(generator_.fire(1, {100, 0}, worker_), 0);
    EXPECT_EQ(generator_.fire(0, {100, 0}, worker_), 0);
    EXPECT_EQ(REDAInlineList_getSize(&dispatcher_->tokenBuckets), 1);
    ASSERT_EQ(removeAgent(held), 1);
    ASSERT_EQ(QAVEventJobDispatcher_shutdown(dispatcher_, worker_), 1);
    EXPECT_EQ(REDAInlineList_getSize(&dispatcher_->tokenBuckets), 0);
}

// A refill returns 0 and ends its event when another one would leave the token count as it is.
// With a maximum of 10, 4 added and 2 leaked, the count goes 2, 4, 6, 8. One more refill would
// reach 10 and leak back to 8, so the fourth ends the event after three that kept it. Without a
// maximum the count grows by 2 each time and the event goes on.
TEST_F(TokenBucketTest, AnIdleRefillEndsOnceAFurtherOneWouldChangeNothing) {
    struct Case {
        const char *name;
        int32_t maxTokens, added, leaked;
        int refillsKept;  // refills that keep the event before the one that ends it
        bool ends;
        // Compared only when the row says that the refill ends. The last row's 0 is never looked
        // at.
        int32_t tokensAtEnd;
    };
    const Case cases[] = {
        {"a bucket full after one refill", 4, 4, 0, 0, true, 4},
        {"a bucket that fills over three refills", 10, 4, 0, 2, true, 10},
        {"a leak holds the bucket below max_tokens", 10, 4, 2, 3, true, 8},
        {"a leak of everything holds it empty", 10, 4, -1, 0, true, 0},
        {"-1 added fills it up at once", 6, -1, 0, 0, true, 6},
        {"unlimited tokens leaked every time", -1, -1, -1, 0, true, 0},
        {"tokens without a maximum never settle", -1, 2, 0, 8, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(create(), nullptr);
        QAVEventJobDispatcherTokenBucket *tokens = bucket({0, 1000, c.maxTokens, c.added, c.leaked, {1, 0}});
        AgentProbe probe;
        ASSERT_NE(agent(tokens, thread(1, 0), probe), nullptr);  // an agent without jobs is idle
        for (int r = 0; r < c.refillsKept; ++r) {
            ASSERT_EQ(generator_.fire(0, {100 + r, 0}, worker_), 1) << "refill " << r;
        }
        if (c.ends) {
            EXPECT_EQ(generator_.fire(0, {200, 0}, worker_), 0);
            EXPECT_TRUE(generator_.pending.empty());
            EXPECT_EQ(tokens->tokens, c.tokensAtEnd);
        }
        TearDown();
        // A refill that has not ended, as in the last row, still has a pending event with the
        // address of a bucket from the dispatcher just torn down. Clearing the list keeps the next
        // row from firing it.
        generator_.pending.clear();
        agents_.clear();
        dispatcher_ = nullptr;
        SetUp();
    }
}

// Traces a 10000 byte job through a bucket of 4 tokens worth 1000 bytes each. It is granted 4000
// when scheduled, 4000 at 104 and the last 2000 at 105, one grant per call of the agent.
TEST_F(TokenBucketTest, AStoppedRefillRestartsOnItsGridWhenAJobIsScheduledAndServesItAtTheSameRate) {
    ManualClock clock;
    ASSERT_NE(create(QAVEventJobDispatcherProperty_DEFAULT, nullptr, nullptr, &clock.parent), nullptr);
    QAVEventJobDispatcherTokenBucket *tokens = bucket({0, 1000, 4, 4, 0, {1, 0}});
    AgentProbe probe;
    QAVEventJobDispatcherAgent *sender = agent(tokens, thread(1, 0), probe);
    ASSERT_EQ(generator_.fire(0, {100, 0}, worker_), 0);  // full and nothing to send: stopped
    ASSERT_EQ(tokens->tokens, 4);

    // A job scheduled between grid points (101, 102, ...) takes the bucketful at once, as it
    // would from a running refill, and the refill comes back at the next grid point, not now
    // (a second bucketful at once) nor a period from now.
    clock.now = {103, 0x40000000};
    QAVEventJobDispatcherDefinedJob *job = define(group(1), 1, 10000);
    ASSERT_EQ(schedule(sender, job), QAVEventJobDispatcher_RESULT_OK);
    ASSERT_EQ(finalize(job), 1);
    ASSERT_TRUE(probe.waitForCalls(1));
    EXPECT_EQ(probe.calls()[0].granted, 4000);
    ASSERT_EQ(generator_.pending.size(), 1u);
    EXPECT_EQ(generator_.pending[0].time.sec, 104);
    EXPECT_EQ(generator_.pending[0].time.frac, 0u);
    EXPECT_EQ(generator_.pending[0].snooze.frac, 0x20000000u);  // 1 s / 8

    // From there a bucketful a period; the refill that finds the bucket full again ends.
    ASSERT_EQ(generator_.fire(0, {104, 0}, worker_), 1);
    // The second grant must have been run before the next refill is fired. Otherwise the agent
    // could receive both grants in one call, and the three separate calls checked below would not
    // be certain.
    ASSERT_TRUE(probe.waitForCalls(2));
    EXPECT_EQ(generator_.pending[0].time.sec, 105);
    // This refill adds 4 tokens and the job takes 2, so the bucket is left half full. Another
    // refill would still change it, which is why the event goes on and only the one at 106 ends.
    ASSERT_EQ(generator_.fire(0, {105, 0}, worker_), 1);
    ASSERT_TRUE(GroupEvents::instance().waitFor({1, 1, QAVEventJobDispatcher_EVENT_JOB_COMPLETED}));
    ASSERT_EQ(probe.callCount(), 3u);
    EXPECT_EQ(probe.calls()[1].granted, 4000);
    EXPECT_EQ(probe.calls()[2].granted, 2000);
    EXPECT_EQ(generator_.fire(0, {106, 0}, worker_), 0);
    EXPECT_EQ(tokensOf(tokens), 4);

    // A new property starts it too: the refill due next applies it.
    clock.now = {106, 0x10000000};
    QAVEventJobDispatcherTokenBucketProperty larger = {0, 1000, 8, 4, 0, {1, 0}};
    ASSERT_EQ(QAVEventJobDispatcher_setTokenBucketProperty(dispatcher_, tokens, &larger, worker_), 1);
    ASSERT_EQ(generator_.pending.size(), 1u);
    EXPECT_EQ(generator_.pending[0].time.sec, 107);
    EXPECT_EQ(generator_.pending[0].time.frac, 0u);
    EXPECT_EQ(generator_.fire(0, {107, 0}, worker_), 0);  // full at 8 in one refill
    EXPECT_EQ(tokensOf(tokens), 8);
}

// A full bucket is not enough to end the refill. Scheduling takes 1 of the 4 tokens and restarts
// the event, and the refill at 101 fills the bucket again. The event still goes on, because the
// agent's 1000 bytes could come back as a token.
TEST_F(TokenBucketTest, ARefillGoesOnWhileAnAgentHoldsAGrantItHasNotRun) {
    ASSERT_NE(create(), nullptr);
    QAVEventJobDispatcherTokenBucket *tokens = bucket({0, 1000, 4, 4, 0, {1, 0}});
    AgentProbe probe;
    QAVEventJobDispatcherAgent *holder = agent(tokens, thread(1, 1), probe);  // passive: never runs
    ASSERT_EQ(generator_.fire(0, {100, 0}, worker_), 0);
    ASSERT_EQ(schedule(holder, define(group(1), 1, 1000)), QAVEventJobDispatcher_RESULT_OK);
    EXPECT_EQ(holder->granted, 1000);
    ASSERT_EQ(generator_.pending.size(), 1u);
    // Full again, but the agent may still give back what it was granted.
    EXPECT_EQ(generator_.fire(0, {101, 0}, worker_), 1);
    EXPECT_EQ(generator_.fire(0, {102, 0}, worker_), 1);
    EXPECT_EQ(tokens->tokens, 4);
}

TEST_F(TokenBucketTest, ABucketWhoseRefillStoppedIsFreedWhenDestroyed) {
    ASSERT_NE(create(), nullptr);
    const QAVEventJobDispatcherTokenBucketProperty periodic = {0, 1000, 4, 4, 0, {1, 0}};
    QAVEventJobDispatcherTokenBucket *idle = bucket(periodic, nullptr, 1);
    ASSERT_EQ(generator_.fire(0, {100, 0}, worker_), 0);
    // With the refill stopped there is no pending event left to free the bucket, so the removal
    // does it at once. A bucket whose event is still pending stays in the list until that event
    // fires.
    ASSERT_EQ(QAVEventJobDispatcher_removeTokenBucket(dispatcher_, idle, worker_), 1);
    EXPECT_EQ(REDAInlineList_getSize(&dispatcher_->tokenBuckets), 0);
    EXPECT_TRUE(generator_.pending.empty());

    // A bucket kept by its agent past the pre-shutdown wake-up lets its last refill end; it is
    // freed once its agent is gone, and a job scheduled on the dead bucket posts nothing.
    QAVEventJobDispatcherTokenBucket *kept = bucket(periodic, nullptr, 2);
    AgentProbe probe;
    QAVEventJobDispatcherAgent *held = agent(kept, thread(1, 1), probe);
    ASSERT_EQ(QAVEventJobDispatcher_preShutdownWakeup(dispatcher_, worker_), 1);
    ASSERT_EQ(generator_.fire(0, {100, 0}, worker_), 0);
    // Scheduling on the dead bucket still succeeds, but it must not restart the refill. A new
    // event would carry the address of a bucket that is freed a few lines further down.
    ASSERT_EQ(schedule(held, define(group(1), 1, 1000)), QAVEventJobDispatcher_RESULT_OK);
    EXPECT_TRUE(generator_.pending.empty());
    ASSERT_EQ(removeAgent(held), 1);
    ASSERT_EQ(QAVEventJobDispatcher_removeTokenBucket(dispatcher_, kept, worker_), 1);
    EXPECT_EQ(REDAInlineList_getSize(&dispatcher_->tokenBuckets), 0);
}

// A dispatcher whose periodic buckets are refilled by a real event thread; tear-down stops the
// event thread before shutting the dispatcher down. Tests remove their agents themselves.
class TokenBucketConcurrency : public ::testing::Test {
protected:
    void SetUp() override {
        factory = REDAWorkerFactory_new(4);
        worker = REDAWorkerFactory_createWorker(factory, "main");
        clock = QAVMonotonicClock_new();
        timer = QAVEventSmartTimer_new();
        // Passes the fixture itself as the callback parameter, which is how the static onStopped
        // finds the flag it has to set.
        const QAVEventGeneratorThreadListener listener = {onStopped, this, nullptr, nullptr};
        generator = QAVEventActiveGenerator_new(nullptr, factory, clock, timer, &listener, nullptr, nullptr);
        ASSERT_NE(generator, nullptr);
        dispatcher =
            QAVEventJobDispatcher_new(clock, generator, factory, nullptr, nullptr, compareIds, nullptr,
                                      nullptr, &QAVEventJobDispatcherProperty_DEFAULT, worker);
        ASSERT_NE(dispatcher, nullptr);
        // The recorded events are shared by all tests. What an earlier test left behind could
        // satisfy a wait in this one, since groups and jobs use the same small numbers as keys.
        GroupEvents::instance().clear();
    }

    void TearDown() override {
        // The pointers are checked because GoogleTest runs TearDown even after a fatal failure in
        // SetUp, when the generator or the dispatcher may still be null. The wake-up comes first
        // so that buckets are marked dead while the event thread can still run their last refills.
        if (dispatcher != nullptr) {
            EXPECT_EQ(QAVEventJobDispatcher_preShutdownWakeup(dispatcher, worker), 1);
        }
        if (generator != nullptr) {
            EXPECT_EQ(QAVEventActiveGenerator_shutdown(generator, worker), 1);
            std::unique_lock<std::mutex> lock(mutex_);
            // The predicate covers a callback that came before the wait began: the flag is then
            // already set and no notification is needed. Without it that notification would be
            // missed and the wait would run out.
            EXPECT_TRUE(stoppedChanged_.wait_for(lock, WAIT, [&] { return eventThreadStopped_; }));
        }
        if (dispatcher != nullptr) {
            EXPECT_EQ(QAVEventJobDispatcher_shutdown(dispatcher, worker), 1);
            EXPECT_EQ(QAVEventJobDispatcher_delete(dispatcher, worker), 1);
        }
        if (generator != nullptr) {
            // The dispatcher was created with this generator, so the generator is deleted after
            // it. The timer and the clock follow for the same reason, and the factory goes last
            // because its worker is used in all the calls above.
            EXPECT_EQ(QAVEventActiveGenerator_delete(generator, worker), 1);
        }
        QAVEventSmartTimer_delete(timer);
        QAVMonotonicClock_delete(clock);
        REDAWorkerFactory_delete(factory);
    }

    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    QAVClock *clock = nullptr;
    QAVEventTimer *timer = nullptr;
    QAVEventGenerator *generator = nullptr;
    QAVEventJobDispatcher *dispatcher = nullptr;

private:
    static void onStopped(QAVEventGenerator *, void *parameter, REDAWorker *) {
        TokenBucketConcurrency *self = static_cast<TokenBucketConcurrency *>(parameter);
        // The flag is set and the waiter notified under the same mutex, so tear-down cannot see
        // the flag and go on to destroy the condition variable while notify_all is still running.
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->eventThreadStopped_ = true;
        self->stoppedChanged_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable stoppedChanged_;
    bool eventThreadStopped_ = false;
};

// Producers on their own threads define, schedule and finalize jobs on agents of two
// dispatcher threads while the event thread refills the bucket every millisecond.
TEST_F(TokenBucketConcurrency, RefillsFromTheEventThreadCarryProducersJobsToCompletion) {
    constexpr int PRODUCERS = 3;
    constexpr int JOBS = 40;
    QAVClockTime period;
    QAVClockTime_fromMilliseconds(&period, 1);
    // One refill adds 20 tokens of 100 bytes and the bucket holds at most 50. The producers define
    // 120 jobs of 120 bytes and schedule each on two agents, 28800 bytes in all, so the work
    // cannot be done without many refills.
    const QAVEventJobDispatcherTokenBucketProperty property = {0, 100, 50, 20, 0, period};
    QAVEventJobDispatcherTokenBucket *tokens = QAVEventJobDispatcher_assertTokenBucket(
        dispatcher, nullptr, comparePriorities, nullptr, &property, worker);
    ASSERT_NE(tokens, nullptr);
    const QAVEventJobDispatcherThreadSettings settings = threadSettings(0);
    std::vector<std::unique_ptr<AgentProbe>> probes;
    std::vector<QAVEventJobDispatcherAgent *> agents;
    for (int32_t t = 0; t < 2; ++t) {
        const Key threadKey = makeKey(t);
        QAVEventJobDispatcherThread *thread =
            QAVEventJobDispatcher_assertThread(dispatcher, threadKey.bytes, nullptr, &settings, worker);
        for (int32_t a = 0; a < 2; ++a) {
            // The limit of 150 bytes a call is more than one job of 120 bytes but less than two.
            // Calls can therefore stop partway through a job and give back part of a grant while
            // other threads schedule and refill.
            probes.push_back(std::make_unique<AgentProbe>(t * 2 + a, 150));
            const Key key = probes.back()->key();
            agents.push_back(QAVEventJobDispatcher_assertAgent(
                dispatcher, tokens, thread, AgentProbe::jobFunction, key.bytes, nullptr, worker));
            ASSERT_NE(agents.back(), nullptr);
        }
    }

    std::vector<std::thread> producers;
    // Sized in advance, so storing a later group never moves the elements that producers already
    // running are reading. Each group is stored before its own producer starts.
    std::vector<QAVEventJobDispatcherGroup *> groups(PRODUCERS);
    for (int p = 0; p < PRODUCERS; ++p) {
        const Key groupKey = makeKey(p);
        const QAVEventJobDispatcherGroupProperty groupProperty = {8, QAVEventJobDispatcher_PRUNE_TIMEOUT,
                                                                  QAVEventJobDispatcher_EVENT_JOB_COMPLETED};
        groups[p] = QAVEventJobDispatcher_assertGroup(dispatcher, nullptr, GroupEvents::listener,
                                                      groupKey.bytes, &groupProperty, worker);
        // The index is captured by value because the loop goes on changing it. Everything else is
        // captured by reference, which holds because all producers are joined before the test body
        // ends.
        producers.emplace_back([&, p] {
            // Every thread creates and destroys a worker of its own instead of sharing the
            // fixture's, which belongs to the main thread.
            REDAWorker *own = REDAWorkerFactory_createWorker(factory, "producer");
            const QAVClockTime forever = QAVClockTime_INFINITE;
            for (int32_t j = 0; j < JOBS; ++j) {
                const Key key = makeKey(j);
                const QAVEventJobDispatcherPriority jobPriority = priority(j % 3);
                int32_t status = -1;
                QAVEventJobDispatcherDefinedJob *job = QAVEventJobDispatcher_defineJob(
                    dispatcher, &status, groups[p], &jobPriority, 120, &forever, key.bytes, own);
                ASSERT_NE(job, nullptr);
                for (int32_t a = 0; a < 2; ++a) {
                    // Picks two neighbouring agents out of four, wrapping at the end. Producer 1
                    // with job 2 uses agents 3 and 0, which sit on different threads, while agents
                    // 0 and 1 share one. The two are always distinct, so the argument that permits
                    // duplicates can stay 0.
                    QAVEventJobDispatcher_scheduleJob(dispatcher, &status,
                                                      agents[(p + j + a) % agents.size()], job, 0, nullptr,
                                                      nullptr, own);
                    EXPECT_EQ(status, QAVEventJobDispatcher_RESULT_OK);
                }
                // Called only after both instances are scheduled. A job finalized earlier could
                // complete as soon as the first instance had run, before the second was scheduled.
                EXPECT_EQ(QAVEventJobDispatcher_finalizeJob(dispatcher, job, own), 1);
            }
            REDAWorkerFactory_destroyWorker(factory, own);
        });
    }
    // The property changes under the running threads, which read bytes_per_token without the
    // bucket EA.
    std::thread tuner([&] {
        REDAWorker *own = REDAWorkerFactory_createWorker(factory, "tuner");
        QAVEventJobDispatcherTokenBucketProperty changed = property;
        for (int i = 0; i < 50; ++i) {
            // Alternates between two prices so that a grant bought at one may be handled at the
            // other. The last round, i = 49, restores the original 100.
            changed.bytes_per_token = i % 2 == 0 ? 120 : 100;
            EXPECT_EQ(QAVEventJobDispatcher_setTokenBucketProperty(dispatcher, tokens, &changed, own), 1);
            std::this_thread::yield();
        }
        REDAWorkerFactory_destroyWorker(factory, own);
    });
    for (std::thread &producer : producers) {
        producer.join();
    }
    tuner.join();
    for (int p = 0; p < PRODUCERS; ++p) {
        EXPECT_TRUE(
            GroupEvents::instance().waitFor({p, JOBS - 1, QAVEventJobDispatcher_EVENT_JOB_COMPLETED}));
    }
    for (int p = 0; p < PRODUCERS; ++p) {
        // The last job a producer defined need not be the last to complete, since jobs are
        // reordered by priority and spread over agents on two threads. Each job is therefore
        // waited for by its own key before the group is checked for leftovers.
        for (int32_t j = 0; j < JOBS; ++j) {
            EXPECT_TRUE(GroupEvents::instance().waitFor({p, j, QAVEventJobDispatcher_EVENT_JOB_COMPLETED}));
        }
        QAVOsapiSemaphore_take(dispatcher->groupEA, nullptr);  // the last retirement may still be unlinking
        EXPECT_EQ(REDAInlineList_getSize(&groups[p]->definedJobs), 0);
        QAVOsapiSemaphore_give(dispatcher->groupEA);
    }

    for (QAVEventJobDispatcherAgent *each : agents) {
        EXPECT_EQ(QAVEventJobDispatcher_removeAgent(dispatcher, each, worker), 1);
    }
}

// Two producers each send one job at a time, every job more than a bucketful, so that each
// needs refills: every other round starts once the idle refill has ended (the producers'
// schedules race to restart it), the others at once after the last job completed (racing the
// refill deciding to end). A lost restart leaves a job waiting for tokens for ever.
TEST_F(TokenBucketConcurrency, RefillsThatEndWhileIdleStartAgainForJobsFromOtherThreads) {
    constexpr int PRODUCERS = 2;
    constexpr int ROUNDS = 40;
    QAVClockTime period;
    QAVClockTime_fromMilliseconds(&period, 1);
    const QAVEventJobDispatcherTokenBucketProperty property = {0, 1000, 4, 4, 0, period};
    QAVEventJobDispatcherTokenBucket *tokens =
        QAVEventJobDispatcher_assertTokenBucket(dispatcher, nullptr, nullptr, nullptr, &property, worker);
    ASSERT_NE(tokens, nullptr);
    // Polls once a millisecond until the refill has stopped or the time limit passes, and returns
    // false in the second case. The flag is read under the bucket's semaphore because the event
    // thread and the scheduling threads work on the same bucket meanwhile.
    auto refillEnded = [&] {
        for (auto deadline = std::chrono::steady_clock::now() + WAIT;
             std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
            QAVOsapiSemaphore_take(tokens->bucketEA, nullptr);
            const int32_t stopped = tokens->refillStopped;
            QAVOsapiSemaphore_give(tokens->bucketEA);
            if (stopped) {
                return true;
            }
        }
        return false;
    };
    // The new bucket has no jobs to serve and is full at 4 tokens after its first refill, so the
    // refill has to end by itself before any producer starts.
    ASSERT_TRUE(refillEnded());

    const QAVEventJobDispatcherThreadSettings settings = threadSettings(0);
    QAVEventJobDispatcherThread *runner =
        QAVEventJobDispatcher_assertThread(dispatcher, nullptr, nullptr, &settings, worker);
    std::vector<std::unique_ptr<AgentProbe>> probes;
    std::vector<QAVEventJobDispatcherAgent *> agents;
    std::vector<QAVEventJobDispatcherGroup *> groups;
    for (int32_t p = 0; p < PRODUCERS; ++p) {
        probes.push_back(std::make_unique<AgentProbe>(p));
        const Key agentKey = probes.back()->key();
        agents.push_back(QAVEventJobDispatcher_assertAgent(
            dispatcher, tokens, runner, AgentProbe::jobFunction, agentKey.bytes, nullptr, worker));
        ASSERT_NE(agents.back(), nullptr);
        const Key groupKey = makeKey(p);
        const QAVEventJobDispatcherGroupProperty groupProperty = {-1, QAVEventJobDispatcher_PRUNE_TIMEOUT,
                                                                  QAVEventJobDispatcher_EVENT_JOB_COMPLETED};
        groups.push_back(QAVEventJobDispatcher_assertGroup(dispatcher, nullptr, GroupEvents::listener,
                                                           groupKey.bytes, &groupProperty, worker));
    }

    // The extra place is for the main thread. Every round passes the barrier twice, once to start
    // and once when both jobs have completed, so the main thread can wait for the idle state
    // between rounds without a producer running ahead.
    std::barrier<> round(PRODUCERS + 1);
    std::vector<std::thread> producers;
    for (int32_t p = 0; p < PRODUCERS; ++p) {
        producers.emplace_back([&, p] {
            REDAWorker *own = REDAWorkerFactory_createWorker(factory, "producer");
            for (int32_t r = 0; r < ROUNDS; ++r) {
                round.arrive_and_wait();
                // A new key each round, so the wait for completion cannot be satisfied by the
                // recorded event of an earlier round.
                const Key key = makeKey(r);
                int32_t status = -1;
                QAVEventJobDispatcherDefinedJob *job = QAVEventJobDispatcher_defineJob(
                    dispatcher, &status, groups[p], nullptr, 10000, nullptr, key.bytes, own);
                // Not a fatal check: returning from the lambda here would skip the second arrival
                // at the barrier, and the main thread and the other producer would wait for ever.
                EXPECT_NE(job, nullptr);
                if (job != nullptr) {
                    QAVEventJobDispatcher_scheduleJob(dispatcher, &status, agents[p], job, 0, nullptr,
                                                      nullptr, own);
                    EXPECT_EQ(status, QAVEventJobDispatcher_RESULT_OK);
                    EXPECT_EQ(QAVEventJobDispatcher_finalizeJob(dispatcher, job, own), 1);
                    EXPECT_TRUE(
                        GroupEvents::instance().waitFor({p, r, QAVEventJobDispatcher_EVENT_JOB_COMPLETED}))
                        << "producer " << p << " round " << r;
                }
                round.arrive_and_wait();
            }
            REDAWorkerFactory_destroyWorker(factory, own);
        });
    }
    for (int32_t r = 0; r < ROUNDS; ++r) {
        if (r % 2 == 0) {
            // Also non-fatal, because leaving the test body now would destroy std::thread objects
            // that are still joinable, which ends the whole program.
            EXPECT_TRUE(refillEnded()) << "round " << r;
        }
        round.arrive_and_wait();  // start
        round.arrive_and_wait();  // every job of the round completed
    }
    for (std::thread &producer : producers) {
        producer.join();
    }

    // Idle again, the bucket leaves nothing for the event thread to wake up for.
    EXPECT_TRUE(refillEnded());
    // The cast reaches the mutex and the pending list of the concrete generator. It relies on
    // SetUp having created the object with QAVEventActiveGenerator_new. The list is read under the
    // generator's own mutex because the event thread is still alive.
    QAVEventActiveGenerator *active = reinterpret_cast<QAVEventActiveGenerator *>(generator);
    QAVOsapiSemaphore_take(active->mutex, nullptr);
    EXPECT_EQ(REDAInlineList_getSize(&active->pendingList), 0);
    QAVOsapiSemaphore_give(active->mutex);
    for (QAVEventJobDispatcherAgent *each : agents) {
        EXPECT_EQ(QAVEventJobDispatcher_removeAgent(dispatcher, each, worker), 1);
    }
}

}  // namespace
