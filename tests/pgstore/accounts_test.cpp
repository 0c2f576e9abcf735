/*
 * Runs the account store's sign-in codes, sessions and handoffs on both back ends, mostly issuing
 * at one center and using the result at the other, so state kept by one center alone would show.
 * Time moves only through advance(), which shifts the now_ that the fixture's stores read as their
 * clock, so expiry is checked to the nanosecond without sleeping. A code from IssueCode becomes a
 * user through VerifyCode, and that user's ID is what NewSession and IssueHandoff take. The last
 * test leaves the fixture aside and builds a store on a server that cannot be reached, to tell a
 * storage failure from an unknown token.
 */
#include <atomic>
#include <thread>

#include "account/errors.h"
#include "backends.h"

namespace korvane::pgstore::testing {
namespace {

using account::User;
using std::chrono::minutes;
using std::chrono::seconds;

// Never equals the code given, whichever was drawn: "482913" yields "000000", and "000000" itself
// yields "000001".
std::string wrong(const std::string& code) { return code == "000000" ? "000001" : "000000"; }

using AccountCases = Stores;

// The code's life, attempts alternated between two centers: whichever one
// is asked, they add up.
TEST_P(AccountCases, CodesEndByTimeByUseAndAfterFiveWrongGuessesWhereverMade) {
  struct Case {
    std::string name;
    int wrongFirst;        // wrong guesses before the right one
    base::Duration wait;   // between issue and the right guess
    bool reissue;          // a second code replaces the first before the guess
    const base::Error* want;  // null: signed in
  };
  // Ten minutes is inclusive: exactly ten still signs in, one nanosecond more gives ErrNoCode. A
  // replaced code gets ErrWrongCode instead, because a live code exists and the guess merely fails
  // to match it.
  const Case cases[] = {
      {"right at once", 0, {}, false, nullptr},
      {"four wrong, then right", 4, {}, false, nullptr},
      {"five wrong end it", 5, {}, false, &account::ErrNoCode()},
      {"at ten minutes still good", 0, minutes(10), false, nullptr},
      {"just past ten minutes", 0, minutes(10) + std::chrono::nanoseconds(1), false, &account::ErrNoCode()},
      {"replaced by a new code", 0, {}, true, &account::ErrWrongCode()},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new address for each case keeps wrong guesses and accounts from leaking into the next one,
    // so a successful case can expect created to be true.
    const std::string email = "user" + std::to_string(n++) + "@example.com";
    auto code = accounts().IssueCode(email);
    ASSERT_TRUE(code.has_value());
    for (int i = 0; i < c.wrongFirst; ++i) {
      // Of five wrong guesses three go to one center and two to the other, so neither sees five by
      // itself and only a shared count can end the code.
      auto& via = i % 2 ? peerAccounts() : accounts();
      auto v = via.VerifyCode(email, wrong(*code));
      ASSERT_FALSE(v.has_value());
      // The fifth wrong guess (i == 4) is itself answered ErrTooMany; after it even the right code
      // finds nothing and gets ErrNoCode.
      EXPECT_TRUE(base::Is(v.error(), i == 4 ? account::ErrTooMany() : account::ErrWrongCode())) << i;
    }
    if (c.reissue) ASSERT_TRUE(peerAccounts().IssueCode(email));
    advance(c.wait);
    // The blanks around the code must not count against it.
    auto v = peerAccounts().VerifyCode(email, "  " + *code + " ");
    if (c.want) {
      ASSERT_FALSE(v.has_value());
      EXPECT_TRUE(base::Is(v.error(), *c.want)) << v.error().Message();
      continue;
    }
    ASSERT_TRUE(v.has_value()) << v.error().Message();
    EXPECT_TRUE(v->created);
    EXPECT_EQ(v->user.Email, email);
    EXPECT_EQ(v->user.LastLogin, now_);
    auto again = accounts().VerifyCode(email, *code);
    ASSERT_FALSE(again.has_value()) << "a code signs in once";
    EXPECT_TRUE(base::Is(again.error(), account::ErrNoCode()));
    // The next login finds the same account.
    auto next = peerAccounts().VerifyCode(email, *accounts().IssueCode(email));
    ASSERT_TRUE(next.has_value());
    EXPECT_FALSE(next->created);
    EXPECT_EQ(next->user.ID, v->user.ID);
  }
  // Three of the six cases sign in: right at once, four wrong first, and at ten minutes. Neither a
  // refused guess nor a second login may add an account.
  EXPECT_EQ(peerAccounts().Count(), 3);
}

TEST_P(AccountCases, SessionsAndHandoffsHoldAcrossCentersUntilTheyEnd) {
  auto v = accounts().VerifyCode("s@example.com", *accounts().IssueCode("s@example.com"));
  ASSERT_TRUE(v.has_value());
  const User u = v->user;
  auto unknown = accounts().NewSession("0000000000000000", account::kKindWeb, "", std::chrono::hours(1));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(base::Is(unknown.error(), account::ErrNoSuchUser()));

  // The client's three hours start here. The checks below first pass the handoff lifetime plus a
  // second and then two hours, so the client session is still alive there only while
  // kHandoffLifetime stays under an hour less one second.
  auto web = accounts().NewSession(u.ID, account::kKindWeb, "浏览器", std::chrono::hours(1));
  auto client = accounts().NewSession(u.ID, account::kKindClient, "cli", std::chrono::hours(3));
  ASSERT_TRUE(web && client);
  EXPECT_EQ(peerAccounts().Lookup(*web), u);
  EXPECT_FALSE(peerAccounts().Lookup(std::string(129, 'a')));
  ASSERT_TRUE(peerAccounts().Revoke(*web));
  auto revoked = accounts().Lookup(*web);
  ASSERT_FALSE(revoked) << "revoked through the other center";
  EXPECT_TRUE(base::Is(revoked.error(), account::ErrUnknownToken())) << revoked.error().Message();

  auto h = accounts().IssueHandoff(u.ID);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(peerAccounts().PeekHandoff(*h), u) << "looking does not spend it";
  EXPECT_EQ(peerAccounts().RedeemHandoff(*h), u);
  EXPECT_FALSE(accounts().RedeemHandoff(*h)) << "single use";
  auto late = accounts().IssueHandoff(u.ID);
  advance(account::kHandoffLifetime + seconds(1));
  EXPECT_FALSE(peerAccounts().RedeemHandoff(*late));

  advance(std::chrono::hours(2));
  EXPECT_EQ(accounts().Lookup(*client), u) << "three hours not yet over";
  advance(std::chrono::hours(1) + seconds(1));
  EXPECT_FALSE(peerAccounts().Lookup(*client)) << "expired";
  // By now this user's sessions and handoffs are all revoked, spent or expired; Sweep must still
  // leave the account itself.
  ASSERT_TRUE(accounts().Sweep());
  EXPECT_EQ(peerAccounts().Count(), 1);
}

// Two centers, many threads, one handoff: exactly one wins.
TEST_P(AccountCases, ARacedHandoffIsRedeemedOnce) {
  auto v = accounts().VerifyCode("r@example.com", *accounts().IssueCode("r@example.com"));
  ASSERT_TRUE(v.has_value());
  // Both stores are made here, on one thread: the fixture's accessors build on first call without
  // a lock, so the racers must not be the first to call them.
  account::Accounts& one = accounts();
  account::Accounts& other = peerAccounts();
  for (int round = 0; round < 5; ++round) {
    auto h = accounts().IssueHandoff(v->user.ID);
    ASSERT_TRUE(h.has_value());
    std::atomic<int> won{0};
    {
      // A jthread joins when destroyed, so leaving this block waits for all eight racers and won
      // is final when it is read.
      std::vector<std::jthread> racers;
      for (int i = 0; i < 8; ++i)
        racers.emplace_back([&, i] {
          if ((i % 2 ? other : one).RedeemHandoff(*h)) ++won;
        });
    }
    EXPECT_EQ(won.load(), 1) << "round " << round;
  }
}

// A database that cannot be reached is the store's failure, never "nobody
// is signed in"; a token no session could have is nobody without asking.
TEST(AccountStoreUnreachable, TokenLookupsFailAsStorageNotAsSignedOut) {
  // libpq takes a host starting with a slash as a Unix socket directory; this one does not exist,
  // so connecting fails without touching a network.
  Pool pool("host=/nonexistent-korvane-dir dbname=x user=korvane connect_timeout=2", 1, std::chrono::milliseconds(200));
  AccountStore acct(pool);
  // A plausible length, so the store has to ask the database; the empty and the 129-character
  // tokens are turned away before that.
  const std::string token(43, 'a');
  struct Case {
    const char* name;
    std::expected<User, base::Error> got;
    const base::Error& want;
  };
  const Case cases[] = {
      {"session", acct.Lookup(token), account::ErrStorage()},
      {"handoff looked at", acct.PeekHandoff(token), account::ErrStorage()},
      {"handoff redeemed", acct.RedeemHandoff(token), account::ErrStorage()},
      {"an empty token", acct.Lookup(""), account::ErrUnknownToken()},
      {"a token too long", acct.PeekHandoff(std::string(129, 'a')), account::ErrUnknownToken()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.got.has_value());
    EXPECT_TRUE(base::Is(c.got.error(), c.want)) << c.got.error().Message();
    // Exactly one of the two must match: an error that passed for both would let an outage look
    // like a signed-out user.
    EXPECT_NE(base::Is(c.got.error(), account::ErrUnknownToken()), base::Is(c.got.error(), account::ErrStorage()));
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, AccountCases, ::testing::Values(Backend::Files, Backend::Postgres),
                         BackendName);

}  // namespace
}  // namespace korvane::pgstore::testing
