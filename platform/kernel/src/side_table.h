// The host state of the kernel's objects, kept apart from the caller's control blocks.
//
// A control block (StaticTask_t and its kin) has the device's size; the host kernel stores in it
// only a handle: a magic word naming the kind of object and the index of the object's entry in
// the table of that kind. The entries live in chunks mapped from the host, never in the
// firmware's heap, so the firmware's heap figures stay the device's; an entry is reused once its
// object is deleted. Every call runs under the kernel's lock.
#pragma once

#include <stdint.h>
#include <string.h>
#include <sys/mman.h>

#include <new>

namespace vk {

// What a control block holds.
struct BlockHandle {
    uint32_t magic;
    uint32_t index;
};

// Every table, so that a fresh kernel can forget every object of the previous one.
class SideTableBase {
  public:
    // Forgets every object (their control blocks may be gone: they are not touched).
    virtual void forget_all() = 0;
    static void forget_all_tables();

  protected:
    SideTableBase();
    ~SideTableBase() = default;

  private:
    SideTableBase* next_;
};

[[noreturn]] void side_table_full();

template <typename T, uint32_t kMagic>
class SideTable final : public SideTableBase {
  public:
    // A fresh object for `block`; its handle is written into the block.
    T* create(void* block) {
        if (free_ == kNone) grow();
        const uint32_t index = free_;
        Entry& e = entry(index);
        free_ = e.next_free;
        e.block = block;
        T* object = new (e.storage) T();
        const BlockHandle handle{kMagic, index};
        memcpy(block, &handle, sizeof handle);
        return object;
    }

    // The live object whose handle `block` holds, or null.
    T* find(const void* block) {
        if (block == nullptr) return nullptr;
        BlockHandle handle;
        memcpy(&handle, block, sizeof handle);
        if (handle.magic != kMagic || handle.index >= capacity_) return nullptr;
        Entry& e = entry(handle.index);
        return e.block == block ? object_of(e) : nullptr;
    }

    // Whether `object` is still the live object of `block`, asked without reading the block (which
    // may be gone once the object is deleted).
    static bool is_live(const T* object, const void* block) {
        return entry_of(object)->block == block;
    }

    // The control block of a live object (its handle for the kernel's API).
    static void* block_of(const T* object) { return entry_of(object)->block; }

    // Ends an object: the block's magic is cleared and the entry is free again.
    void destroy(T* object) {
        Entry* e = entry_of(object);
        const uint32_t dead = 0;
        memcpy(e->block, &dead, sizeof dead);
        object->~T();
        release(*e, index_of(e));
    }

    void forget_all() override {
        for (uint32_t i = 0; i < capacity_; ++i) {
            Entry& e = entry(i);
            if (e.block == nullptr) continue;
            object_of(e)->~T();
            release(e, i);
        }
    }

  private:
    static constexpr uint32_t kNone = UINT32_MAX;
    static constexpr uint32_t kChunkEntries = 64;
    static constexpr uint32_t kMaxChunks = 1024;

    struct Entry {
        alignas(T) unsigned char storage[sizeof(T)];  // first: an object's address is its entry's
        void* block;                                  // null while free
        uint32_t next_free;
        uint32_t index;
    };

    static T* object_of(Entry& e) { return std::launder(reinterpret_cast<T*>(e.storage)); }
    static Entry* entry_of(const T* object) {
        return reinterpret_cast<Entry*>(
            const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(object)));
    }
    static uint32_t index_of(const Entry* e) { return e->index; }
    Entry& entry(uint32_t index) { return chunks_[index / kChunkEntries][index % kChunkEntries]; }

    void release(Entry& e, uint32_t index) {
        e.block = nullptr;
        e.next_free = free_;
        free_ = index;
    }

    void grow() {
        const uint32_t chunk = capacity_ / kChunkEntries;
        if (chunk == kMaxChunks) side_table_full();
        void* memory = mmap(nullptr, sizeof(Entry) * kChunkEntries, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) side_table_full();
        chunks_[chunk] = static_cast<Entry*>(memory);
        for (uint32_t i = kChunkEntries; i-- > 0;) {
            Entry& e = chunks_[chunk][i];
            e.block = nullptr;
            e.index = capacity_ + i;
            e.next_free = free_;
            free_ = e.index;
        }
        capacity_ += kChunkEntries;
    }

    Entry* chunks_[kMaxChunks] = {};
    uint32_t capacity_ = 0;
    uint32_t free_ = kNone;
};

}  // namespace vk
