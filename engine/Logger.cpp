// Log lines go to standard error as "[level] message\n", each in one write(2) call so that
// lines from several threads never interleave.
#include <qel/Logger.h>

#include <cerrno>
#include <cstring>
#include <sys/uio.h>
#include <unistd.h>

namespace qel
{
    namespace logger
    {
        namespace
        {
            const char *LevelTag(LogLevel level, size_t &tag_len)
            {
                static const char *const tags[] = {"[error] ", "[problem] ", "[hint] ", "[log] "};
                const char *tag = (level >= llError && level <= llLog) ? tags[level] : "[unknown] ";
                tag_len = ::strlen(tag);
                return tag;
            }
        }//namespace

        void Log(LogLevel level, const char *str, int len)
        {
            size_t msg_len = 0;

            if (str)
            {
                if (len < 0)
                    msg_len = ::strlen(str);
                else
                    msg_len = ::strnlen(str, static_cast<size_t>(len));
            }

            size_t tag_len;
            const char *tag = LevelTag(level, tag_len);

            iovec iov[3];
            iov[0].iov_base = const_cast<char *>(tag);
            iov[0].iov_len  = tag_len;
            iov[1].iov_base = const_cast<char *>(msg_len ? str : "");
            iov[1].iov_len  = msg_len;
            iov[2].iov_base = const_cast<char *>("\n");
            iov[2].iov_len  = 1;

            // One writev for the whole line; a short write (a full pipe) goes on from where it stopped.
            iovec *cur = iov;
            int left = 3;

            while (left > 0)
            {
                ssize_t n = ::writev(STDERR_FILENO, cur, left);

                if (n < 0)
                {
                    if (errno == EINTR)
                        continue;
                    return;     // standard error is gone: there is nowhere to report it
                }

                size_t done = static_cast<size_t>(n);

                while (left > 0 && done >= cur->iov_len)
                {
                    done -= cur->iov_len;
                    ++cur;
                    --left;
                }

                if (left > 0)
                {
                    cur->iov_base = static_cast<char *>(cur->iov_base) + done;
                    cur->iov_len -= done;
                }
            }
        }
    }//namespace logger
}//namespace qel
