/*
 * Covers run-time type identity and the two type-erased holders that rely on it: ErasedRef points
 * at a value owned elsewhere, ErasedBox owns its value. A downcast answers a pointer when asked
 * for the held type and nullptr otherwise, also on an empty holder, so callers test the pointer
 * before using it.
 */
#include "qel_base/erased.hpp"
#include "qel_base/type_id.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

struct RowProps {
    // A type can name itself through this member; LabelProps gets its name from outside, through
    // QEL_TYPE_NAME.
    static constexpr std::string_view qel_type_name = "RowProps";
    int height { 0 };
};

struct LabelProps {
    std::string text;
};

} // namespace

// Used at global scope, so the unnamed namespace is closed before it and reopened after it.
QEL_TYPE_NAME(LabelProps, "LabelProps");

namespace {

TEST(TypeId, IdentityAndReadableNames)
{
    // Const and reference do not make a different type here.
    EXPECT_EQ(qel::type_id<RowProps>(), qel::type_id<const RowProps&>());
    EXPECT_NE(qel::type_id<RowProps>(), qel::type_id<LabelProps>());
    EXPECT_NE(qel::type_id<int32_t>(), qel::type_id<int64_t>());
    EXPECT_EQ(qel::type_id<RowProps>().name(), "RowProps");
    EXPECT_EQ(qel::type_id<LabelProps>().name(), "LabelProps");
    EXPECT_EQ(qel::type_id<double>().name(), "f64");
    EXPECT_EQ(qel::type_id<uint64_t>().name(), "u64");
    EXPECT_FALSE(qel::TypeId());
    EXPECT_EQ(qel::TypeId().name(), "?");
}

TEST(ErasedRef, DowncastsOnlyToTheRightType)
{
    RowProps props { 12 };
    auto ref = qel::ErasedRef::of(props);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref.type(), qel::type_id<RowProps>());
    // The same address comes back, so no copy is made and the write below reaches `props` itself.
    ASSERT_EQ(ref.downcast<RowProps>(), &props);
    ref.downcast<RowProps>()->height = 13;
    EXPECT_EQ(props.height, 13);
    EXPECT_EQ(ref.downcast<LabelProps>(), nullptr);
    EXPECT_EQ(ref.downcast<int>(), nullptr);
    EXPECT_EQ(qel::ErasedRef().downcast<RowProps>(), nullptr);
}

TEST(ErasedBox, OwnsItsValueAndDowncastsOnlyToTheRightType)
{
    auto box = qel::ErasedBox::make<LabelProps>(LabelProps { "hi" });
    EXPECT_TRUE(box.is<LabelProps>());
    EXPECT_FALSE(box.is<RowProps>());
    ASSERT_NE(box.downcast<LabelProps>(), nullptr);
    EXPECT_EQ(box.downcast<LabelProps>()->text, "hi");
    EXPECT_EQ(box.downcast<RowProps>(), nullptr);
    const auto& const_box = box;
    EXPECT_EQ(const_box.downcast<LabelProps>()->text, "hi");

    auto ref = box.as_ref();
    EXPECT_EQ(ref.downcast<LabelProps>(), box.downcast<LabelProps>());

    // Moving transfers ownership; the moved-from box holds nothing.
    auto moved = std::move(box);
    EXPECT_EQ(box.downcast<LabelProps>(), nullptr);
    EXPECT_FALSE(box);
    EXPECT_EQ(moved.downcast<LabelProps>()->text, "hi");
    EXPECT_EQ(qel::ErasedBox().downcast<LabelProps>(), nullptr);
}

TEST(ErasedBox, DestroysItsValue)
{
    auto shared = std::make_shared<int>(1);
    // Watches the value without owning it. Once `shared` is moved into the box, the box is the
    // only owner, so expiry proves that it destroyed its content.
    std::weak_ptr<int> watch = shared;
    {
        auto box = qel::ErasedBox::of(std::move(shared));
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

} // namespace
