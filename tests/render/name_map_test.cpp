// The string-keyed bucket map under the texture, cursor and font maps and the
// measuring side's tables: hashing, chains, removal, freeing and running out
// of memory.
#include "render/name_map.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/alloc_failure.h"

namespace {

// An entry type as the maps' users declare one.
struct Item {
    // node must stay the first member: item() casts a node pointer back to its Item, and the size
    // passed to name_map_insert makes room for value.
    NameMapNode node;
    int value;
};

// Names handed to release_item, in release order; SetUp clears it, so each test sees only its own
// releases.
std::vector<std::string> released;

void release_item(NameMapNode *node) { released.emplace_back(node->name); }

// Valid only because node sits at offset 0 of the standard-layout Item.
Item *item(NameMapNode *node) { return reinterpret_cast<Item *>(node); }

// Names in one bucket, newest first.
std::vector<std::string> chain(const NameMap &map, const char *name) {
    std::vector<std::string> out;
    // The bucket can also hold other names whose hashes share the same low bits.
    for (const NameMapNode *n = map.buckets[name_map_bucket(map.bucket_count, name)]; n; n = n->next) out.emplace_back(n->name);
    return out;
}

class NameMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        released.clear();
        ASSERT_EQ(name_map_init(&map_, 16), 1);
    }
    // Freed with no release callback, so entries left at the end are not recorded in released.
    void TearDown() override { name_map_free(&map_, nullptr); }
    Item *add(const char *name, int value) {
        Item *i = item(name_map_insert(&map_, name, sizeof(Item)));
        if (i) i->value = value;
        return i;
    }
    NameMap map_{};
};

TEST(NameMapHash, IsDjb2WithExclusiveOr) {
    // The hash starts at 5381 and, for each byte, multiplies by 33 and xors the byte in. For
    // example, "a" gives 177573 ^ 97.
    EXPECT_EQ(name_map_hash(""), 5381u);
    EXPECT_EQ(name_map_hash("a"), (5381u * 33u) ^ 'a');
    EXPECT_EQ(name_map_hash("ab"), (((5381u * 33u) ^ 'a') * 33u) ^ 'b');
    // Bytes above 0x7f count as unsigned.
    EXPECT_EQ(name_map_hash("\xe9"), (5381u * 33u) ^ 0xe9u);
    // The bucket is the hash's low bits.
    EXPECT_EQ(name_map_bucket(256, "sprites/a.png"), name_map_hash("sprites/a.png") & 0xFFu);
    EXPECT_EQ(name_map_bucket(16, "sprites/a.png"), name_map_hash("sprites/a.png") & 0xFu);
}

TEST(NameMapInit, TakesOnlyPowersOfTwo) {
    // The bucket index is hash & (count - 1), which reaches every bucket only when count is a
    // power of two. So 0, 3 and 100 are refused and buckets stays null.
    for (uint32_t count : {0u, 3u, 100u}) {
        NameMap map{};
        EXPECT_EQ(name_map_init(&map, count), 0) << count;
        EXPECT_EQ(map.buckets, nullptr);
    }
    // A map without buckets still answers find and insert with null, and free accepts both it and
    // a null map.
    NameMap none{};
    EXPECT_EQ(name_map_find(&none, "a"), nullptr);
    EXPECT_EQ(name_map_insert(&none, "a", sizeof(Item)), nullptr) << "a map without buckets takes nothing";
    name_map_free(&none, release_item);
    name_map_free(nullptr, release_item);
}

TEST_F(NameMapTest, KeysAreComparedByteForByte) {
    // Pairs that a comparison by hash, prefix, case or length would mix up.
    const struct {
        const char *a, *b;
    } pairs[] = {
        {"font.ttf", "Font.ttf"}, {"ab", "abc"}, {"", "x"}, {"\xc3\xa9", "e\xcc\x81"}, {"a/b", "a\\b"},
    };
    int value = 0;
    for (const auto &p : pairs) {
        SCOPED_TRACE(testing::Message() << '"' << p.a << "\" / \"" << p.b << '"');
        Item *a = add(p.a, ++value);
        Item *b = add(p.b, ++value);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(item(name_map_find(&map_, p.a)), a);
        EXPECT_EQ(item(name_map_find(&map_, p.b)), b);
    }
    EXPECT_EQ(name_map_find(&map_, "a"), nullptr);
    EXPECT_EQ(name_map_find(&map_, nullptr), nullptr);
}

