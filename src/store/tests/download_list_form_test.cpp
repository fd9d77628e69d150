/*
 * Pins the text form of the download list: the exact bytes written, which entries are stored, what
 * the reader refuses and how field names are looked up. Most checks go through
 * `encode_download_list` and `decode_download_list`, while `encode_stored_downloads` is compared
 * with them to show its filtering and its limit.
 */
#include "store/download_list_form.hpp"

#include <gtest/gtest.h>

namespace qelapp::store {
namespace {

namespace state = download_state;

// The URL and location derive from the id, so entries with different ids differ in more than one
// field.
Download finished(uint64_t id, std::string name)
{
    return Download { id, std::move(name), "https://files.example/" + std::to_string(id), "/tmp/" + std::to_string(id),
        10, 10, state::Done {} };
}

TEST(DownloadListForm, WritesTheSevenKeysAndTheStateForms)
{
    // One entry for each way a state is written: a bare word for `Done` and `Running`, an object
    // with its reason for `Failed`. The second also has no total, which must appear as `null`.
    std::vector<Download> list {
        finished(7, "tide \"table\".txt"),
        Download { 8, "big.iso", "https://files.example/big", "", 5, std::nullopt, state::Running {} },
        Download { 9, "x", "u", "", 0, 3, state::Failed { "canceled" } },
    };
    EXPECT_EQ(encode_download_list(list),
        R"([{"id":7,"name":"tide \"table\".txt","url":"https://files.example/7","location":"/tmp/7","received":10,)"
        R"("total":10,"state":"Done"},{"id":8,"name":"big.iso","url":"https://files.example/big","location":"",)"
        R"("received":5,"total":null,"state":"Running"},{"id":9,"name":"x","url":"u","location":"","received":0,)"
        R"("total":3,"state":{"Failed":"canceled"}}])");
    auto read = decode_download_list(encode_download_list(list));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, list);
    // Only finished ones are stored.
    EXPECT_EQ(encode_stored_downloads(list), encode_download_list(std::vector { list[0] }));
    // Leaves only the running and the failed entry, so nothing qualifies and an empty array is
    // written.
    EXPECT_EQ(encode_stored_downloads(std::vector(list.begin() + 1, list.end())), "[]");
}

TEST(DownloadListForm, StoresAtMostTheTwoHundredNewestFinishedDownloads)
{
    std::vector<Download> list;
    // Adds 250 finished entries and five running ones, after ids 0, 50, 100, 150 and 200.
    for (uint64_t i = 0; i < 250; ++i) {
        list.push_back(finished(i, "f" + std::to_string(i)));
        if (i % 50 == 0)
            list.push_back(Download { 1000 + i, "r", "u", "", 0, std::nullopt, state::Running {} });
    }
    auto stored = decode_download_list(encode_stored_downloads(list));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 200u);
    EXPECT_EQ(stored->front().id, 0u);
    // The front of the list counts as newest, and the limit counts finished entries only. Cutting
    // the mixed list at 200 entries first would keep four running ones and end at id 195.
    EXPECT_EQ(stored->back().id, 199u);
    for (const auto& download : *stored)
        EXPECT_TRUE(is_done(download));
}

TEST(DownloadListForm, ReadingIsStrict)
{
    // Keys out of order, an unknown key with nested content and the object form of a unit state
    // are all accepted; the absent location, received and total take their defaults.
    auto read = decode_download_list(R"([{"state":{"Running":null},"url":"u","name":"n","id":1,"extra":[{}]}])");
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ((*read)[0], (Download { 1, "n", "u", "", 0, std::nullopt, state::Running {} }));
    EXPECT_EQ(encode_download_list(*read),
        R"([{"id":1,"name":"n","url":"u","location":"","received":0,"total":null,"state":"Running"}])");
    // The array form, with values in the order of the written keys and `null` for an absent total.
    EXPECT_EQ(decode_download_list(R"([[2,"n","u","l",4,null,{"Failed":"no Downloads folder"}]])")->front().state,
        DownloadState(state::Failed { "no Downloads folder" }));

    // Each text departs from a readable list in one way. `Failed` needs a reason string, `10.0`,
    // `1e3` and `-0` are not plain digits, and 18446744073709551616 is 2^64, one more than 64 bits
    // hold. The last array has eight values for seven fields.
    const char* failing[] = {
        R"([{"id":1,"name":"n","url":"u"}])", // no state
        R"([{"id":1,"name":"n","url":"u","state":"Failed"}])",
        R"([{"id":1,"name":"n","url":"u","state":"done"}])",
        R"([{"id":1,"name":"n","url":"u","state":{"Failed":null}}])",
        R"([{"id":1,"name":"n","url":"u","state":{"Done":null,"Running":null}}])",
        R"([{"id":1,"name":"n","url":"u","received":10.0,"state":"Done"}])",
        R"([{"id":1,"name":"n","url":"u","received":1e3,"state":"Done"}])",
        R"([{"id":1,"name":"n","url":"u","received":-1,"state":"Done"}])",
        R"([{"id":1,"name":"n","url":"u","received":-0,"state":"Done"}])",
        R"([{"id":18446744073709551616,"name":"n","url":"u","state":"Done"}])",
        R"([{"id":"1","name":"n","url":"u","state":"Done"}])",
        R"([{"id":1,"id":1,"name":"n","url":"u","state":"Done"}])",
        R"({"id":1,"name":"n","url":"u","state":"Done"})",
        R"([[1,"n","u","",0,null,"Done",1]])",
        R"([] [])",
        "",
    };
    for (const char* text : failing)
        EXPECT_FALSE(decode_download_list(text)) << text;
    // 2^64 - 1, the largest id that fits, must come back without loss.
    EXPECT_EQ(decode_download_list(R"([{"id":18446744073709551615,"name":"n","url":"u","state":"Done"}])")->front().id,
        18446744073709551615u);
}

TEST(DownloadListForm, FieldNamesAreMatchedExactly)
{
    EXPECT_EQ(download_field_index("id"), 0u);
    EXPECT_EQ(download_field_index("state"), 6u);
    EXPECT_EQ(download_field_index("total"), 5u);
    // 7 is one past the last field index and means no match, whether the name differs in case, is
    // longer or is empty.
    EXPECT_EQ(download_field_index("ID"), 7u);
    EXPECT_EQ(download_field_index("states"), 7u);
    EXPECT_EQ(download_field_index(""), 7u);
}

} // namespace
} // namespace qelapp::store
