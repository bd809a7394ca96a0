// The shared string: a text value whose characters live in one StringInstance that every
// copy shares through a SharedPtr.
//
// Invariants:
// - Empty means no instance: c_str() is null, not "", and Length() is 0. Every operation that
//   would give an empty text leaves `data` holding nothing, so a string with an instance has
//   a length of at least 1.
// - No operation writes into an existing instance: a change replaces the instance or drops it.
// - Copies share; a text pointer is copied once; a join or a number fills one new buffer that
//   the new instance adopts without copying it again.
#pragma once

#include <qel/Str.h>
#include <qel/type/Smart.h>
#include <qel/type/StringInstance.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>

namespace qel
{
    // A constructor from a number: a new buffer of 8*sizeof(type) characters is filled by
    // `func` and handed over, so that the instance takes it without a copy.
#define BASE_STRING_NUMBER_CONSTRUCT(type, func)            \
    BaseString(type num)                                    \
    {                                                       \
        const int size = 8 * sizeof(type);                  \
        T *nb = new T[size];                                \
        func(nb, size, num);                                \
        Set(nb, -1, true);                                  \
    }

    template<typename T> class BaseString
    {
    protected:

        using SelfClass = BaseString<T>;
        using InstClass = StringInstance<T>;
        using SharedClass = SharedPtr<InstClass>;

        SharedClass data;

        // True when `p` is null. The engine's closed libraries may call c_str() and Length()
        // through a null string pointer, and copy or Set from a string at address 0. The
        // optimiser assumes that `this` and the address of a reference are never null and
        // deletes a plain test of them; passing the pointer through an empty asm hides where
        // it came from, so the test stays at every optimisation level.
        static bool IsNull(const void *p)
        {
            asm("" : "+r"(p));
            return p == nullptr;
        }

    public:

        BaseString() {}
        BaseString(const T *str) { Set(str, -1, false); }
        BaseString(const T *str, int len, bool one_instance) { Set(str, len, one_instance); }
        BaseString(const SelfClass &bs) { Set(bs); }

        BASE_STRING_NUMBER_CONSTRUCT(int, qel::itos)

        virtual ~BaseString() {}

        // A null pointer, and 0, for an empty string and also through a null string pointer.
        T *c_str() const { return !IsNull(this) && data.valid() ? data->c_str() : nullptr; }
        int Length() const { return !IsNull(this) && data.valid() ? data->GetLength() : 0; }
        bool IsEmpty() const { return !data.valid(); }

        // Replaces the text. With `one_instance` true, `str` comes from new[] and is the
        // string's from here on. The new instance is built before the old one is released,
        // so the text may lie inside this string's own buffer.
        void Set(const T *str, int len, bool one_instance)
        {
            if (!str || !*str || len == 0)
            {
                Clear();

                if (one_instance && str)
                    delete[] str;

                return;
            }

            // Guards a handed-over buffer until the instance's constructor takes it: the
            // allocation of the instance object is sequenced before the constructor's
            // arguments, so if it fails, release() has not run and the guard frees `str`.
            std::unique_ptr<T[]> handed(one_instance ? const_cast<T *>(str) : nullptr);
            std::unique_ptr<InstClass> inst(new InstClass(one_instance ? handed.release() : str, len, one_instance));

            data.set(inst.get());
            inst.release();
        }

        // Shares the instance of `bs`; a string at address 0 counts as an empty one.
        void Set(const SelfClass &bs)
        {
            if (IsNull(&bs))
                Clear();
            else
                data = bs.data;
        }

        SelfClass &operator=(const T *str)
        {
            Set(str, -1, false);
            return *this;
        }

        SelfClass &operator=(const SelfClass &bs)
        {
            Set(bs);
            return *this;
        }

        void Clear() { data.unref(); }

        // `len1` characters of `str1` followed by `len2` of `str2`; a side takes part when its
        // pointer is not null and its length is above 0.
        static SelfClass ComboString(const T *str1, int len1, const T *str2, int len2)
        {
            const bool first = str1 && len1 > 0;
            const bool second = str2 && len2 > 0;

            if (first && second)
            {
                if (len1 > INT_MAX - 1 - len2)
                    throw std::bad_alloc();     // the joined length would not fit an int

                const int new_len = len1 + len2;
                T *ms = new T[new_len + 1];

                memcpy(ms, str1, sizeof(T) * len1);
                memcpy(ms + len1, str2, sizeof(T) * len2);
                ms[new_len] = 0;

                return SelfClass(ms, new_len, true);
            }

            if (first)
                return SelfClass(str1, len1, false);

            if (second)
                return SelfClass(str2, len2, false);

            return SelfClass();
        }

        SelfClass operator+(const T *str) const
        {
            if (IsEmpty())
                return SelfClass(str);

            return ComboString(c_str(), Length(), str, qel::strlen(str));
        }

        SelfClass operator+(const SelfClass &str) const
        {
            if (str.Length() <= 0)
                return *this;

            if (IsEmpty())
                return str;

            return ComboString(c_str(), Length(), str.c_str(), str.Length());
        }
    };

    // A value (a text literal, in the system) followed by a string.
    template<typename V, typename T> inline BaseString<T> operator+(const V &value, const BaseString<T> &str)
    {
        if (str.Length() <= 0)
            return BaseString<T>(value);

        return BaseString<T>(value) + str;
    }

    using UTF8String = BaseString<char>;
    using OSString = BaseString<char>;
}//namespace qel
