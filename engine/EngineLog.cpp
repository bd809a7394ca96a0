#include "EngineLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace qel
{
    namespace engine
    {
        namespace
        {
            const int no_error = 0;

            // Formats `fmt` with `args`, adds ": " and the system's text for `err` unless it is
            // no_error, and logs the result as one line (cut at 512 bytes).
            void LogLine(logger::LogLevel level, int err, const char *fmt, va_list args)
            {
                char line[512];

                if (vsnprintf(line, sizeof(line), fmt, args) < 0)
                    return;

                if (err != no_error)
                {
                    const size_t used = strlen(line);
                    char buf[128];
                    snprintf(line + used, sizeof(line) - used, ": %s", ErrorText(err, buf, sizeof(buf)));
                }

                logger::Log(level, line, -1);
            }
        }//namespace

        void LogF(logger::LogLevel level, const char *fmt, ...)
        {
            va_list args;
            va_start(args, fmt);
            LogLine(level, no_error, fmt, args);
            va_end(args);
        }

        void LogErrno(logger::LogLevel level, int err, const char *fmt, ...)
        {
            va_list args;
            va_start(args, fmt);
            LogLine(level, err, fmt, args);
            va_end(args);
        }

        const char *ErrorText(int err, char *buf, size_t size)
        {
            // The GNU strerror_r: returns either a static text or `buf`.
            return strerror_r(err, buf, size);
        }

        bool LogLimit::Pass(int &held)
        {
            timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            const int64_t now = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;

            int64_t next = next_ns.load(std::memory_order_relaxed);

            // One caller wins the second; the others count themselves as held back.
            if (now < next || !next_ns.compare_exchange_strong(next, now + 1000000000, std::memory_order_relaxed))
            {
                held_back.fetch_add(1, std::memory_order_relaxed);
                return false;
            }

            held = held_back.exchange(0, std::memory_order_relaxed);
            return true;
        }

        void LogLimit::Log(logger::LogLevel level, const char *what, int err)
        {
            int held = 0;

            if (!Pass(held))
                return;

            if (held == 0)
            {
                LogErrno(level, err, "%s", what);
                return;
            }

            // The count goes after the error text, so the line starts as the first one did.
            char buf[128];
            LogF(level, "%s: %s (%d more like it held back)", what, ErrorText(err, buf, sizeof(buf)), held);
        }
    }//namespace engine
}//namespace qel
