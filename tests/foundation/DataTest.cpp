#include "foundation/Data.h"

#include <map>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Record
{
    int number = 0;
    std::string text;
    std::vector<int> list;
    std::unordered_map<int, std::string> map;
};

class Holder : public CQ::Data<Record>
{
public:
    // Re-entrant locking, as the document model does from nested calls.
    int nestedNumber() const
    {
        std::lock_guard<std::recursive_mutex> outer(m_mutex);
        std::lock_guard<std::recursive_mutex> inner(m_mutex);
        return m_data.number;
    }
};

Record sample()
{
    return Record{7, std::string(64, 'x'), {1, 2, 3}, {{1, "one"}, {2, "two"}}};
}

} // namespace

// Setting from a temporary moves its containers out and leaves them empty.
TEST(Data, MoveSetterEmptiesTheSource)
{
    Holder holder;
    Record source = sample();
    source.text = "short"; // kept in place by the string, not on the heap
    holder.setData(std::move(source));

    const Record held = holder.data();
    EXPECT_EQ(held.number, 7);
    EXPECT_EQ(held.text, "short");
    EXPECT_EQ(held.list, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(held.map.size(), 2u);
    // NOLINTNEXTLINE(bugprone-use-after-move): the moved-from state is what is tested
    EXPECT_TRUE(source.text.empty());
    EXPECT_TRUE(source.list.empty());
    EXPECT_TRUE(source.map.empty());

    Record longText = sample();
    holder.setData(std::move(longText));
    EXPECT_TRUE(longText.text.empty());
    EXPECT_EQ(holder.data().text, std::string(64, 'x'));
}

// Setting from a copy leaves the source unchanged; setting the held value
// onto itself changes nothing.
TEST(Data, CopySetterKeepsTheSource)
{
    Holder holder;
    const Record source = sample();
    holder.setData(source);
    EXPECT_EQ(source.list, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(source.map.size(), 2u);
    EXPECT_EQ(holder.data().map.at(2), "two");
    EXPECT_EQ(holder.nestedNumber(), 7);

    struct SelfSetter : Holder
    {
        void setSelf()
        {
            setData(m_data);
            setData(std::move(m_data));
        }
    } self;
    self.setData(sample());
    self.setSelf();
    EXPECT_EQ(self.data().list, (std::vector<int>{1, 2, 3}));
}

// Readers and writers on several threads see whole records, never a mix.
TEST(Data, SettersAreAtomicForReaders)
{
    Holder holder;
    holder.setData(Record{0, "0", std::vector<int>(100, 0), {}});
    std::thread writer([&holder] {
        for (int i = 1; i <= 2000; ++i)
            holder.setData(Record{i, std::to_string(i), std::vector<int>(100, i), {}});
    });
    for (int i = 0; i < 2000; ++i) {
        const Record r = holder.data();
        ASSERT_EQ(r.text, std::to_string(r.number));
        ASSERT_EQ(r.list, std::vector<int>(100, r.number));
    }
    writer.join();
}
