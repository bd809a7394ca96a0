// Small type helpers of the core templates.
#pragma once

#include <limits>

namespace qel
{
    // The smallest power of two that is not less than `value`; 1 for every value of 1 or less.
    // Above the largest power of two that T holds (2^30 for int) there is no answer, and the
    // result is 0, which is never a power of two: callers treat it as a refused capacity.
    template<typename T> inline T power_to_2(T value)
    {
        const T largest = std::numeric_limits<T>::max() / 2 + 1;

        if (value > largest)
            return 0;

        T result = 1;

        while (result < value)
            result *= 2;

        return result;
    }
}//namespace qel
