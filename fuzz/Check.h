// What every model checks with: EXPECT, which reports a model mismatch in one line and aborts,
// naming the operation under test (g_op); P2, the plain power of two that the capacities follow;
// and BlockBytes, the size of a heap block as AddressSanitizer allocated it.
#pragma once

#include <sanitizer/allocator_interface.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace fuzz
{
    inline const char *g_op = "start";  // the operation under test, for the mismatch message

    [[noreturn]] inline void Mismatch(int line, const char *what)
    {
        fprintf(stderr, "core_model_fuzz: model mismatch after %s: %s (line %d)\n", g_op, what, line);
        abort();
    }

#define EXPECT(cond)                          \
    do                                        \
    {                                         \
        if (!(cond))                          \
            ::fuzz::Mismatch(__LINE__, #cond); \
    } while (0)

    // The least power of two that is at least n; 1 for n <= 1.
    inline int P2(int n)
    {
        int r = 1;

        while (r < n)
            r *= 2;

        return r;
    }

    inline size_t BlockBytes(const void *p) { return __sanitizer_get_allocated_size(p); }
}//namespace fuzz
