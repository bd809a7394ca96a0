// Reads a whole file into memory, for the benchmark programs (which stand apart from the engine).
#pragma once

#include <cstdio>
#include <vector>

namespace bench
{
    // Appends the bytes of file `name` to `data`; false when it cannot be opened or read.
    inline bool LoadFile(const char *name, std::vector<char> &data)
    {
        FILE *f = fopen(name, "rb");
        if (!f)
            return false;
        char chunk[65536];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
            data.insert(data.end(), chunk, chunk + n);
        bool ok = !ferror(f);
        fclose(f);
        return ok;
    }
}//namespace bench
