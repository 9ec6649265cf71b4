/*
 * Tests ConnectionAdmission through short Admit and Leave sequences, checking the verdicts and the
 * counts that total and of_user report after each refusal and release.
 */
#include "automation/server/connection_admission.h"

#include <gtest/gtest.h>

namespace orvex {
namespace {

using Verdict = ConnectionAdmission::Verdict;

TEST(ConnectionAdmissionTest, OneUserCannotTakeMoreThanItsShare) {
  ConnectionAdmission admission(/*max_connections=*/10, /*per_user=*/3, /*admin_reserve=*/2);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(admission.Admit(1000, false), Verdict::kAdmitted);
  EXPECT_EQ(admission.Admit(1000, false), Verdict::kUserLimit);
  EXPECT_EQ(admission.of_user(1000), 3u) << "a refusal is not counted";
  EXPECT_EQ(admission.Admit(1001, false), Verdict::kAdmitted) << "other users are not affected";

  admission.Leave(1000);
  EXPECT_EQ(admission.Admit(1000, false), Verdict::kAdmitted) << "a closed one frees its place";
  // The total is three connections of uid 1000 plus one of 1001; the refused call added nothing.
  EXPECT_EQ(admission.total(), 4u);
}

TEST(ConnectionAdmissionTest, TheReserveIsForAdministratorsOnly) {
  // With 6 places and a reserve of 2, ordinary users stop at 4 while administrators may take all
  // 6.
  ConnectionAdmission admission(/*max_connections=*/6, /*per_user=*/2, /*admin_reserve=*/2);
  for (uid_t uid : {1000u, 1000u, 1001u, 1001u})
    ASSERT_EQ(admission.Admit(uid, false), Verdict::kAdmitted);
  // Four places taken: the two left are the reserve.
  EXPECT_EQ(admission.Admit(1002, false), Verdict::kServerFull);
  // Administrators are not bound by the per-user limit, only by the total.
  EXPECT_EQ(admission.Admit(0, true), Verdict::kAdmitted);
  EXPECT_EQ(admission.Admit(1500, true), Verdict::kAdmitted);
  // Six are now counted, so even an administrator meets max_connections itself.
  EXPECT_EQ(admission.Admit(0, true), Verdict::kServerFull);

  admission.Leave(1000);
  admission.Leave(1000);
  admission.Leave(4242);  // never admitted: ignored
  // Leave of 4242 finds no map entry and leaves the total alone, so the total is 6 minus the two
  // of uid 1000.
  EXPECT_EQ(admission.total(), 4u);
  EXPECT_EQ(admission.Admit(1002, false), Verdict::kServerFull)
      << "the administrators still hold the reserve, so ordinary users have 4 places";
  admission.Leave(0);
  admission.Leave(1500);
  // With both administrators gone the total is 2, below the 4 places open to ordinary users.
  EXPECT_EQ(admission.Admit(1002, false), Verdict::kAdmitted);
}

}  // namespace
}  // namespace orvex
