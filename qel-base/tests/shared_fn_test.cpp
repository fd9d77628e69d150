#include "qel_base/shared_fn.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(SharedFn, CopiesShareOneIdentity)
{
    int calls = 0;
    qel::SharedFn<int(int)> add_one = [&calls](int x) {
        ++calls;
        return x + 1;
    };
    auto copy = add_one;
    EXPECT_EQ(copy(1), 2);
    EXPECT_EQ(add_one(2), 3);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(copy.same_as(add_one));
    EXPECT_EQ(copy, add_one);
    EXPECT_EQ(copy.identity(), add_one.identity());

    // Two wrappers of equal code are still different callables.
    auto body = [](int x) { return x + 1; };
    qel::SharedFn<int(int)> first = body;
    qel::SharedFn<int(int)> second = body;
    EXPECT_FALSE(first.same_as(second));
    EXPECT_NE(first, second);
}

TEST(SharedFn, EmptyCallableIsFalseAndPanicsWhenCalled)
{
    qel::SharedFn<void(const std::string&)> empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty, qel::SharedFn<void(const std::string&)>());
    EXPECT_THROW(empty("x"), qel::Panic);
}

} // namespace
