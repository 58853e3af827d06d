// count_allocations.cpp — counts heap allocations: linked into a test, which reads the count with
// counted_allocations(), or preloaded into a program, where the count lives in the 8-byte file
// COUNT_ALLOCATIONS_FILE names, so a watcher outside can read it at any time.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" {
// glibc's own entry points under their internal names. The replacements below forward to these,
// since calling plain malloc from inside malloc would recurse without end.
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *pointer, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void *pointer);
}

namespace {

std::atomic<std::uint64_t> unmapped{0};
// Points at valid storage from the start, so allocations made before map_counter runs are counted
// too.
std::atomic<std::uint64_t> *counter = &unmapped;

__attribute__((constructor)) void map_counter() {
    const char *path = std::getenv("COUNT_ALLOCATIONS_FILE");
    if (path == nullptr) {
        return;
    }
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Sizes a new file to eight zero bytes; touching a mapping of an empty file would raise
    // SIGBUS.
    if (fd < 0 || ftruncate(fd, sizeof(std::uint64_t)) != 0) {
        return;
    }
    void *shared = mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping outlives its descriptor.
    close(fd);
    if (shared != MAP_FAILED) {
        counter = static_cast<std::atomic<std::uint64_t> *>(shared);
        // Carries over what was counted so far and overwrites any total left in the file by an
        // earlier run.
        counter->store(unmapped.load());
    }
}

void count() {
    // Relaxed is enough: the total orders no other data.
    counter->fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" {

std::uint64_t counted_allocations() {
    return counter->load(std::memory_order_relaxed);
}

void *malloc(std::size_t size) {
    count();
    return __libc_malloc(size);
}

void *calloc(std::size_t count_, std::size_t size) {
    count();
    return __libc_calloc(count_, size);
}

void *realloc(void *pointer, std::size_t size) {
    count();
    return __libc_realloc(pointer, size);
}

void *memalign(std::size_t alignment, std::size_t size) {
    count();
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(std::size_t alignment, std::size_t size) {
    count();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void **out, std::size_t alignment, std::size_t size) {
    count();
    void *pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr) {
        // The error is the return value here, and *out stays as it was.
        return ENOMEM;
    }
    *out = pointer;
    return 0;
}

void free(void *pointer) {
    // Not counted, so the count never goes down when memory is released.
    __libc_free(pointer);
}

}  // extern "C"
