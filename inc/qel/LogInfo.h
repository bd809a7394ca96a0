// Logging a shared string, and the statement shorthands for each level.
#pragma once

#include <qel/Logger.h>
#include <qel/type/BaseString.h>

namespace qel
{
    namespace logger
    {
        // Hands the text with its length to the logger, never -1; an empty string logs a null
        // text of length 0.
        inline void Log(LogLevel ll, const UTF8String &str)
        {
            Log(ll, str.c_str(), str.Length());
        }
    }//namespace logger
}//namespace qel

#define LOG_INFO(str)       qel::logger::Log(qel::logger::llLog, (str))
#define LOG_HINT(str)       qel::logger::Log(qel::logger::llHint, (str))
#define LOG_PROBLEM(str)    qel::logger::Log(qel::logger::llProblem, (str))
#define LOG_ERROR(str)      qel::logger::Log(qel::logger::llError, (str))
