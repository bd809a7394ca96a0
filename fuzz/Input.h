// The fuzz input reader shared by the models: the fuzzer's bytes read as bytes, words, small
// ranges, list positions and ints, in the order the models ask for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzz
{
    // The fuzzer's bytes; past the end every read gives 0.
    class Input
    {
    public:

        Input(const uint8_t *data, size_t size) : p(data), left(size) {}

        bool More() const { return left > 0; }

        uint8_t Byte()
        {
            if (!left)
                return 0;

            --left;
            return *p++;
        }

        // Two bytes, the high one first.
        int Word()
        {
            const int high = Byte();
            return high << 8 | Byte();
        }

        // A value from lo to hi; hi - lo stays below 256.
        int In(int lo, int hi) { return lo + Byte() % (hi - lo + 1); }

        // A position of a list of `count` elements, with two bad ones on each side.
        int Index(int count) { return Word() % (count + 4) - 2; }

        int Int()
        {
            uint32_t v = 0;

            for (int i = 0; i < 4; i++)
                v = v << 8 | Byte();

            int n;
            memcpy(&n, &v, sizeof n);
            return n;
        }

    private:

        const uint8_t *p;
        size_t left;
    };
}//namespace fuzz
