// Log lines go to standard error as "[level] message\n". What standard error takes of a line
// without blocking goes out at once, from the calling thread; the rest waits in a bounded
// queue that one writer thread writes, so that a reader of standard error that stalls (a full
// pipe, a paused terminal) never holds up the thread that logs.
//
// What standard error is decides how a line goes out at once:
// - a pipe or a socket: written with RWF_NOWAIT, which stops where the write would block;
// - a named FIFO (no RWF_NOWAIT): written when poll shows room and the line is at most
//   PIPE_BUF bytes, which a FIFO with room takes whole;
// - a regular file: written with RWF_NOWAIT where its file system takes it (what would wait
//   for the disk then queues), otherwise as it comes, blocking only as long as the disk;
// - a terminal or any other device: written through a descriptor of the logger's own, opened
//   from /proc/self/fd/2 with O_NONBLOCK for the line and closed after it, so that it never
//   holds a device open that descriptor 2 has let go. Its file description is its own, so
//   descriptor 2's stays blocking for all who share it; a write through it stops where the
//   device would block (a paused terminal, or a full one that nobody reads). It is held for
//   the line's write alone; at the descriptor limit it takes, for that moment, a descriptor
//   that another thread may then miss. Where it cannot be had (no /proc, no right to open
//   the device, no descriptor free; and the pty multiplexer, whose every open makes a new
//   terminal), the line goes to the writer, as through descriptor 2 nothing tells whether a
//   write to a terminal would block: one that nobody reads shows room until it is full, then
//   takes a line's text and blocks before its newline. Only while no writer thread can start
//   is such a line written here, the FIFO's way, where a terminal nobody reads can then block
//   the thread that logs.
//
// Invariants:
// - the thread that logs writes a line only with the output's lock held and while the output
//   is idle (nothing queued, no line in the writer's hands, no drop count to report);
//   otherwise the line queues behind. The writer writes without the lock, one queued line at
//   a time, which is in its hands until written. So lines keep their order and never mix;
// - the queue holds at most queue_capacity bytes; a line that does not fit is dropped and
//   counted, and the writer logs the count once it has written the queue;
// - the writer thread starts on the first line that queues, with every signal blocked, and is
//   detached; it and the output (never freed) live until the process ends, so workers may log
//   while static objects are destroyed.
#include <qel/Logger.h>

#include "EngineLog.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

namespace qel
{
    namespace
    {
        // 1 MiB: thousands of lines, so that a reader that stalls for minutes loses none of the
        // engine's lines (its failures that repeat are held to one line a second), while the
        // memory that a stalled reader makes the process hold stays small.
        const size_t queue_capacity = 1 << 20;

        // How long the end of the process waits for queued lines before it ends anyway.
        const double exit_wait_seconds = 1.0;

        const char *LevelTag(logger::LogLevel level)
        {
            static const char *const tags[] = {"[error] ", "[problem] ", "[hint] ", "[log] "};
            return (level >= logger::llError && level <= logger::llLog) ? tags[level] : "[unknown] ";
        }

        // The three pieces of a line: tag, message, newline.
        void LinePieces(logger::LogLevel level, const char *msg, size_t msg_len, iovec (&pieces)[3])
        {
            const char *tag = LevelTag(level);
            pieces[0] = {const_cast<char *>(tag), strlen(tag)};
            pieces[1] = {const_cast<char *>(msg_len ? msg : ""), msg_len};
            pieces[2] = {const_cast<char *>("\n"), 1};
        }

        // The pieces of a line and how far they are written.
        struct Unwritten
        {
            iovec *first;
            int count;

            bool Done() const { return count == 0; }

            size_t Bytes() const
            {
                size_t n = 0;

                for (int i = 0; i < count; ++i)
                    n += first[i].iov_len;

                return n;
            }

            std::string Text() const
            {
                std::string text;

                for (int i = 0; i < count; ++i)
                    text.append(static_cast<const char *>(first[i].iov_base), first[i].iov_len);

                return text;
            }

            void Advance(size_t done)
            {
                while (count > 0 && done >= first->iov_len)
                {
                    done -= first->iov_len;
                    ++first;
                    --count;
                }

                if (count > 0)
                {
                    first->iov_base = static_cast<char *>(first->iov_base) + done;
                    first->iov_len -= done;
                }
            }
        };

        enum class Outcome
        {
            written,            // the whole line is out
            would_block,        // standard error is full: what is left must wait
            nowait_unsupported, // standard error takes no RWF_NOWAIT: what is left is untried
            lost,               // standard error is closed or broken: there is nowhere to say so
        };

