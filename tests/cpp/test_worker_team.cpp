// The team of threads that runs many short rounds: every member once a
// round, the caller's writes seen by the members and theirs by the caller,
// failures handed back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "runtime/worker_team.hpp"

namespace {

TEST(WorkerTeam, EveryMemberRunsEachRoundOnceAndItsWritesAreSeen) {
    for (const unsigned threads : {1U, 2U, 5U, 8U}) {
        mrvk::Worker_Team team(threads);
        ASSERT_EQ(team.size(), threads);
        std::vector<std::size_t> seen(team.size());
        std::size_t round_value = 0;
        for (std::size_t round = 1; round <= 2000; ++round) {
            round_value = round;  // written by the caller before the round
            team.run([&](std::size_t member) { seen[member] += round_value; });
            for (std::size_t member = 0; member < team.size(); ++member) {
                ASSERT_EQ(seen[member], round * (round + 1) / 2) << threads << " threads, member " << member;
            }
        }
    }
}

TEST(WorkerTeam, AFailureReachesTheCallerAndTheTeamGoesOn) {
    mrvk::Worker_Team team(4);
    std::vector<int> ran(team.size());
    EXPECT_THROW(team.run([&](std::size_t member) {
        ran[member] = 1;
        if (member == team.size() - 1) throw std::runtime_error("member failed");
    }),
                 std::runtime_error);
    EXPECT_EQ(ran, std::vector<int>(team.size(), 1));  // the others still finished
    team.run([&](std::size_t member) { ran[member] = 2; });
    EXPECT_EQ(ran, std::vector<int>(team.size(), 2));
}

// A round that does not wait for late helpers: the work, taken in pieces,
// is done once whoever takes part, after own() on the caller, and the caller
// sees it all when the round ends.
TEST(WorkerTeam, ARoundBesideTheCallersOwnWorkIsDoneOnceWhoeverComes) {
    for (const unsigned threads : {1U, 2U, 5U, 8U}) {
        mrvk::Worker_Team team(threads);
        constexpr std::size_t pieces = 97;
        std::vector<int> done(pieces);
        for (int round = 1; round <= 2000; ++round) {
            std::atomic<std::size_t> next{0};
            int own = 0;
            team.run_beside(
                [&](std::size_t) {
                    for (std::size_t p; (p = next.fetch_add(1)) < pieces;) ++done[p];
                },
                [&] { own = round; });
            ASSERT_EQ(own, round);
            for (std::size_t p = 0; p < pieces; ++p) ASSERT_EQ(done[p], round) << threads << " threads, piece " << p;
        }
    }
}

TEST(WorkerTeam, AFailureOfTheCallersOwnWorkComesBackAfterTheRound) {
    mrvk::Worker_Team team(4);
    for (int round = 0; round < 200; ++round) {
        // Gone when the call returns: a helper still at work would touch it
        // after its scope (caught under the sanitizers).
        std::vector<int> done(1000);
        std::atomic<std::size_t> next{0};
        EXPECT_THROW(team.run_beside(
                         [&](std::size_t) {
                             for (std::size_t p; (p = next.fetch_add(1)) < done.size();) ++done[p];
                         },
                         [] { throw std::runtime_error("own work failed"); }),
                     std::runtime_error);
    }
    int ran = 0;
    team.run_beside(
        [&](std::size_t member) {
            if (member == 0) ++ran;
        },
        [] {});
    EXPECT_EQ(ran, 1);
}

}  // namespace
