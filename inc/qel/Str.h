// Text helpers: lengths of NUL-terminated texts and the decimal text of an integer.
#pragma once

namespace qel
{
    // Characters before the first NUL; 0 for a null pointer.
    template<typename T> inline int strlen(const T *str)
    {
        if (!str || !*str)
            return 0;

        const T *p = str;

        while (*p)
            ++p;

        return static_cast<int>(p - str);
    }

    // As above, but never more than `max_len`. The first character is counted before the
    // bound is tested, so a non-empty text gives at least 1.
    template<typename T> inline int strlen(const T *str, int max_len)
    {
        if (!str || !*str)
            return 0;

        int count = 1;

        while (count < max_len && str[count])
            ++count;

        return count;
    }

    // Writes the decimal text of `num` into `str`, which has room for `size` characters.
    // A NUL follows only when room is left after the text; a text that does not fit is cut to
    // `size` characters, sign and most significant digits first. Returns the characters
    // written (no terminator), or -1 for a null `str` or a `size` of 0 or less.
    template<typename T, typename I> inline int itos_rl(T *str, int size, I num)
    {
        if (!str || size <= 0)
            return -1;

        T digits[32];
        int n = 0;
        const bool negative = num < 0;

        // Digits of the magnitude, least significant first. Each remainder is negated for a
        // negative number, so the most negative value never has to be negated as a whole.
        do
        {
            const int rem = static_cast<int>(num % 10);
            digits[n++] = static_cast<T>('0' + (negative ? -rem : rem));
            num /= 10;
        } while (num != 0 && n < 32);

        int written = 0;

        if (negative)
            str[written++] = static_cast<T>('-');

        while (n > 0 && written < size)
            str[written++] = digits[--n];

        if (written < size)
            str[written] = 0;

        return written;
    }

    template<typename T, typename I> inline T *itos(T *str, int size, I num)
    {
        itos_rl(str, size, num);
        return str;
    }
}//namespace qel