        static_assert(EAGAIN == EWOULDBLOCK, "one answer for a full descriptor");

        // The outcome of a write that wrote nothing and failed with `err`.
        Outcome OutcomeOfError(int err)
        {
            switch (err)
            {
                case EAGAIN:        // a pipe or socket that is full (EWOULDBLOCK is the same)
                    return Outcome::would_block;
                case EOPNOTSUPP:    // a terminal, a regular file, a named FIFO
                case EINVAL:        // a kernel that does not know RWF_NOWAIT
                case ENOSYS:        // a kernel without pwritev2
                    return Outcome::nowait_unsupported;
                default:            // EBADF, EPIPE, EIO, ENOSPC...
                    return Outcome::lost;
            }
        }

        // Writes as much as standard error takes without blocking.
        Outcome WriteNowait(Unwritten &line)
        {
            while (!line.Done())
            {
                const ssize_t n = pwritev2(STDERR_FILENO, line.first, line.count, -1, RWF_NOWAIT);

                if (n > 0)
                    line.Advance(static_cast<size_t>(n));
                else if (n == 0)
                    return Outcome::lost;   // no progress and no error: nothing more to try
                else if (errno != EINTR)
                    return OutcomeOfError(errno);
            }

            return Outcome::written;
        }

        // Writes the whole line to `fd`, blocking as the descriptor does; a short write goes on
        // from where it stopped. Would-block only for a descriptor in non-blocking mode, with
        // what it did not take left in `line`.
        Outcome WriteBlocking(int fd, Unwritten &line)
        {
            while (!line.Done())
            {
                const ssize_t n = writev(fd, line.first, line.count);

                if (n > 0)
                    line.Advance(static_cast<size_t>(n));
                else if (n == 0)
                    return Outcome::lost;
                else if (errno != EINTR)
                    return errno == EAGAIN ? Outcome::would_block : Outcome::lost;
            }

            return Outcome::written;
        }

        // Writes the line when poll shows room and it is at most PIPE_BUF bytes, else leaves it
        // (would-block). A named FIFO with room takes such a write whole and without blocking
        // (unless another process fills it in between); a terminal with room usually does.
        Outcome WriteIfRoom(Unwritten &line)
        {
            pollfd p = {STDERR_FILENO, POLLOUT, 0};

            if (line.Bytes() > PIPE_BUF || poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT))
                return Outcome::would_block;

            return WriteBlocking(STDERR_FILENO, line);
        }

        // Writes what the terminal or other device that standard error is (`st`) takes of the
        // line now, through a descriptor of its own that never blocks. Unsupported where that
        // descriptor cannot be had; any failure of the open means that, and the line is then
        // left untried.
        Outcome WriteToDevice(const struct stat &st, Unwritten &line)
        {
            // The pty multiplexer (/dev/ptmx, /dev/pts/ptmx) makes a new terminal at each open.
            if (S_ISCHR(st.st_mode) && major(st.st_rdev) == 5 && minor(st.st_rdev) == 2)
                return Outcome::nowait_unsupported;

            const int fd = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

            if (fd < 0)
                return Outcome::nowait_unsupported;

            const Outcome out = WriteBlocking(fd, line);
            close(fd);      // what it took is the device's: a failed close leaves nothing to do
            return out;
        }

        void *WriterMain(void *);
        void WaitAtExit();

        class LogOutput
        {
            std::mutex lock;
            std::condition_variable queued;     // the writer waits here for work
            std::condition_variable drained;    // Flush waits here for the output to be idle
            std::deque<std::string> queue;
            size_t queued_bytes = 0;
            bool writing = false;               // the writer holds a line taken from the queue
            unsigned long long dropped = 0;     // lines dropped since the last count was logged
            bool writer_started = false;
            bool exit_wait_set = false;

            bool Idle() const { return queue.empty() && !writing && dropped == 0; }

            // Queues what is left of a line (the lock held), starting the writer when there is
            // none. A writer that cannot start leaves the line queued for the next line's try.
            void Queue(std::string text)
            {
                if (queued_bytes + text.size() > queue_capacity)
                    ++dropped;
                else
                {
                    queued_bytes += text.size();
                    queue.push_back(std::move(text));
                }

                WriterRunning();
                queued.notify_one();
            }

            // True when the writer thread runs, starting it when it does not yet (the lock held).
            bool WriterRunning()
            {
                if (!writer_started)
                    writer_started = StartWriter();

                return writer_started;
            }

