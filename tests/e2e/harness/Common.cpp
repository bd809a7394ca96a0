/*
 * Shared helpers for the end-to-end harness: errno as text, whole files read and written through
 * binary streams, the sample policy from its folder, and a repeatable byte sequence made by
 * shift-and-xor steps.
 */
#include "e2e/harness/Common.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

namespace e2e
{
    std::string ErrnoText(int err) { return std::string(strerror(err)); }

    bool WriteFile(const std::string &path, const std::string &text)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        return static_cast<bool>(out);
    }

    std::string ReadFile(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string SamplePolicy() { return ReadFile(std::string(PALISOR_SAMPLE_DIR) + "/crossdomain.xml"); }

    std::string PseudoRandomBytes(size_t size)
    {
        std::string s(size, '\0');
        // The state starts from the same seed on every call, so equal sizes give equal bytes and a
        // shorter result is a prefix of a longer one.
        uint32_t x = 2463534242u;

        for (size_t i = 0; i < size; i++)
        {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            s[i] = static_cast<char>(x);
        }

        return s;
    }
}//namespace e2e
