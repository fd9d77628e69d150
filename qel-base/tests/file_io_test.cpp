/*
 * Tests reading a whole file and replacing one through a temporary that is renamed over the
 * target. Because the target changes only by that rename, a failed replacement leaves the old
 * content in place. The tests work in a TempDir of their own and look at both the target and the
 * temporary afterwards.
 */
#include "qel_base/file_io.hpp"
#include "qel_base_testing/env_guard.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using qel::files::read_whole;
using qel::files::replace_file;

TEST(FileIo, ReadWholeTellsMissingFromUnreadable)
{
    qel::testing::TempDir dir;
    EXPECT_EQ(read_whole(dir.path() / "absent").error(), std::errc::no_such_file_or_directory);
    // A missing parent folder is reported the same way as a missing file.
    EXPECT_EQ(read_whole(dir.path() / "absent" / "below").error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(read_whole(dir.path()).error(), std::errc::is_a_directory);

    std::string big(200'000, 'x');
    // A zero byte in the middle must not end the content: all 200,000 bytes have to come back.
    big[123'456] = '\0';
    ASSERT_TRUE(replace_file(dir.path() / "big", big));
    EXPECT_EQ(read_whole(dir.path() / "big").value(), big);
}

TEST(FileIo, ReplaceKeepsTheOldContentWhenTheWriteFails)
{
    qel::testing::TempDir dir;
    auto file = dir.path() / "store";
    ASSERT_TRUE(replace_file(file, "one"));
    qel::files::ReplaceOptions durable;
    durable.durable = true;
    ASSERT_TRUE(replace_file(file, "two", durable));
    EXPECT_EQ(read_whole(file).value(), "two");
    // With no `temporary` set, the temporary is the target's name with ".tmp" added; the rename
    // has used it up.
    EXPECT_FALSE(fs::exists(dir.path() / "store.tmp"));

    // A temporary that cannot be created (its folder is missing) fails and leaves the file as it was.
    qel::files::ReplaceOptions elsewhere;
    elsewhere.temporary = dir.path() / "missing" / "store.tmp";
    auto failed = replace_file(file, "three", elsewhere);
    ASSERT_FALSE(failed);
    EXPECT_EQ(read_whole(file).value(), "two");

    // The rename fails onto a folder: the temporary is removed again.
    fs::create_directory(dir.path() / "folder");
    fs::create_directory(dir.path() / "folder" / "inside");
    ASSERT_FALSE(replace_file(dir.path() / "folder", "x"));
    EXPECT_FALSE(fs::exists(dir.path() / "folder.tmp"));
}

TEST(FileIo, AStaleTemporaryCanNeitherWidenTheModeNorRedirectTheWrite)
{
    qel::testing::TempDir dir;
    auto file = dir.path() / "secret";
    auto temporary = dir.path() / "secret.partial";
    auto elsewhere = dir.path() / "elsewhere";
    ASSERT_TRUE(replace_file(elsewhere, "untouched"));
    // The leftover temporary is a link to another file. Opening it as it stands would write the
    // cookies through it into `elsewhere`.
    fs::create_symlink(elsewhere, temporary);

    qel::files::ReplaceOptions restricted;
    restricted.temporary = temporary;
    restricted.mode = 0600;
    ASSERT_TRUE(replace_file(file, "cookies", restricted));
    EXPECT_EQ(read_whole(elsewhere).value(), "untouched");
    EXPECT_EQ(read_whole(file).value(), "cookies");
    struct stat st { };
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // st_mode also holds the file type, so the mask keeps just the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

} // namespace
