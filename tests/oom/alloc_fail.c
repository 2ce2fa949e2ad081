/* Allocation-failure shim, loaded with LD_PRELOAD by the memory sweep.
 *
 *   ZEL_ALLOC_FAIL=N      the Nth allocation counted from the start of main
 *                         (malloc, calloc, realloc, the aligned allocators,
 *                         and so operator new) returns null, once
 *   ZEL_ALLOC_COUNT=path  at exit, the number of allocations made is
 *                         written to path
 *
 * Counting starts at main so that the C runtime's own start-up (the loader,
 * libstdc++'s static set-up) is not part of the sweep. */
#define _GNU_SOURCE
#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <fcntl.h>

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);
extern void *__libc_memalign(size_t, size_t);
extern void __libc_free(void *);

static int armed;
static unsigned long long count;
static unsigned long long fail_at;
static const char *count_path;

/* True when this allocation is the one to fail. */
static int fail_now(void)
{
    if (!armed)
        return 0;
    ++count;
    if (count == fail_at) {
        errno = ENOMEM;
        return 1;
    }
    return 0;
}

void *malloc(size_t n)
{
    return fail_now() ? NULL : __libc_malloc(n);
}

void *calloc(size_t n, size_t size)
{
    return fail_now() ? NULL : __libc_calloc(n, size);
}

void *realloc(void *p, size_t n)
{
    /* realloc(p, 0) frees: no allocation to fail. */
    if (p && n == 0)
        return __libc_realloc(p, n);
    return fail_now() ? NULL : __libc_realloc(p, n);
}

void free(void *p)
{
    __libc_free(p);
}

void *memalign(size_t align, size_t n)
{
    return fail_now() ? NULL : __libc_memalign(align, n);
}

void *aligned_alloc(size_t align, size_t n)
{
    return fail_now() ? NULL : __libc_memalign(align, n);
}

int posix_memalign(void **out, size_t align, size_t n)
{
    if (fail_now())
        return ENOMEM;
    void *p = __libc_memalign(align, n);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}

static void write_count(void)
{
    if (!count_path)
        return;
    armed = 0;
    int fd = open(count_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return;
    char text[32];
    int len = snprintf(text, sizeof text, "%llu\n", count);
    if (len > 0 && write(fd, text, (size_t)len) < 0) {
        /* nothing to do: the sweep sees no count */
    }
    close(fd);
}

typedef int (*main_fn)(int, char **, char **);
static main_fn real_main;

static int counted_main(int argc, char **argv, char **envp)
{
    const char *n = getenv("ZEL_ALLOC_FAIL");
    fail_at = n ? strtoull(n, NULL, 10) : 0;
    count_path = getenv("ZEL_ALLOC_COUNT");
    if (count_path)
        count_path = strdup(count_path);
    atexit(write_count);
    armed = 1;
    return real_main(argc, argv, envp);
}

typedef int (*start_fn)(main_fn, int, char **, void (*)(void), void (*)(void), void (*)(void), void *);

#include <dlfcn.h>

int __libc_start_main(main_fn main, int argc, char **argv, void (*init)(void), void (*fini)(void),
                      void (*rtld_fini)(void), void *stack_end)
{
    start_fn real = (start_fn)dlsym(RTLD_NEXT, "__libc_start_main");
    real_main = main;
    return real(counted_main, argc, argv, init, fini, rtld_fini, stack_end);
}
