#include "qel_base/shared_fn.hpp"

#include <gtest/gtest.h>
#include <memory>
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

// The copies call one stored callable: a mutable capture's state is theirs together, arguments that only move and
// results that convert pass through, and the capture goes with the last copy.
TEST(SharedFn, CopiesCallOneStoredCallable)
{
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    qel::SharedFn<long(std::unique_ptr<int>)> counter
        = [count = 0, alive = std::move(alive)](std::unique_ptr<int> step) mutable { return count += *step; };
    auto copy = counter;
    EXPECT_EQ(counter(std::make_unique<int>(2)), 2);
    EXPECT_EQ(copy(std::make_unique<int>(3)), 5);
    counter = {};
    EXPECT_FALSE(watch.expired());
    copy = {};
    EXPECT_TRUE(watch.expired());
}

int twice(int x)
{
    return 2 * x;
}

TEST(SharedFn, NullFunctionPointerIsEmpty)
{
    int (*none)(int) = nullptr;
    qel::SharedFn<int(int)> empty = none;
    EXPECT_FALSE(empty);
    EXPECT_THROW(empty(1), qel::Panic);
    qel::SharedFn<int(int)> doubled = &twice;
    EXPECT_EQ(doubled(4), 8);
}

// An adopted object is called through the pointer that holds it: its state is the caller's to see, the SharedFn shares
// its ownership, and copies keep one identity.
TEST(SharedFn, AnAdoptedTargetIsCalledInPlaceAndSharedByTheCopies)
{
    using Fn = qel::SharedFn<int(std::unique_ptr<int>)>;
    struct Summing final : Fn::Target {
        int total { 0 };
        int call(std::unique_ptr<int>&& step) override { return total += *step; }
    };
    auto target = std::make_shared<Summing>();
    std::weak_ptr<Summing> watch = target;
    auto fn = Fn::adopt(target);
    auto copy = fn;
    EXPECT_EQ(fn(std::make_unique<int>(2)), 2);
    EXPECT_EQ(copy(std::make_unique<int>(3)), 5);
    EXPECT_EQ(target->total, 5);
    EXPECT_TRUE(copy.same_as(fn));
    EXPECT_EQ(fn.identity(), static_cast<Fn::Target*>(target.get()));
    target.reset();
    fn = {};
    EXPECT_FALSE(watch.expired());
    copy = {};
    EXPECT_TRUE(watch.expired());

    EXPECT_FALSE(Fn::adopt(nullptr));
}

} // namespace
