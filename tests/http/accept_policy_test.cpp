// Accept failures: which are skipped, repeated, waited out or end serving; the wait sequence.
#include "http/accept_policy.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace {

using http::AcceptAction;

TEST(AcceptPolicy, Classification) {
  struct {
    int err;
    AcceptAction want;
  } cases[] = {
      {ECONNABORTED, AcceptAction::skip}, {EPROTO, AcceptAction::skip},      {ENETUNREACH, AcceptAction::skip},
      {EINTR, AcceptAction::repeat},      {EAGAIN, AcceptAction::repeat},    {EMFILE, AcceptAction::backoff},
      {ENFILE, AcceptAction::backoff},    {ETIMEDOUT, AcceptAction::backoff}, {EBADF, AcceptAction::stop},
      {EINVAL, AcceptAction::stop},       {ENOBUFS, AcceptAction::stop},     {ENOMEM, AcceptAction::stop},
  };
  // The table has no labels, so a failing row is identified by its errno number.
  for (const auto& c : cases) EXPECT_EQ(http::classifyAcceptError(c.err), c.want) << c.err;
}

TEST(AcceptPolicy, BackoffDoublesToOneSecondAndRestarts) {
  http::AcceptBackoff b;
  std::vector<long long> got;
  for (int i = 0; i < 10; ++i) got.push_back(b.next().count());
  // The wait starts at 5 and doubles up to 640; the next doubling would give 1280, so it is held
  // at 1000. The tenth value shows that it stays there.
  EXPECT_EQ(got, (std::vector<long long>{5, 10, 20, 40, 80, 160, 320, 640, 1000, 1000}));
  b.reset();
  // A reset takes the sequence back to its first value, however far it had grown.
  EXPECT_EQ(b.next().count(), 5);
}

}  // namespace
