/*
 * Checks a set and a map that remember insertion order while also answering lookups by key. Small
 * fixed cases come first: duplicates, removal at different positions, copies, and equality, which
 * respects order for the set but not for the map. A randomized test then applies the same changes
 * to both containers and to a plain vector, and compares order and lookups after every step.
 */
#include "core/ordered_set.h"

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

using app::OrderedMap;
using app::OrderedSet;

// Also used for the elements when GoogleTest prints a list of strings, so a failed order check
// shows readable items.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }


TEST(OrderedSetTest, KeepsInsertionOrderAndFirstPosition)
{
    // The repeated "c" is dropped and keeps its first place, so the set starts as c, a. Of the
    // three inserts that follow only "b" is new, which gives c, a, b and a size of 3.
    OrderedSet<QString> set{QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("c")};
    EXPECT_TRUE(set.insert(QStringLiteral("b")));
    EXPECT_FALSE(set.insert(QStringLiteral("a")));
    EXPECT_FALSE(set.insert(QStringLiteral("c")));
    EXPECT_EQ(set.items(), (QList<QString>{QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(set.size(), 3);
    EXPECT_TRUE(set.contains(QStringLiteral("a")));
    EXPECT_FALSE(set.contains(QStringLiteral("d")));

    // Order takes part in equality.
    EXPECT_EQ(set, (OrderedSet<QString>{QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_FALSE(set == (OrderedSet<QString>{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
}

// After a removal the positions behind it shift; later removals and lookups must still
// find the right items.
TEST(OrderedSetTest, RemoveKeepsTheOthersInOrder)
{
    OrderedSet<int> set{1, 2, 3, 4, 5};
    EXPECT_TRUE(set.remove(2));
    EXPECT_FALSE(set.remove(2));
    // Removing 2 moved 4 from index 3 to index 2, so a position remembered from before would now
    // take out 5 instead.
    EXPECT_TRUE(set.remove(4));
    EXPECT_EQ(set.items(), (QList<int>{1, 3, 5}));
    // Last item, then first: the one shifts nothing, the other shifts all that remains.
    EXPECT_TRUE(set.remove(5));
    EXPECT_TRUE(set.remove(1));
    EXPECT_EQ(set.items(), (QList<int>{3}));
    EXPECT_FALSE(set.contains(1));

    // A removed item comes back at the end.
    EXPECT_TRUE(set.insert(1));
    EXPECT_EQ(set.items(), (QList<int>{3, 1}));
    EXPECT_TRUE(set.remove(3));
    EXPECT_EQ(set.items(), (QList<int>{1}));

    set.clear();
    EXPECT_TRUE(set.isEmpty());
    EXPECT_FALSE(set.contains(1));
    // Returns true only if clear() also emptied whatever answers lookups, not just the visible
    // list.
    EXPECT_TRUE(set.insert(1));
}

TEST(OrderedSetTest, CopiesAreIndependent)
{
    OrderedSet<QString> original{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    OrderedSet<QString> copy = original;
    copy.remove(QStringLiteral("a"));
    copy.insert(QStringLiteral("d"));
    EXPECT_EQ(original.items(), (QList<QString>{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_TRUE(original.contains(QStringLiteral("a")));
    EXPECT_FALSE(original.contains(QStringLiteral("d")));
    // By now "b" is at index 1 here but at index 0 in the copy, so lookup data shared between the
    // two would remove the wrong item.
    EXPECT_TRUE(original.remove(QStringLiteral("b")));
    EXPECT_EQ(original.items(), (QList<QString>{QStringLiteral("a"), QStringLiteral("c")}));
    EXPECT_EQ(copy.items(), (QList<QString>{QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}));
}

TEST(OrderedMapTest, KeepsInsertionOrderAndPositionOnReassignment)
{
    OrderedMap<QString, int> map;
    map.insert(QStringLiteral("z"), 1);
    map.insert(QStringLiteral("a"), 2);
    map.insert(QStringLiteral("m"), 3);
    // Reassigning "z" changes its value from 1 to 10 but leaves it in front of "a" and "m".
    map.insert(QStringLiteral("z"), 10);
    using Entry = OrderedMap<QString, int>::Entry;
    EXPECT_EQ(map.entries(), (QList<Entry>{{QStringLiteral("z"), 10}, {QStringLiteral("a"), 2}, {QStringLiteral("m"), 3}}));
    EXPECT_EQ(map.value(QStringLiteral("z")), 10);
    // The fallback is returned for an absent key, while find() reports absence as a null pointer
    // and so can tell it from any stored value.
    EXPECT_EQ(map.value(QStringLiteral("absent"), -1), -1);
    EXPECT_EQ(map.find(QStringLiteral("absent")), nullptr);

    EXPECT_TRUE(map.remove(QStringLiteral("z")));
    EXPECT_FALSE(map.remove(QStringLiteral("z")));
    EXPECT_EQ(map.entries(), (QList<Entry>{{QStringLiteral("a"), 2}, {QStringLiteral("m"), 3}}));
    // "m" moved from index 2 to index 1 when "z" went; the lookup has to follow it and still yield
    // 3.
    ASSERT_NE(map.find(QStringLiteral("m")), nullptr);
    EXPECT_EQ(*map.find(QStringLiteral("m")), 3);

    // Equality looks at the pairs, not at their order.
    OrderedMap<QString, int> other;
    other.insert(QStringLiteral("m"), 3);
    other.insert(QStringLiteral("a"), 2);
    EXPECT_TRUE(map == other);
    // Same keys and same size as map, so only a comparison of the values can tell them apart.
    other.insert(QStringLiteral("a"), 4);
    EXPECT_FALSE(map == other);
}

// Random inserts, reassignments and removals against a plain vector of pairs: order and
// every lookup must agree after each step.
TEST(OrderedMapTest, AgreesWithAPlainListUnderRandomChanges)
{
    std::vector<QString> names;
    for (int k = 0; k < 40; ++k)
        names.push_back(QStringLiteral("item-%1").arg(k));
    // A fixed seed gives the same sequence on every run, so the step number in a failure message
    // can be reproduced.
    std::mt19937 random(20240301);
    OrderedMap<QString, int> map;
    OrderedSet<QString> set;
    std::vector<std::pair<QString, int>> model;
    for (int step = 0; step < 3000; ++step) {
        const QString& key = names[random() % names.size()];
        // Looked up before anything changes, so it tells whether the key was present and what
        // remove() and insert() must return. Changing the vector may invalidate it, so it is not
        // used after that.
        const auto found = std::find_if(model.begin(), model.end(), [&](const auto& entry) { return entry.first == key; });
        // About one step in three removes. A key is present when its last change was an insert, so
        // around 27 of the 40 names are in at a time and both hits and misses are common.
        if (random() % 3 == 0) {
            EXPECT_EQ(map.remove(key), found != model.end());
            EXPECT_EQ(set.remove(key), found != model.end());
            if (found != model.end())
                model.erase(found);
        } else {
            // The step number is different for each write, so a value left over from an earlier
            // assignment is noticed.
            map.insert(key, step);
            EXPECT_EQ(set.insert(key), found == model.end());
            if (found != model.end())
                found->second = step;
            else
                model.emplace_back(key, step);
        }

        // Sizes are asserted first because the loop below indexes both containers by the model's
        // length.
        ASSERT_EQ(map.size(), qsizetype(model.size())) << "step " << step;
        ASSERT_EQ(set.size(), qsizetype(model.size())) << "step " << step;
        for (size_t i = 0; i < model.size(); ++i) {
            ASSERT_EQ(map.entries()[qsizetype(i)].key, model[i].first) << "step " << step;
            ASSERT_EQ(set.items()[qsizetype(i)], model[i].first) << "step " << step;
        }
        // Goes through all 40 names, not just those present, so a removed key that can still be
        // found is caught too.
        for (const QString& k : names) {
            const auto inModel = std::find_if(model.begin(), model.end(), [&](const auto& entry) { return entry.first == k; });
            const int* value = map.find(k);
            ASSERT_EQ(value != nullptr, inModel != model.end()) << "step " << step;
            ASSERT_EQ(set.contains(k), inModel != model.end()) << "step " << step;
            if (value) {
                ASSERT_EQ(*value, inModel->second) << "step " << step;
            }
        }
    }
}