            // Writes what standard error takes of the line now without blocking the caller for
            // long (the lock held); would-block leaves the rest to the queue.
            Outcome WriteNow(Unwritten &line)
            {
                const Outcome out = WriteNowait(line);

                if (out != Outcome::nowait_unsupported)
                    return out;

                // Standard error that fstat cannot examine (out of memory, or closed just now)
                // is taken for a device.
                struct stat st;
                const bool known = fstat(STDERR_FILENO, &st) == 0;

                if (known && S_ISREG(st.st_mode))
                    return WriteBlocking(STDERR_FILENO, line);

                if (known && S_ISFIFO(st.st_mode))
                    return WriteIfRoom(line);

                const Outcome direct = known ? WriteToDevice(st, line) : Outcome::nowait_unsupported;

                if (direct != Outcome::nowait_unsupported)
                    return direct;

                // A terminal or another device without a descriptor of its own: the writer's,
                // when there is one.
                return WriterRunning() ? Outcome::would_block : WriteIfRoom(line);
            }

            bool StartWriter()
            {
                pthread_attr_t attr;

                if (pthread_attr_init(&attr) != 0)
                    return false;

                // Every signal blocked: the stop signals go to the stop thread alone.
                sigset_t all;
                sigfillset(&all);
                pthread_t thread;
                const bool started = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
                                     pthread_attr_setsigmask_np(&attr, &all) == 0 &&
                                     pthread_create(&thread, &attr, WriterMain, nullptr) == 0;
                pthread_attr_destroy(&attr);

                // Without the hook the end of the process does not wait for queued lines.
                if (started && !exit_wait_set)
                    exit_wait_set = atexit(WaitAtExit) == 0;

                return started;
            }

        public:

            void Put(Unwritten line)
            {
                std::lock_guard<std::mutex> guard(lock);

                if (Idle() && WriteNow(line) != Outcome::would_block)
                    return;

                Queue(line.Text());
            }

            // The writer thread's loop: writes queued lines in order, then the drop count.
            void Write()
            {
                std::unique_lock<std::mutex> guard(lock);

                for (;;)
                {
                    queued.wait(guard, [this] { return !queue.empty() || dropped > 0; });

                    std::string text;

                    if (!queue.empty())
                    {
                        text.swap(queue.front());
                        queue.pop_front();
                        queued_bytes -= text.size();
                    }
                    else
                    {
                        char msg[128];
                        snprintf(msg, sizeof(msg), "logger: %llu lines dropped: standard error could not take them", dropped);
                        iovec pieces[3];
                        LinePieces(logger::llProblem, msg, strlen(msg), pieces);
                        text = Unwritten{pieces, 3}.Text();
                        dropped = 0;
                    }

                    writing = true;
                    guard.unlock();
                    WriteAll(text);
                    guard.lock();
                    writing = false;

                    if (Idle())
                        drained.notify_all();
                }
            }

            // Waits until the queue is written, the time is up, or no writer runs to write it.
            void Flush(double max_seconds)
            {
                std::unique_lock<std::mutex> guard(lock);
                drained.wait_for(guard, std::chrono::duration<double>(max_seconds),
                                 [this] { return Idle() || !writer_started; });
            }

        private:

            // Writes one line for the writer, waiting for room as long as it takes.
            static void WriteAll(std::string &text)
            {
                iovec piece = {&text[0], text.size()};
                Unwritten line = {&piece, 1};

                while (WriteBlocking(STDERR_FILENO, line) == Outcome::would_block)
                {
                    pollfd p = {STDERR_FILENO, POLLOUT, 0};

                    if (poll(&p, 1, -1) < 0 && errno != EINTR)
                        return;     // no longer a descriptor to wait on: the line is lost
                }
            }
        };

        LogOutput &Output()
        {
            static LogOutput *const output = new LogOutput;
            return *output;
        }

        void *WriterMain(void *)
        {
            Output().Write();
            return nullptr;
        }

        void WaitAtExit()
        {
            Output().Flush(exit_wait_seconds);
        }
    }//namespace

    namespace logger
    {
        void Log(LogLevel level, const char *str, int len)
        {
            size_t msg_len = 0;

            if (str)
                msg_len = len < 0 ? strlen(str) : strnlen(str, static_cast<size_t>(len));

            iovec pieces[3];
            LinePieces(level, str, msg_len, pieces);
            Output().Put(Unwritten{pieces, 3});
        }
    }//namespace logger

    namespace engine
    {
        void FlushLog(double max_seconds)
        {
            Output().Flush(max_seconds);
        }
    }//namespace engine
}//namespace qel
