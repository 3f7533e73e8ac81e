#pragma once
// Blocks for the objects of one template copy. A spawn makes a tree of
// entities with their components and lists all at once, and their physics
// states as it goes live; inside a BlockScope they come out of one heap
// block instead of one allocation each. The block
// is sized from what the copy before it asked for, and is freed when the last
// object in it is: the parts of a copy may go their own ways (one destroyed
// alone, one re-parented into another tree) and each stays valid until it is
// itself freed.
//
// Every object made this way carries a small header naming its block (null:
// the heap, where anything that does not fit goes), so freeing needs nothing
// but the pointer. Memory of a freed object is not reused before the whole
// block goes; under the address sanitizer it is poisoned at once.

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

namespace gs {

class ObjectBlock {
public:
    ObjectBlock(const ObjectBlock&) = delete;
    ObjectBlock& operator=(const ObjectBlock&) = delete;

    // A block of `capacity` bytes with one reference, the caller's.
    [[nodiscard]] static ObjectBlock* make(std::size_t capacity);
    void retain() noexcept { ++refs_; }
    // Frees the block with its last reference.
    void release() noexcept;

    // Room for `size` bytes at `align` (a power of two, at least the default
    // alignment), or null when the block is full. Every request is counted,
    // taken or not: asked() is what a block for the same requests needs.
    [[nodiscard]] void* take(std::size_t size, std::size_t align) noexcept;
    [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
    [[nodiscard]] std::size_t used() const noexcept { return used_; }
    [[nodiscard]] std::size_t asked() const noexcept { return asked_; }
    [[nodiscard]] std::uint32_t references() const noexcept { return refs_; }

    // The block that objects made on this thread go to now (null: the heap).
    [[nodiscard]] static ObjectBlock* current() noexcept;

    // Objects in blocks: allocate from the current block (each holds a
    // reference to it), else from the heap; free either.
    [[nodiscard]] static void* allocate(std::size_t size, std::size_t align);
    static void free(void* p, std::size_t size, std::size_t align) noexcept;
    // The block that holds an object made by allocate(), or null.
    [[nodiscard]] static ObjectBlock* of(const void* p) noexcept;

private:
    friend class BlockScope;
    explicit ObjectBlock(std::size_t capacity) noexcept : capacity_(capacity) {}
    [[nodiscard]] unsigned char* data() noexcept { return reinterpret_cast<unsigned char*>(this) + kHead; }

    static constexpr std::size_t kHead = 64;  // the block's own fields, rounded up
    std::size_t capacity_;
    std::size_t used_ = 0;
    std::size_t asked_ = 0;
    std::uint32_t refs_ = 1;
};

// Objects allocated on this thread while it lives go to `block` (which it
// holds a reference to); the previous scope's block is restored at its end.
class BlockScope {
public:
    explicit BlockScope(ObjectBlock* block) noexcept;
    BlockScope(const BlockScope&) = delete;
    BlockScope& operator=(const BlockScope&) = delete;
    ~BlockScope();

private:
    ObjectBlock* block_;
    ObjectBlock* previous_;
};

// A base for classes whose objects may live in blocks (entities, components).
struct BlockAllocated {
    static void* operator new(std::size_t size) { return ObjectBlock::allocate(size, __STDCPP_DEFAULT_NEW_ALIGNMENT__); }
    static void* operator new(std::size_t size, std::align_val_t align) {
        return ObjectBlock::allocate(size, static_cast<std::size_t>(align));
    }
    static void operator delete(void* p, std::size_t size) noexcept {
        ObjectBlock::free(p, size, __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    }
    static void operator delete(void* p, std::size_t size, std::align_val_t align) noexcept {
        ObjectBlock::free(p, size, static_cast<std::size_t>(align));
    }
};

// An allocator for the lists of objects in blocks: storage taken while a
// block is current comes from it (a builder's reservations), later growth
// from wherever is current then. Stateless: freeing reads the header.
template <typename T>
struct BlockAllocator {
    using value_type = T;
    using is_always_equal = std::true_type;

    BlockAllocator() noexcept = default;
    template <typename U>
    BlockAllocator(const BlockAllocator<U>&) noexcept {}

    [[nodiscard]] T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / 2 / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(ObjectBlock::allocate(n * sizeof(T), kAlign));
    }
    void deallocate(T* p, std::size_t n) noexcept { ObjectBlock::free(p, n * sizeof(T), kAlign); }

    template <typename U>
    bool operator==(const BlockAllocator<U>&) const noexcept {
        return true;
    }

private:
    static constexpr std::size_t kAlign =
        alignof(T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__ ? alignof(T) : __STDCPP_DEFAULT_NEW_ALIGNMENT__;
};

}  // namespace gs
