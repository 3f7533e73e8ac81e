#include "platform/core/arena.h"

#if defined(__SANITIZE_ADDRESS__)
#define GS_POISONING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GS_POISONING 1
#endif
#endif
#if defined(GS_POISONING)
#include <sanitizer/asan_interface.h>
#define GS_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define GS_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define GS_POISON(p, n) ((void)(p), (void)(n))
#define GS_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace gs {

namespace {

thread_local ObjectBlock* t_current = nullptr;

// An object's header is its alignment wide (at least the default one), so
// that the object after it keeps that alignment; the block's address sits
// in its last bytes, just before the object.
constexpr std::size_t header_size(std::size_t align) noexcept {
    return align > __STDCPP_DEFAULT_NEW_ALIGNMENT__ ? align : __STDCPP_DEFAULT_NEW_ALIGNMENT__;
}

ObjectBlock*& tag_of(void* object) noexcept {
    return *reinterpret_cast<ObjectBlock**>(static_cast<unsigned char*>(object) - sizeof(ObjectBlock*));
}

}  // namespace

ObjectBlock* ObjectBlock::make(std::size_t capacity) {
    static_assert(sizeof(ObjectBlock) <= kHead && kHead % __STDCPP_DEFAULT_NEW_ALIGNMENT__ == 0);
    void* memory = ::operator new(kHead + capacity);
    auto* block = new (memory) ObjectBlock(capacity);
    // Untaken room is out of bounds until it is taken.
    GS_POISON(block->data(), capacity);
    return block;
}

void ObjectBlock::release() noexcept {
    if (--refs_ != 0) return;
    GS_UNPOISON(data(), capacity_);
    this->~ObjectBlock();
    ::operator delete(static_cast<void*>(this));
}

void* ObjectBlock::take(std::size_t size, std::size_t align) noexcept {
    // Counted with the most padding it can need (the block's room begins at
    // the default alignment): a block of asked() bytes holds the same
    // requests again.
    asked_ += ((size + (align - 1)) & ~(align - 1)) + (align - __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    const auto base = reinterpret_cast<std::uintptr_t>(data());
    const std::uintptr_t at = (base + used_ + (align - 1)) & ~static_cast<std::uintptr_t>(align - 1);
    const std::size_t end = static_cast<std::size_t>(at - base) + size;
    if (end > capacity_) return nullptr;
    used_ = end;
    void* p = reinterpret_cast<void*>(at);
    GS_UNPOISON(p, size);
    return p;
}

ObjectBlock* ObjectBlock::current() noexcept { return t_current; }

void* ObjectBlock::allocate(std::size_t size, std::size_t align) {
    const std::size_t head = header_size(align);
    const std::size_t total = size + head;
    if (ObjectBlock* block = t_current) {
        if (void* m = block->take(total, head)) {
            block->retain();
            void* object = static_cast<unsigned char*>(m) + head;
            tag_of(object) = block;
            return object;
        }
    }
    void* m = head > __STDCPP_DEFAULT_NEW_ALIGNMENT__ ? ::operator new(total, std::align_val_t(head)) : ::operator new(total);
    void* object = static_cast<unsigned char*>(m) + head;
    tag_of(object) = nullptr;
    return object;
}

void ObjectBlock::free(void* p, std::size_t size, std::size_t align) noexcept {
    if (!p) return;
    const std::size_t head = header_size(align);
    void* m = static_cast<unsigned char*>(p) - head;
    if (ObjectBlock* block = tag_of(p)) {
        // The room stays taken until the block goes; touching it is a fault.
        GS_POISON(m, size + head);
        block->release();
        return;
    }
    if (head > __STDCPP_DEFAULT_NEW_ALIGNMENT__) ::operator delete(m, std::align_val_t(head));
    else ::operator delete(m);
}

ObjectBlock* ObjectBlock::of(const void* p) noexcept {
    return p ? tag_of(const_cast<void*>(p)) : nullptr;
}

BlockScope::BlockScope(ObjectBlock* block) noexcept : block_(block), previous_(t_current) {
    if (block_) block_->retain();
    t_current = block_;
}

BlockScope::~BlockScope() {
    t_current = previous_;
    if (block_) block_->release();
}

}  // namespace gs
