// Log helpers of the engine's own sources: formatted lines, the wait for queued lines, the
// system's error text, and a limit of one line a second for failures that can repeat once per
// client in a flood.
#pragma once

#include <qel/Logger.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qel
{
    namespace engine
    {
        // Formats like printf and logs the result as one line (cut at 512 bytes).
        void LogF(logger::LogLevel level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

        // The same, with ": " and the system's text for `err` (unless it is 0) after the formatted
        // text.
        void LogErrno(logger::LogLevel level, int err, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

        // Waits until the log lines still queued for standard error are written, or for at most
        // `max_seconds`. For an end of the process that skips the exit handlers (_exit), which
        // otherwise wait for them.
        void FlushLog(double max_seconds);

        // The system's text for `err`, written into `buf` when needed; safe on any thread.
        const char *ErrorText(int err, char *buf, size_t size);

        // Lets at most one line a second through; the lines held back are counted and the
        // count is handed to the next line that passes.
        class LogLimit
        {
            std::atomic<int64_t> next_ns{0};    // monotonic time from which a line may pass
            std::atomic<int> held_back{0};

            // True when a line may be logged now; `held` then gets the lines held back since
            // the last one that passed.
            bool Pass(int &held);

        public:

            // Logs "what: <error text>" when a line may pass, with the count held back.
            void Log(logger::LogLevel level, const char *what, int err);
        };
    }//namespace engine
}//namespace qel
