// The engine's logger: one call writes one line to standard error, level first.
#pragma once

namespace qel
{
    namespace logger
    {
        enum LogLevel
        {
            llError = 0,
            llProblem,
            llHint,
            llLog,
        };

        // Logs `len` bytes of `str` at `level`; a `len` of -1 means `str` is NUL-terminated.
        // A null `str` or a `len` of 0 logs an empty message. Never reads past `len` bytes.
        // Never waits for a standard error that cannot take the line at once (a full pipe,
        // socket or FIFO, a paused terminal or one that nobody reads): the line then waits in
        // a bounded queue, in order, and is dropped (and counted) when that is full. A
        // terminal's lines always take the queue, which a writer thread writes; a regular file
        // is written as the line comes.
        void Log(LogLevel level, const char *str, int len);
    }//namespace logger
}//namespace qel
