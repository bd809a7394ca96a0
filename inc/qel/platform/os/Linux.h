// Text, integer and allocation names of the Linux platform.
#pragma once

#include <malloc.h>
#include <stdint.h>
#include <stdlib.h>

namespace qel
{
    using os_char = char;   // the system's character type: UTF-8 bytes

    using int8   = int8_t;
    using uint8  = uint8_t;
    using int16  = int16_t;
    using uint16 = uint16_t;
    using int32  = int32_t;
    using uint32 = uint32_t;
    using int64  = int64_t;
    using uint64 = uint64_t;
    using uint   = unsigned int;
}//namespace qel

// Text literals of the system's character type: UTF-8 on Linux.
#define OS_TEXT(str) u8##str

// Every block of the list templates is aligned to this many bytes.
#define QEL_MEM_ALIGN 16

#define qel_malloc(size)        memalign(QEL_MEM_ALIGN, (size))
#define qel_realloc(ptr, size)  realloc((ptr), (size))
#define qel_free(ptr)           free(ptr)
