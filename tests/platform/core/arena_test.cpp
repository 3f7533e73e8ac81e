// Blocks for the objects of a template copy: where objects go, alignment,
// and that a block lives exactly as long as the objects in it.

#include "platform/core/arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace gs {
namespace {

struct Small : BlockAllocated {
    int value = 7;
};
struct alignas(64) Wide : BlockAllocated {
    unsigned char bytes[100] = {};
};
struct Base : BlockAllocated {
    virtual ~Base() = default;
};
struct Derived : Base {
    double payload[20] = {};
};

bool aligned(const void* p, std::size_t a) { return reinterpret_cast<std::uintptr_t>(p) % a == 0; }

// A block that the test holds one reference to, so that its count can be read
// after the objects and the scope let go of it.
struct Watched {
    ObjectBlock* block;
    explicit Watched(std::size_t capacity) : block(ObjectBlock::make(capacity)) {}
    ~Watched() { block->release(); }
};

TEST(ObjectBlock, ObjectsMadeInAScopeShareItsBlockAndHoldItWhateverOrderTheyGoIn) {
    for (const bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "freed last first" : "freed first first");
        Watched w(4096);
        std::vector<std::unique_ptr<Base>> objects;
        {
            const BlockScope scope(w.block);
            for (int i = 0; i < 5; ++i) objects.push_back(i % 2 ? std::make_unique<Derived>() : std::make_unique<Base>());
        }
        EXPECT_EQ(ObjectBlock::current(), nullptr);  // the scope is over: the heap again
        for (const auto& o : objects) EXPECT_EQ(ObjectBlock::of(o.get()), w.block);
        EXPECT_EQ(w.block->references(), 6u);  // the test's and one per object
        if (reverse) std::reverse(objects.begin(), objects.end());
        for (std::size_t i = 0; i < objects.size(); ++i) {
            objects[i].reset();  // through the base: the derived object's size is freed
            EXPECT_EQ(w.block->references(), 5u - i);
        }
    }
}

TEST(ObjectBlock, WhatDoesNotFitGoesToTheHeapAndAnotherBlockOfWhatWasAskedHoldsItAll) {
    std::size_t asked = 0;
    {
        Watched w(200);
        std::vector<std::unique_ptr<Small>> objects;
        std::unique_ptr<Wide> wide;
        {
            const BlockScope scope(w.block);
            for (int i = 0; i < 10; ++i) objects.push_back(std::make_unique<Small>());
            wide = std::make_unique<Wide>();
        }
        int in_block = 0;
        for (const auto& o : objects) {
            in_block += ObjectBlock::of(o.get()) == w.block;
            EXPECT_EQ(o->value, 7);
        }
        EXPECT_GT(in_block, 0);
        EXPECT_LT(in_block, 10);
        EXPECT_EQ(ObjectBlock::of(wide.get()), nullptr);
        EXPECT_TRUE(aligned(wide.get(), 64));
        EXPECT_EQ(w.block->references(), 1u + static_cast<unsigned>(in_block));
        asked = w.block->asked();
        EXPECT_LE(w.block->used(), w.block->capacity());
    }
    Watched again(asked);
    std::vector<std::unique_ptr<Small>> objects;
    std::unique_ptr<Wide> wide;
    {
        const BlockScope scope(again.block);
        for (int i = 0; i < 10; ++i) objects.push_back(std::make_unique<Small>());
        wide = std::make_unique<Wide>();
    }
    for (const auto& o : objects) EXPECT_EQ(ObjectBlock::of(o.get()), again.block);
    EXPECT_EQ(ObjectBlock::of(wide.get()), again.block);
    EXPECT_TRUE(aligned(wide.get(), 64));
}

TEST(ObjectBlock, ScopesNestAndOuterOnesComeBack) {
    Watched outer(1024), inner(1024);
    std::unique_ptr<Small> a, b, c;
    {
        const BlockScope s1(outer.block);
        a = std::make_unique<Small>();
        {
            const BlockScope s2(inner.block);
            b = std::make_unique<Small>();
            {
                const BlockScope heap(nullptr);
                c = std::make_unique<Small>();
            }
            EXPECT_EQ(ObjectBlock::current(), inner.block);
        }
        EXPECT_EQ(ObjectBlock::current(), outer.block);
    }
    EXPECT_EQ(ObjectBlock::of(a.get()), outer.block);
    EXPECT_EQ(ObjectBlock::of(b.get()), inner.block);
    EXPECT_EQ(ObjectBlock::of(c.get()), nullptr);
}

// A list reserved while the block is current lives in it; growing later
// moves it to the heap and gives the block's room (and reference) back.
TEST(ObjectBlock, ListsReservedInAScopeMoveOutWhenTheyGrowLater) {
    Watched w(1024);
    std::vector<int, BlockAllocator<int>> list;
    {
        const BlockScope scope(w.block);
        list.reserve(4);
    }
    for (int i = 0; i < 4; ++i) list.push_back(i);
    EXPECT_EQ(ObjectBlock::of(list.data()), w.block);
    EXPECT_EQ(w.block->references(), 2u);
    list.push_back(4);
    EXPECT_EQ(ObjectBlock::of(list.data()), nullptr);
    EXPECT_EQ(w.block->references(), 1u);
    EXPECT_EQ(list, (std::vector<int, BlockAllocator<int>>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace gs
