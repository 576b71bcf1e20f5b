// The C library's heap for the cases whose code allocates (malloc, strdup): a fixed arena in
// the image's zeroed data, handed out by _sbrk; an allocation past its end fails (null).
#include <errno.h>
#include <stddef.h>
#include <stdint.h>

namespace {

constexpr size_t kArenaSize = 64 * 1024;
alignas(8) uint8_t g_arena[kArenaSize];
size_t g_used = 0;

}  // namespace

extern "C" void* _sbrk(ptrdiff_t increment) {
    if (increment < 0 ? static_cast<size_t>(-increment) > g_used
                      : static_cast<size_t>(increment) > kArenaSize - g_used) {
        errno = ENOMEM;
        return reinterpret_cast<void*>(-1);
    }
    void* previous = g_arena + g_used;
    g_used = static_cast<size_t>(static_cast<ptrdiff_t>(g_used) + increment);
    return previous;
}
