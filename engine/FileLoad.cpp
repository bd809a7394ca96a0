#include <qel/io/FileLoad.h>

#include "EngineLog.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace qel
{
    namespace
    {
        const int64 too_large = int64(1) << 31;     // sizes are sent with a signed 32-bit position
        const size_t first_capacity = 4096;
        const size_t read_chunk = 1 << 20;

        // Each buffer starts with a link to the one loaded before it, so that every buffer stays
        // reachable from here until the process ends. The link slot keeps the data aligned.
        struct LoadedBlock
        {
            alignas(16) LoadedBlock *previous;
        };

        const size_t block_head = sizeof(LoadedBlock);

        char *DataOf(LoadedBlock *block)
        {
            return reinterpret_cast<char *>(block) + block_head;
        }

        std::mutex loaded_lock;
        LoadedBlock *last_loaded = nullptr;

        void Keep(LoadedBlock *block)
        {
            std::lock_guard<std::mutex> guard(loaded_lock);
            block->previous = last_loaded;
            last_loaded = block;
        }

        void LogRefusal(const char *name, const char *why, int err)
        {
            char buf[128];

            if (err)
                engine::LogF(logger::llProblem, "LoadFileToMemory(\"%s\"): %s: %s", name, why, engine::ErrorText(err, buf, sizeof(buf)));
            else
                engine::LogF(logger::llProblem, "LoadFileToMemory(\"%s\"): %s", name, why);
        }

        // Reads `fd` to its end into a block; null on failure (logged), or with *size 0.
        LoadedBlock *ReadAll(int fd, const char *name, size_t size_hint, int64 &size)
        {
            size_t capacity = size_hint + 1 > first_capacity ? size_hint + 1 : first_capacity;
            LoadedBlock *block = static_cast<LoadedBlock *>(malloc(block_head + capacity));
            size_t used = 0;

            size = 0;

            if (!block)
            {
                LogRefusal(name, "out of memory", ENOMEM);
                return nullptr;
            }

            for (;;)
            {
                if (used == capacity)
                {
                    const size_t grown = capacity * 2;
                    LoadedBlock *bigger = static_cast<LoadedBlock *>(realloc(block, block_head + grown));

                    if (!bigger)
                    {
                        free(block);
                        LogRefusal(name, "out of memory", ENOMEM);
                        return nullptr;
                    }

                    block = bigger;
                    capacity = grown;
                }

                size_t want = capacity - used;

                if (want > read_chunk)
                    want = read_chunk;

                const ssize_t n = read(fd, DataOf(block) + used, want);

                if (n < 0)
                {
                    if (errno == EINTR)
                        continue;

                    const int err = errno;
                    free(block);
                    LogRefusal(name, err == EISDIR ? "is a directory" : "read failed", err == EISDIR ? 0 : err);
                    return nullptr;
                }

                if (n == 0)
                    break;

                used += static_cast<size_t>(n);

                if (static_cast<int64>(used) >= too_large)
                {
                    free(block);
                    LogRefusal(name, "2 GiB or larger", 0);
                    return nullptr;
                }
            }

            if (used == 0)
            {
                free(block);
                return nullptr;
            }

            // Give back the room that the reads did not use.
            if (LoadedBlock *fitted = static_cast<LoadedBlock *>(realloc(block, block_head + used)))
                block = fitted;

            size = static_cast<int64>(used);
            return block;
        }
    }//namespace

    int64 LoadFileToMemory(const OSString &filename, void **data)
    {
        const char *name = filename.c_str();

        if (!name || !data)
        {
            logger::Log(logger::llProblem, name ? "LoadFileToMemory: nowhere to store the buffer" : "LoadFileToMemory: no file name", -1);
            return 0;
        }

        int fd;

        do
            fd = open(name, O_RDONLY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);

        if (fd < 0)
        {
            LogRefusal(name, "cannot open", errno);
            return 0;
        }

        struct stat st;
        size_t size_hint = 0;

        if (fstat(fd, &st) == 0)
        {
            if (S_ISDIR(st.st_mode))
            {
                close(fd);
                LogRefusal(name, "is a directory", 0);
                return 0;
            }

            if (S_ISREG(st.st_mode) && st.st_size >= too_large)
            {
                close(fd);
                LogRefusal(name, "2 GiB or larger", 0);
                return 0;
            }

            // Only a hint: files of /proc report 0, and a file may grow while it is read.
            if (S_ISREG(st.st_mode) && st.st_size > 0)
                size_hint = static_cast<size_t>(st.st_size);
        }

        int64 size = 0;
        LoadedBlock *block = ReadAll(fd, name, size_hint, size);
        close(fd);

        if (!block)
            return 0;

        Keep(block);
        *data = DataOf(block);
        return size;
    }
}//namespace qel
