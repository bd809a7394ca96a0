#include <qel/io/FileLoad.h>

#include "EngineLog.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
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

        // The name as the log lines give it: the working folder joined with a relative name; the
        // name alone when it is absolute or the folder cannot be read.
        std::string FullPath(const char *name)
        {
            if (name[0] == '/')
                return name;

            // The GNU getcwd allocates a buffer of the length needed.
            char *cwd = getcwd(nullptr, 0);

            if (!cwd)
                return name;    // removed, unreachable or unreadable: the name says what it can

            std::string path(cwd);
            free(cwd);

            if (path.empty() || path.back() != '/')
                path += '/';

            return path + name;
        }

        void LogRefusal(const std::string &path, const char *why, int err)
        {
            if (err)
                engine::LogErrno(logger::llProblem, err, "LoadFileToMemory(\"%s\"): %s", path.c_str(), why);
            else
                engine::LogF(logger::llProblem, "LoadFileToMemory(\"%s\"): %s", path.c_str(), why);
        }

        // Why a file of this kind and size is not loaded; null when it is. Only a regular file
        // is read: a FIFO or a device could block the read for ever or never end.
        const char *Unloadable(const struct stat &st)
        {
            switch (st.st_mode & S_IFMT)
            {
                case S_IFREG:   return st.st_size >= too_large ? "2 GiB or larger" : nullptr;
                case S_IFDIR:   return "is a directory";
                case S_IFIFO:   return "is a FIFO";
                case S_IFCHR:   return "is a character device";
                case S_IFBLK:   return "is a block device";
                case S_IFSOCK:  return "is a socket";
                default:        return "is not a regular file";
            }
        }

        // Reads `fd` to its end into a block; null, with the cause logged, on failure or when
        // the file is empty.
        LoadedBlock *ReadAll(int fd, const std::string &path, size_t size_hint, int64 &size)
        {
            size_t capacity = size_hint + 1 > first_capacity ? size_hint + 1 : first_capacity;
            LoadedBlock *block = static_cast<LoadedBlock *>(malloc(block_head + capacity));
            size_t used = 0;

            size = 0;

            if (!block)
            {
                LogRefusal(path, "out of memory", ENOMEM);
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
                        LogRefusal(path, "out of memory", ENOMEM);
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
                    LogRefusal(path, "read failed", err);
                    return nullptr;
                }

                if (n == 0)
                    break;

                used += static_cast<size_t>(n);

                if (static_cast<int64>(used) >= too_large)
                {
                    free(block);
                    LogRefusal(path, "2 GiB or larger", 0);
                    return nullptr;
                }
            }

            if (used == 0)
            {
                free(block);
                LogRefusal(path, "is empty", 0);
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

        const std::string path = FullPath(name);
        struct stat st;

        // The kind is checked on the name first, so that a FIFO or a device is never opened.
        if (stat(name, &st) != 0)
        {
            LogRefusal(path, "cannot open", errno);
            return 0;
        }

        if (const char *why = Unloadable(st))
        {
            LogRefusal(path, why, 0);
            return 0;
        }

        // Opened without blocking, in case a FIFO took the name's place since the stat; the
        // descriptor's own kind is checked again before any read. O_NONBLOCK has no effect on
        // the reads of a regular file.
        int fd;

        do
            fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        while (fd < 0 && errno == EINTR);

        if (fd < 0)
        {
            LogRefusal(path, "cannot open", errno);
            return 0;
        }

        if (fstat(fd, &st) != 0)
        {
            const int err = errno;
            close(fd);
            LogRefusal(path, "cannot open", err);
            return 0;
        }

        if (const char *why = Unloadable(st))
        {
            close(fd);
            LogRefusal(path, why, 0);
            return 0;
        }

        // Only a hint: files of /proc report 0, and a file may grow while it is read.
        const size_t size_hint = static_cast<size_t>(st.st_size);
        int64 size = 0;
        LoadedBlock *block = ReadAll(fd, path, size_hint, size);
        close(fd);

        if (!block)
            return 0;

        engine::LogF(logger::llLog, "LoadFileToMemory(\"%s\"): loaded %lld bytes", path.c_str(), static_cast<long long>(size));
        Keep(block);
        *data = DataOf(block);
        return size;
    }
}//namespace qel
