// The model of qel::BaseString<char>: four strings, each beside a std::string with the id of
// the instance it holds and that instance's buffer size, so that sharing and copying on write
// are checked as well as the text.
#include "Model.h"

#include "Check.h"

#include <qel/type/BaseString.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fuzz
{
    namespace
    {
        using Base = qel::BaseString<char>;

        // A string that shows how many strings hold its instance.
        struct Str : Base
        {
            using Base::Base;

            Str() {}
            Str(const Base &b) : Base(b) {}

            int Uses() const { return data.use_count(); }
        };

        // The model of one string: its text, which instance it holds (0: none) and the size of
        // that instance's buffer.
        struct Text
        {
            std::string s;
            int id = 0;
            size_t bytes = 0;
        };

        class Strings : public Model
        {
        public:

            Strings()
            {
                for (auto &s : slot)
                    s.reset(new Str);
            }

            void Op(Input &in) override
            {
                const int i = in.Byte() % slots;
                const int j = in.Byte() % slots;
                const int k = in.Byte() % slots;
                Str &s = *slot[i];

                switch (in.Byte() % 16)
                {
                case 0:
                    g_op = "BaseString()";
                    Put(i, new Str, Text());
                    break;
                case 1:
                {
                    g_op = "BaseString(text)";
                    Arg a = MakeArg(in);
                    Put(i, new Str(a.p), Copy(a.Upto()));
                    break;
                }
                case 2:
                {
                    g_op = "BaseString(text, len, false)";
                    Arg a = MakeArg(in);
                    const int len = Len(in);
                    Put(i, new Str(a.p, len, false), Copy(Cut(a.Upto(), len)));
                    break;
                }
                case 3:
                {
                    g_op = "BaseString(buffer, len, true)";
                    const int len = Len(in);
                    size_t size;
                    char *buf = Handed(in, size);
                    const Text t = HandedText(buf, size, len);
                    Put(i, new Str(buf, len, true), t);
                    break;
                }
                case 4:
                {
                    g_op = "BaseString(int)";
                    const int num = in.Int();
                    Put(i, new Str(num), New(std::to_string(num), 32));
                    break;
                }
                case 5:
                    g_op = "BaseString(const BaseString &)";
                    Put(i, new Str(static_cast<const Base &>(*slot[j])), model[j]);
                    break;
                case 6:
                {
                    g_op = "Set(text, len, false)";
                    Arg a = MakeArg(in);
                    const int len = Len(in);
                    const Text t = Copy(Cut(a.Upto(), len));
                    s.Set(a.p, len, false);
                    model[i] = t;
                    break;
                }
                case 7:
                {
                    g_op = "Set(buffer, len, true)";
                    const int len = Len(in);
                    size_t size;
                    char *buf = Handed(in, size);
                    const Text t = HandedText(buf, size, len);
                    s.Set(buf, len, true);
                    model[i] = t;
                    break;
                }
                case 8:
                    g_op = "Set(const BaseString &)";
                    s.Set(*slot[j]);
                    model[i] = model[j];
                    break;
                case 9:
                {
                    g_op = "operator=(text)";
                    Arg a = MakeArg(in);
                    const Text t = Copy(a.Upto());
                    EXPECT(&(s = a.p) == &s);
                    model[i] = t;
                    break;
                }
                case 10:
                    g_op = "operator=(const BaseString &)";
                    static_cast<Base &>(s) = *slot[j];
                    model[i] = model[j];
                    break;
                case 11:
                    g_op = "Clear";
                    s.Clear();
                    model[i] = Text();
                    break;
                case 12:
                {
                    // The text may lie in the left operand's own buffer.
                    g_op = "BaseString + text";
                    Arg a = MakeArg(in);
                    const std::string t = a.Upto();
                    const Text &left = model[j];
                    Text r;

                    if (TooLong(left.s.size() + t.size()))
                        break;

                    if (left.s.empty())
                        r = Copy(t);
                    else if (t.empty())
                        r = Copy(left.s);
                    else
                        r = Joined(left.s + t);

                    Put(i, new Str(static_cast<const Base &>(*slot[j]) + a.p), r);
                    break;
                }
                case 13:
                {
                    g_op = "BaseString + BaseString";
                    const Text &left = model[j], &right = model[k];

                    if (TooLong(left.s.size() + right.s.size()))
                        break;

                    const Text r = right.s.empty() ? left : left.s.empty() ? right : Joined(left.s + right.s);
                    Put(i, new Str(static_cast<const Base &>(*slot[j]) + static_cast<const Base &>(*slot[k])), r);
                    break;
                }
                case 14:
                {
                    // The free operator: a character array followed by a string.
                    g_op = "array + BaseString";
                    static const char literal[24] = "List<>::operator(index=";
                    char small[8] = {};

                    for (int c = 0; c < 7; c++)
                        small[c] = static_cast<char>(in.Byte());

                    const bool lit = in.Byte() & 1;
                    const std::string t = lit ? std::string(literal) : std::string(small);
                    const Text &right = model[j];

                    if (TooLong(t.size() + right.s.size()))
                        break;

                    const Text r = right.s.empty() ? Copy(t) : t.empty() ? right : Joined(t + right.s);
                    const Base &str = *slot[j];
                    Put(i, lit ? new Str(literal + str) : new Str(small + str), r);
                    break;
                }
                default:
                {
                    // Exactly len characters on each side; a side takes part when its pointer is
                    // not null and its length is above 0. The joined bytes are taken to the first NUL.
                    g_op = "ComboString";
                    Run a = MakeRun(in), b = MakeRun(in);
                    const std::string ja = a.Part(), jb = b.Part();
                    const std::string both = ja + jb;
                    const std::string t = both.substr(0, both.find('\0'));
                    // Both sides: the joined buffer is adopted even when a NUL cuts the text.
                    const Text r = !ja.empty() && !jb.empty() ? New(t, both.size() + 1) : Copy(t);

                    Put(i, new Str(Base::ComboString(a.p.get(), a.len, b.p.get(), b.len)), r);
                    break;
                }
                }

                Check();
            }

        private:

            static const int slots = 4;
            std::unique_ptr<Str> slot[slots];
            Text model[slots];
            int last_id = 0;

            // Repeated joins double a text: keep the texts short enough to stay fast.
            static bool TooLong(size_t length) { return length > 2000; }

            // A text argument: null, "", fuzzed bytes (perhaps with a NUL inside) in a buffer of
            // their exact size, or a tail of one of the strings' own buffers.
            struct Arg
            {
                std::unique_ptr<char[]> own;
                const char *p = nullptr;

                std::string Upto() const { return p ? std::string(p) : std::string(); }
            };

            Arg MakeArg(Input &in)
            {
                Arg a;
                const int kind = in.Byte() % 4;

                if (kind == 0)
                    return a;

                if (kind == 3)
                {
                    const Str &s = *slot[in.Byte() % slots];

                    if (s.Length() > 0)
                    {
                        a.p = s.c_str() + in.Byte() % (s.Length() + 1);
                        return a;
                    }
                }

                const int len = kind == 1 ? 0 : in.In(0, 10);
                a.own.reset(new char[static_cast<size_t>(len) + 1]);

                for (int c = 0; c < len; c++)
                    a.own[c] = static_cast<char>(in.Byte());

                a.own[len] = 0;
                a.p = a.own.get();
                return a;
            }

            // A run of exactly `len` bytes for ComboString, or a null pointer.
            struct Run
            {
                std::unique_ptr<char[]> p;
                int len = 0;

                std::string Part() const { return p && len > 0 ? std::string(p.get(), static_cast<size_t>(len)) : std::string(); }
            };

            static Run MakeRun(Input &in)
            {
                Run r;
                r.len = in.In(-1, 8);

                if (in.Byte() % 5 == 0)
                    return r;

                r.p.reset(new char[static_cast<size_t>(std::max(r.len, 1))]);

                for (int c = 0; c < r.len; c++)
                    r.p[c] = static_cast<char>(in.Byte() % 4 == 0 ? 0 : 'a' + in.Byte() % 26);

                return r;
            }

            // A buffer from new[] to hand over: fuzzed bytes, a NUL, and perhaps a few spare
            // characters; `size` is what was allocated.
            static char *Handed(Input &in, size_t &size)
            {
                const int len = in.In(0, 10);
                size = static_cast<size_t>(len) + 1 + static_cast<size_t>(in.In(0, 3));
                char *buf = new char[size]();

                for (int c = 0; c < len; c++)
                    buf[c] = static_cast<char>(in.Byte());

                return buf;
            }

            // A length argument: negative measures the text, 0 empties, above 0 is the most to take.
            static int Len(Input &in)
            {
                const int b = in.Byte() % 16;
                return b == 0 ? -5 : b < 4 ? -1 : b - 4;
            }

            static std::string Cut(const std::string &t, int len)
            {
                if (len == 0)
                    return std::string();

                return len > 0 ? t.substr(0, static_cast<size_t>(len)) : t;
            }

            Text New(const std::string &t, size_t bytes)
            {
                Text r;

                if (!t.empty())
                {
                    r.s = t;
                    r.id = ++last_id;
                    r.bytes = bytes;
                }

                return r;
            }

            // A copy of a text: a new instance whose buffer is the least power of two above it.
            Text Copy(const std::string &t) { return New(t, static_cast<size_t>(P2(static_cast<int>(t.size()) + 1))); }

            // A joined text: a new instance in a buffer of exactly its length plus one.
            Text Joined(const std::string &t) { return New(t, t.size() + 1); }

            // A handed-over buffer is adopted when the text taken ends at a NUL; otherwise the
            // text is copied (and the buffer freed).
            Text HandedText(const char *buf, size_t size, int len)
            {
                const std::string t = Cut(std::string(buf), len);
                return buf[t.size()] == 0 ? New(t, size) : Copy(t);
            }

            // Replaces a string; the new one is built before the old one goes.
            void Put(int i, Str *made, const Text &t)
            {
                slot[i].reset(made);
                model[i] = t;
            }

            int Holders(int id) const
            {
                int c = 0;

                for (const Text &t : model)
                    c += t.id == id;

                return c;
            }

            void Check()
            {
                for (int i = 0; i < slots; i++)
                {
                    const Str &s = *slot[i];
                    const Text &t = model[i];

                    if (t.s.empty())
                    {
                        EXPECT(s.c_str() == nullptr);
                        EXPECT(s.Length() == 0);
                        EXPECT(s.Uses() == 0);
                        continue;
                    }

                    EXPECT(s.c_str() != nullptr);
                    EXPECT(s.Length() == static_cast<int>(t.s.size()));
                    EXPECT(memcmp(s.c_str(), t.s.data(), t.s.size() + 1) == 0);
                    EXPECT(BlockBytes(s.c_str()) == t.bytes);
                    EXPECT(s.Uses() == Holders(t.id));

                    for (int j = 0; j < i; j++)
                        if (!model[j].s.empty())
                            EXPECT((slot[j]->c_str() == s.c_str()) == (model[j].id == t.id));
                }
            }
        };
    }//namespace

    std::unique_ptr<Model> NewStringModel() { return std::unique_ptr<Model>(new Strings); }
}//namespace fuzz
