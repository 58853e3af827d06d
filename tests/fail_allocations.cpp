// fail_allocations.cpp — preloaded into a program, makes memory run out at a chosen moment: from
// the first allocation of exactly FAIL_ALLOCATIONS_FROM_SIZE bytes on, every allocation of the
// thread that asked for it fails with ENOMEM, that one included. Other threads, and frees, go on
// as ever, so what the thread does next does not hang on what they were doing.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *pointer, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void *pointer);
}

namespace {

std::size_t trigger = 0;  // 0: never
thread_local bool failing = false;

__attribute__((constructor)) void read_trigger() {
    const char *size = std::getenv("FAIL_ALLOCATIONS_FROM_SIZE");
    if (size != nullptr) {
        trigger = std::strtoull(size, nullptr, 10);
    }
}

// Whether an allocation of size bytes fails.
bool fails(std::size_t size) {
    if (trigger != 0 && size == trigger) {
        failing = true;
    }
    if (failing) {
        errno = ENOMEM;
    }
    return failing;
}

}  // namespace

extern "C" {

void *malloc(std::size_t size) {
    return fails(size) ? nullptr : __libc_malloc(size);
}

void *calloc(std::size_t count, std::size_t size) {
    return fails(count * size) ? nullptr : __libc_calloc(count, size);
}

void *realloc(void *pointer, std::size_t size) {
    return fails(size) ? nullptr : __libc_realloc(pointer, size);
}

void *memalign(std::size_t alignment, std::size_t size) {
    return fails(size) ? nullptr : __libc_memalign(alignment, size);
}

void *aligned_alloc(std::size_t alignment, std::size_t size) {
    return fails(size) ? nullptr : __libc_memalign(alignment, size);
}

int posix_memalign(void **out, std::size_t alignment, std::size_t size) {
    if (fails(size)) {
        return ENOMEM;
    }
    void *pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr) {
        return ENOMEM;
    }
    *out = pointer;
    return 0;
}

void free(void *pointer) {
    __libc_free(pointer);
}

}  // extern "C"