TEST_F(NameMapTest, NewEntriesAreZeroedAndGoToTheHeadOfTheirBucket) {
    // Three names in one of the 16 buckets.
    std::vector<std::string> same;
    // Names are generated until three share n0's bucket; n0 itself is always the first of them.
    for (int i = 0; same.size() < 3; ++i) {
        const std::string name = "n" + std::to_string(i);
        if (name_map_bucket(16, name.c_str()) == name_map_bucket(16, "n0")) same.push_back(name);
    }
    for (const auto &n : same) {
        Item *i = item(name_map_insert(&map_, n.c_str(), sizeof(Item)));
        ASSERT_NE(i, nullptr);
        EXPECT_EQ(i->value, 0);
        // A differing pointer shows the map stores its own copy of the key, not the caller's
        // string.
        EXPECT_NE(i->node.name, n.c_str()) << "the key is copied";
    }
    EXPECT_EQ(chain(map_, "n0"), (std::vector<std::string>{same[2], same[1], same[0]}));
    // The oldest is still found behind the newer ones.
    EXPECT_EQ(std::string(name_map_find(&map_, same[0].c_str())->name), same[0]);
}

TEST_F(NameMapTest, RemovingUnlinksOneEntryAndReleasesIt) {
    std::vector<std::string> same;
    for (int i = 0; same.size() < 3; ++i) {
        const std::string name = "k" + std::to_string(i);
        if (name_map_bucket(16, name.c_str()) == name_map_bucket(16, "k0")) same.push_back(name);
    }
    for (size_t i = 0; i < same.size(); ++i) add(same[i].c_str(), static_cast<int>(i));
    // Head, middle and last of a chain each unlink cleanly.
    for (const size_t gone : {size_t{1}, size_t{2}, size_t{0}}) {
        SCOPED_TRACE(same[gone]);
        EXPECT_EQ(name_map_remove(&map_, same[gone].c_str(), release_item), 1);
        EXPECT_EQ(name_map_find(&map_, same[gone].c_str()), nullptr);
        EXPECT_EQ(released.back(), same[gone]);
        EXPECT_EQ(name_map_remove(&map_, same[gone].c_str(), release_item), 0) << "only once";
    }
    EXPECT_TRUE(chain(map_, "k0").empty());
    EXPECT_EQ(released.size(), 3u);
}

TEST_F(NameMapTest, VisitingAndFreeingReachEveryEntryOnce) {
    for (int i = 0; i < 40; ++i) add(("e" + std::to_string(i)).c_str(), i);
    int sum = 0;
    // Values 0..39 each plus one sum to 1+...+40 = 820 only if every entry is visited exactly
    // once.
    name_map_for_each(&map_, [](NameMapNode *n, void *ud) { *static_cast<int *>(ud) += item(n)->value + 1; }, &sum);
    EXPECT_EQ(sum, 40 * 41 / 2);
    name_map_free(&map_, release_item);
    EXPECT_EQ(released.size(), 40u);
    EXPECT_EQ(map_.buckets, nullptr);
    EXPECT_EQ(name_map_find(&map_, "e1"), nullptr);
    // A freed map can be given buckets again.
    ASSERT_EQ(name_map_init(&map_, 16), 1);
    EXPECT_NE(add("e1", 1), nullptr);
}

TEST_F(NameMapTest, AFailedInsertLinksNothing) {
    add("kept", 7);
    // The entry, then the copy of its name.
    for (int failing : {1, 2}) {
        SCOPED_TRACE(failing);
        {
            // Either the entry's allocation or its name copy is refused, and insert returns null
            // in both cases.
            mlk_test::AllocFailure fail({failing});
            EXPECT_EQ(name_map_insert(&map_, "new", sizeof(Item)), nullptr);
            EXPECT_TRUE(fail.refused());
        }
        // Neither failure leaves a partly built entry linked, and the existing entry keeps its
        // value.
        EXPECT_EQ(name_map_find(&map_, "new"), nullptr);
        ASSERT_NE(name_map_find(&map_, "kept"), nullptr);
        EXPECT_EQ(item(name_map_find(&map_, "kept"))->value, 7);
    }
    {
        mlk_test::AllocFailure no_memory(0);
        NameMap fresh{};
        // Init needs memory for its bucket array. When that is refused it returns 0 and leaves
        // buckets null.
        EXPECT_EQ(name_map_init(&fresh, 16), 0);
        EXPECT_EQ(fresh.buckets, nullptr);
    }
    EXPECT_NE(add("new", 1), nullptr) << "with memory again the name is added";
}

}  // namespace
