/*
 * Exercises the run-time borrow rule of BorrowCell: several readers or one writer at a time. A
 * borrow lasts as long as its guard object, so the inner blocks matter: leaving one destroys its
 * guards, and the checks after it rely on the cell being free again.
 */
#include "qel_base/borrow_cell.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Answers the text of the Panic that `body` throws, or a marker when it returns normally, so a
// missing panic fails the text comparison. Other exceptions pass through.
std::string panic_text(auto&& body)
{
    try {
        body();
    } catch (const qel::Panic& panic) {
        return panic.text();
    }
    return "(no panic)";
}

TEST(BorrowCell, ManyReadersOrOneWriter)
{
    qel::BorrowCell<std::vector<int>> cell(std::vector<int> { 1 });
    {
        auto first = cell.borrow();
        auto second = cell.borrow();
        EXPECT_EQ(first->size(), 1u);
        EXPECT_EQ((*second)[0], 1);
        EXPECT_TRUE(cell.is_borrowed());
        EXPECT_FALSE(cell.is_mutably_borrowed());
    }
    {
        auto writer = cell.borrow_mut();
        writer->push_back(2);
        EXPECT_TRUE(cell.is_mutably_borrowed());
    }
    EXPECT_FALSE(cell.is_borrowed());
    // The temporary guard dies at the end of this statement and leaves the cell free.
    EXPECT_EQ(cell.borrow()->size(), 2u);
}

TEST(BorrowCell, ConflictsPanicWithTheirTexts)
{
    qel::BorrowCell<int> cell(5);
    {
        auto reader = cell.borrow();
        EXPECT_EQ(panic_text([&] { (void)cell.borrow_mut(); }), "already borrowed");
        EXPECT_FALSE(cell.try_borrow_mut().has_value());
        EXPECT_TRUE(cell.try_borrow().has_value());
    }
    {
        auto writer = cell.borrow_mut();
        EXPECT_EQ(panic_text([&] { (void)cell.borrow(); }), "already mutably borrowed");
        // A refused writer gets this text whether a reader or a writer is in the way.
        EXPECT_EQ(panic_text([&] { (void)cell.borrow_mut(); }), "already borrowed");
        EXPECT_FALSE(cell.try_borrow().has_value());
        EXPECT_FALSE(cell.try_borrow_mut().has_value());
    }
    // A failed borrow leaves no trace behind.
    EXPECT_FALSE(cell.is_borrowed());
    EXPECT_EQ(*cell.borrow_mut(), 5);
}

TEST(BorrowCell, MovedGuardsReleaseOnce)
{
    qel::BorrowCell<int> cell(1);
    {
        auto reader = cell.borrow();
        // Both guards are destroyed at the end of the block, but the borrow they stand for must be
        // given back once.
        auto moved = std::move(reader);
        auto optional_reader = cell.try_borrow();
        ASSERT_TRUE(optional_reader.has_value());
    }
    EXPECT_FALSE(cell.is_borrowed());
    {
        auto writer = cell.try_borrow_mut();
        ASSERT_TRUE(writer.has_value());
        auto moved = std::move(*writer);
        *moved = 9;
    }
    EXPECT_FALSE(cell.is_borrowed());
    EXPECT_EQ(*cell.borrow(), 9);
}

} // namespace
