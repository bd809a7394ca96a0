// The text buffer behind a shared string: one NUL-terminated text and its length.
//
// Invariants:
// - An instance is empty (length 0, malloc_length 0, buffer null) or holds a text of at least
//   one character with a NUL at index `length` and none before it.
// - `buffer` comes from new[] and is the instance's: released with delete[] by the destructor.
// - A buffer handed over with one_instance true is, before the constructor ends, either adopted
//   as `buffer` or released, exactly once, whatever happens.
// - An instance never changes after its construction.
#pragma once

#include <qel/Str.h>
#include <qel/TypeFunc.h>

#include <cstring>
#include <memory>
#include <new>

namespace qel
{
    template<typename T> class StringInstance
    {
    protected:

        int length;         // characters, without the NUL
        int malloc_length;  // characters allocated: a power of two for a copy, length + 1 when adopted
        T *buffer;

        virtual void InitPrivate()
        {
            malloc_length = 0;
            length = 0;
            buffer = nullptr;
        }

    public:

        // `len` negative measures the text to its NUL; 1 or more takes at most that many
        // characters. With `one_instance` true, `str` comes from new[] and belongs to the
        // instance from here on.
        StringInstance(const T *str, int len, bool one_instance)
        {
            if (!str)
            {
                InitPrivate();
                return;
            }

            // Releases a handed-over buffer on every way out, unless it is adopted.
            std::unique_ptr<T[]> handed(one_instance ? const_cast<T *>(str) : nullptr);

            length = len < 0 ? qel::strlen(str) : qel::strlen(str, len);

            if (length == 0)
            {
                InitPrivate();
                return;
            }

            if (one_instance && str[length] == 0)
            {
                buffer = handed.release();
                malloc_length = length + 1;
                return;
            }

            const int capacity = power_to_2(length < (1 << 30) ? length + 1 : 0x7fffffff);

            if (capacity == 0)
                throw std::bad_alloc();     // no int capacity holds the text

            buffer = new T[capacity];
            malloc_length = capacity;
            memcpy(buffer, str, sizeof(T) * length);
            buffer[length] = 0;
        }

        virtual ~StringInstance() { delete[] buffer; }

        StringInstance(const StringInstance &) = delete;
        StringInstance &operator=(const StringInstance &) = delete;

        T *c_str() { return buffer; }
        int GetLength() const { return length; }
        int GetMallocLength() const { return malloc_length; }
        bool isEmpty() const { return length == 0; }
    };
}//namespace qel
