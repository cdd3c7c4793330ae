/*
 * Checks the chunk chain by walking its next pointers directly as well as through its calls, so
 * the node layout counts as part of the contract. A chain starts as one empty node, and each
 * successful append leaves a fresh empty node at the end. The tests cover copying out, clearing,
 * freeing and the int limit on the total length.
 */
#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "compression/cbuffer.h"

using zelk::zelkcrypt::CBuffer;

namespace {
int nodes(const CBuffer& root) {
    int n = 0;
    for (const CBuffer* b = &root; b != nullptr; b = b->next) ++n;
    return n;
}
}  // namespace

TEST(CBuffer, AppendKeepsAnEmptyLastNodeAndCopiesInOrder) {
    CBuffer root;
    EXPECT_EQ(nodes(root), 1);
    EXPECT_EQ(root.totalLength(), 0);

    const char a[] = "abc";
    const char b[] = "defgh";
    char source[] = "ij";
    EXPECT_EQ(root.append(a, 3), 0);
    EXPECT_EQ(root.append(b, 0), 0);  // an empty chunk still adds a node
    EXPECT_EQ(root.append(b, 5), 0);
    EXPECT_EQ(root.append(source, 2), 0);
    source[0] = 'X';  // the chain holds its own copy
    // Four appends, the empty one included, plus the trailing empty node make 5; the lengths 3 + 0
    // + 5 + 2 make 10.
    EXPECT_EQ(nodes(root), 5);
    EXPECT_EQ(root.totalLength(), 10);

    const CBuffer* last = &root;
    while (last->next != nullptr) last = last->next;
    EXPECT_EQ(last->data, nullptr);
    EXPECT_EQ(last->length, 0);

    unsigned char out[12];
    std::memset(out, '#', sizeof out);
    ASSERT_EQ(root.copyTo(out, 10), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 12), "abcdefghij##");  // no terminator
}

TEST(CBuffer, CopyToCapacityBounds) {
    CBuffer root;
    root.append("0123456789", 10);
    root.append("abcdef", 6);
    struct Row {
        int capacity;
        // The chain holds 10 + 6 = 16 bytes, so 15 is one short, 16 fits exactly and 17 leaves a
        // byte over.
        int result;
    } rows[] = {{15, -1}, {0, -1}, {-1, -1}, {16, 0}, {17, 0}};
    for (const Row& r : rows) {
        unsigned char out[20];
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(root.copyTo(out, r.capacity), r.result) << r.capacity;
        if (r.result == 0) {
            // Reading 17 bytes takes in the one after the content, which must still be the fill
            // character.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 17), "0123456789abcdef#");
        } else {
            EXPECT_EQ(out[0], '#') << "copied although too small: " << r.capacity;
        }
    }
}

TEST(CBuffer, ClearLeavesAUsableEmptyChain) {
    CBuffer root;
    for (int i = 0; i < 100; ++i) root.append("xy", 2);
    root.clear();
    EXPECT_EQ(root.next, nullptr);
    EXPECT_EQ(root.data, nullptr);
    EXPECT_EQ(root.length, 0);
    EXPECT_EQ(root.totalLength(), 0);
    root.append("z", 1);
    EXPECT_EQ(nodes(root), 2);
    EXPECT_EQ(root.totalLength(), 1);
}

TEST(CBuffer, LongChainIsFreedWithoutDeepRecursion) {
    // A million nodes: freeing them through nested destructors would overflow
    // the stack. Linked by hand, since append walks the chain each time.
    auto* root = new CBuffer();
    CBuffer* tail = root;
    for (int i = 0; i < 1000000; ++i) {
        tail->next = new CBuffer();
        tail = tail->next;
    }
    EXPECT_EQ(root->totalLength(), 0);
    delete root;
}

TEST(CBuffer, AppendRefusesToGrowBeyondIntMax) {
    CBuffer root;
    ASSERT_EQ(root.append("a", 1), 0);
    // Pretend the first chunk is huge; only the count matters to the guard.
    root.length = INT_MAX - 1;
    // INT_MAX - 1 plus 2 would pass INT_MAX, while plus 1 lands exactly on it and is accepted.
    EXPECT_EQ(root.append("bb", 2), -1);
    EXPECT_EQ(nodes(root), 2);  // unchanged
    EXPECT_EQ(root.append("b", 1), 0);
    EXPECT_EQ(root.totalLength(), INT_MAX);
    // A negative length would lower the sum and so slip past a check of the total alone.
    EXPECT_EQ(root.append("c", -1), -1);
    // Puts back the real size of the first chunk before the chain is destroyed.
    root.length = 1;
}
