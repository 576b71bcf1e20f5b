// Host stacks of the tasks' threads: a guard page, then the stack, painted so that its
// high-water mark shows.
//
// The paint is kept once, in a shared memory file as large as the largest stack asked for so far;
// each stack is a private, copy-on-write mapping of that file. A task's stack pages cost nothing
// until the task first writes them (then the page is copied), and every byte it never wrote
// reads back as paint, as if the whole stack had been painted when the task was created.
#include <string.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "kernel_internal.h"

namespace vk {

namespace {

class PaintFile {
  public:
    // The file's descriptor, painted over at least `bytes` (a multiple of the page size), or -1
    // when the host gives no such file.
    int painted(size_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fd_ < 0 && !failed_) {
            fd_ = memfd_create("vesk-stack-paint", MFD_CLOEXEC);
            failed_ = fd_ < 0;
        }
        if (fd_ < 0) return -1;
        if (bytes > size_ && !grow(bytes)) return -1;
        return fd_;
    }

  private:
    // The new tail is painted through write calls from one painted block, not through a mapping:
    // a page written through a mapping costs a page fault, which on a virtual machine's host
    // costs several times the write call of the page. The block and its vector are the object's
    // (the caller runs on a task's small stack), used under the lock.
    bool grow(size_t bytes) {
        if (ftruncate(fd_, static_cast<off_t>(bytes)) != 0) return false;
        memset(paint_, kStackPaint, sizeof paint_);
        size_t at = size_;
        while (at < bytes) {
            int count = 0;
            for (size_t planned = at; count < kVectorLength && planned < bytes; ++count) {
                const size_t length = std::min(sizeof paint_, bytes - planned);
                vector_[count] = {paint_, length};
                planned += length;
            }
            const ssize_t written = pwritev(fd_, vector_, count, static_cast<off_t>(at));
            if (written <= 0) return false;
            at += static_cast<size_t>(written);
        }
        size_ = bytes;
        return true;
    }

    static constexpr int kVectorLength = 64;
    uint8_t paint_[4096];
    iovec vector_[kVectorLength] = {};
    std::mutex mutex_;
    int fd_ = -1;
    bool failed_ = false;
    size_t size_ = 0;
};

PaintFile g_paint;

}  // namespace

size_t page_size() {
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

uint8_t* map_host_stack(size_t stack_bytes) {
    const size_t page = page_size();
    void* map = mmap(nullptr, stack_bytes + page, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    VK_ASSERT(map != MAP_FAILED);
    uint8_t* stack = static_cast<uint8_t*>(map) + page;
    const int fd = g_paint.painted(stack_bytes);
    if (fd >= 0 && mmap(stack, stack_bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_FIXED | MAP_NORESERVE | MAP_STACK, fd, 0) != MAP_FAILED) {
        return static_cast<uint8_t*>(map);
    }
    // Without the file: private memory, painted whole.
    VK_ASSERT(mprotect(stack, stack_bytes, PROT_READ | PROT_WRITE) == 0);
    memset(stack, kStackPaint, stack_bytes);
    return static_cast<uint8_t*>(map);
}

const uint8_t* deepest_unpainted(const uint8_t* low, const uint8_t* high) {
    const uint8_t* p = low;
    // Word by word while whole words hold the paint, then byte by byte.
    uint64_t paint;
    memset(&paint, kStackPaint, sizeof paint);
    while (p + sizeof paint <= high) {
        uint64_t word;
        memcpy(&word, p, sizeof word);
        if (word != paint) break;
        p += sizeof word;
    }
    while (p < high && *p == kStackPaint) ++p;
    return p;
}

}  // namespace vk
