// Everything written to file descriptor 2 while it lives, read back by Take(). Log lines still
// queued by the engine are let out first, both when the capture starts and when it ends, so
// that each line lands where standard error was when it was logged.
#pragma once

#include <EngineLog.h>      // the engine's FlushLog

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

class StderrCapture
{
    static constexpr double flush_seconds = 5;  // for lines queued behind a stalled standard error

    FILE *file;
    int saved;

public:

    StderrCapture()
    {
        qel::engine::FlushLog(flush_seconds);
        fflush(stderr);
        file = tmpfile();
        saved = dup(STDERR_FILENO);

        if (!file || saved < 0 || dup2(fileno(file), STDERR_FILENO) < 0)
            ADD_FAILURE() << "cannot redirect standard error";
    }

    ~StderrCapture()
    {
        Restore();

        if (file)
            fclose(file);
    }

    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // Restores standard error and returns what was written to it.
    std::string Take()
    {
        Restore();

        std::string text;

        if (!file)
            return text;

        char buf[4096];
        size_t n;

        rewind(file);

        while ((n = fread(buf, 1, sizeof(buf), file)) > 0)
            text.append(buf, n);

        return text;
    }

private:

    void Restore()
    {
        if (saved < 0)
            return;

        qel::engine::FlushLog(flush_seconds);
        fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        saved = -1;
    }
};
