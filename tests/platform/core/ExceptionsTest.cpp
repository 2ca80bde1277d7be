// A cleanup run in the handler of a failed operation: the operation's error
// stays the answer, its kind and message kept, and what the cleanup raised
// is noted in its message, never thrown in its place.
#include "platform/core/Exceptions.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

// The error a handler rethrows after its cleanup.
template <typename Cleanup>
std::string AnswerAfter(Cleanup cleanup, bool& clean) {
  try {
    try {
      throw EConvertError("the change failed");
    } catch (...) {
      clean = CleanUpKeepingError(cleanup);
      throw;
    }
  } catch (const EConvertError& e) {
    return e.Message();
  }
}

TEST(ExceptionsTest, ACleanupThatRaisesIsNotedInTheErrorItFollows) {
  bool clean = false;
  EXPECT_EQ(AnswerAfter([] {}, clean), "the change failed");
  EXPECT_TRUE(clean);
  EXPECT_EQ(AnswerAfter([] { throw EOSError(5, "unlock"); }, clean),
            "the change failed (the cleanup after it failed too: unlock: Input/output error (5))");
  EXPECT_FALSE(clean);
  EXPECT_EQ(AnswerAfter([] { throw 1; }, clean),
            "the change failed (the cleanup after it failed too: an unknown exception)");
  EXPECT_FALSE(clean);
  // Outside a handler there is no error to keep: the cleanup's is dropped.
  EXPECT_FALSE(CleanUpKeepingError([] { throw EAbort(); }));
}

}  // namespace
}  // namespace platform
