// Model-based fuzzing of the core types. The input bytes decode into a sequence of operations
// on two qel::List<int>, one qel::ObjectList<Rec> and a few qel::BaseString<char>; after each
// operation the real object is compared with a small reference model written from the rules
// of the type: a std::vector with a capacity for the lists, the ids each operation must delete
// (in order) for the owning list, and a std::string with an instance id and a buffer size for
// the strings. A mismatch prints one line and aborts.
//
// The model is the second opinion: it states each rule in the plainest way (erase, swap with
// the last, power-of-two capacities), not the way the headers implement it.
//
// Buffer sizes are read back from AddressSanitizer, so the target needs -fsanitize=address.
#include <qel/type/BaseString.h>
#include <qel/type/List.h>

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
    const char *g_op = "start";     // the operation under test, for the mismatch message

    [[noreturn]] void Mismatch(int line, const char *what)
    {
        fprintf(stderr, "core_model_fuzz: model mismatch after %s: %s (line %d)\n", g_op, what, line);
        abort();
    }

#define EXPECT(cond)                          \
    do                                        \
    {                                         \
        if (!(cond))                          \
            Mismatch(__LINE__, #cond);        \
    } while (0)

    // The fuzzer's bytes; past the end every read gives 0.
    class Input
    {
    public:

        Input(const uint8_t *data, size_t size) : p(data), left(size) {}

        bool More() const { return left > 0; }

        uint8_t Byte()
        {
            if (!left)
                return 0;

            --left;
            return *p++;
        }

        int Word() { return Byte() << 8 | Byte(); }

        // A value from lo to hi; hi - lo stays below 256.
        int In(int lo, int hi) { return lo + Byte() % (hi - lo + 1); }

        // A position of a list of `count` elements, with two bad ones on each side.
        int Index(int count) { return Word() % (count + 4) - 2; }

        int Int()
        {
            uint32_t v = 0;

            for (int i = 0; i < 4; i++)
                v = v << 8 | Byte();

            int n;
            memcpy(&n, &v, sizeof n);
            return n;
        }

    private:

        const uint8_t *p;
        size_t left;
    };

    // The least power of two that is at least n; 1 for n <= 1.
    int P2(int n)
    {
        int r = 1;

        while (r < n)
            r *= 2;

        return r;
    }

    size_t BlockBytes(const void *p) { return __sanitizer_get_allocated_size(p); }

    // Opens a list's capacity to the checks.
    template<typename L> struct Probe : L
    {
        int Cap() const { return this->max_count; }
    };

    // ---- The list model, shared by List<int> and the owning list ----

    template<typename E> struct ListModel
    {
        std::vector<E> v;       // the elements, in order
        int cap = 0;            // max_count
        bool block = false;     // whether the list has storage

        int Count() const { return static_cast<int>(v.size()); }
        bool Has(int i) const { return i >= 0 && i < Count(); }

        // Room for one more: a first block of one, else twice a full block.
        void RoomForOne()
        {
            if (!block)
                cap = 1;
            else if (Count() == cap)
                cap *= 2;

            block = true;
        }

        // Room for n more in one step: exactly power_to_2(count + n), which can shrink it.
        void RoomFor(int n)
        {
            cap = P2(Count() + n);
            block = true;
        }

        // Malloc: raises the capacity to power_to_2(n) when the room is short, never lowers it.
        // A list without storage has no room, whatever its capacity says.
        void Reserve(int n)
        {
            if ((block ? cap : 0) < n)
            {
                cap = P2(n);
                block = true;
            }
        }

        // List's SetCount; the new positions are the caller's to write.
        void SetCount(int n)
        {
            if (n == Count())
                return;

            if (n <= 0)
            {
                v.clear();
                return;
            }

            Reserve(n);
            v.resize(static_cast<size_t>(n));
        }

        void Release()
        {
            v.clear();
            cap = 0;
            block = false;
        }

        int FindLast(const E &x) const
        {
            for (int i = Count() - 1; i >= 0; i--)
                if (v[i] == x)
                    return i;

            return -1;
        }

        // Removes position i; the last element fills the gap.
        E TakeFilling(int i)
        {
            const E x = v[i];
            v[i] = v.back();
            v.pop_back();
            return x;
        }

        // Removes position i; the order stays.
        E TakeKeeping(int i)
        {
            const E x = v[i];
            v.erase(v.begin() + i);
            return x;
        }

        // Removes the positions start to start + number - 1 that lie in the list.
        std::vector<E> TakeRange(int start, int number)
        {
            const long long lo = std::max(start, 0);
            const long long hi = std::min(static_cast<long long>(start) + number, static_cast<long long>(Count()));

            if (lo >= hi)
                return {};

            std::vector<E> out(v.begin() + lo, v.begin() + hi);
            v.erase(v.begin() + lo, v.begin() + hi);
            return out;
        }

        void Exchange(int a, int b)
        {
            if (Has(a) && Has(b))
                std::swap(v[a], v[b]);
        }

        void Move(int i, int to)
        {
            if (i == to || !Has(i))
                return;

            to = std::min(std::max(to, 0), Count() - 1);
            const E x = TakeKeeping(i);
            v.insert(v.begin() + to, x);
        }

        // At the end, or before position i, growing as one append does.
        void Insert(int i, const E &x)
        {
            i = std::max(i, 0);
            RoomForOne();

            if (i >= Count())
                v.push_back(x);
            else
                v.insert(v.begin() + i, x);
        }
    };

    template<typename L, typename E> void CheckList(const Probe<L> &l, const ListModel<E> &m)
    {
        EXPECT(l.GetCount() == m.Count());
        EXPECT(l.Cap() == m.cap);
        EXPECT((l.GetData() != nullptr) == m.block);

        if (l.GetData())
        {
            EXPECT(BlockBytes(l.GetData()) == static_cast<size_t>(m.cap) * sizeof(E));
            EXPECT(std::equal(m.v.begin(), m.v.end(), l.GetData()));
        }
    }

    // Add(x, k) on a list and its model: k copies of x, refused for k < 1. True when taken.
    template<typename L, typename E> bool AddCopies(L &l, ListModel<E> &m, const E &x, int k)
    {
        const int r = l.Add(x, k);

        if (k <= 0)
        {
            EXPECT(r == -1);
            return false;
        }

        EXPECT(r == m.Count());
        m.RoomFor(k);
        m.v.insert(m.v.end(), static_cast<size_t>(k), x);
        return true;
    }

    // Add(array, k) on a list and its model: the first k values, refused for k < 0.
    template<typename L, typename E> void AddArray(L &l, ListModel<E> &m, const std::vector<E> &vals, int k)
    {
        const int r = l.Add(vals.data(), k);

        if (k < 0)
        {
            EXPECT(r == -1);
            return;
        }

        EXPECT(r == m.Count());
        m.RoomFor(k);
        m.v.insert(m.v.end(), vals.begin(), vals.begin() + k);
    }

    // ---- (a) List<int> ----

    class IntLists
    {
    public:

        void Op(Input &in)
        {
            const int w = in.Byte() & 1;
            Probe<qel::List<int>> &l = list[w];
            ListModel<int> &m = model[w];
            const int n = m.Count();

            switch (in.Byte() % 26)
            {
            case 0:
            {
                g_op = "List::Add()";
                const int x = Value(in, m);
                int *slot = l.Add();
                m.RoomForOne();
                EXPECT(slot == l.GetData() + n);
                *slot = x;
                m.v.push_back(x);
                break;
            }
            case 1:
            {
                g_op = "List::Add(value)";
                const int x = Value(in, m);
                EXPECT(l.Add(x) == n);
                m.RoomForOne();
                m.v.push_back(x);
                break;
            }
            case 2:
            {
                g_op = "List::Add(value, n)";
                const int x = Value(in, m);
                AddCopies(l, m, x, in.In(-2, 9));
                break;
            }
            case 3:
            {
                g_op = "List::Add(array, n)";
                const int k = in.In(-2, 9);
                std::vector<int> vals(static_cast<size_t>(std::max(k, 1)));

                for (int &x : vals)
                    x = Value(in, m);

                AddArray(l, m, vals, k);
                break;
            }
            case 4:
            {
                g_op = "List::Add(own run, n)";

                if (n == 0)
                    break;

                const int start = in.Word() % n;
                const int k = 1 + in.Word() % (n - start);
                const std::vector<int> run(m.v.begin() + start, m.v.begin() + start + k);
                EXPECT(l.Add(l.GetData() + start, k) == n);
                m.RoomFor(k);
                m.v.insert(m.v.end(), run.begin(), run.end());
                break;
            }
            case 5:
            {
                g_op = "List::Add(own element[, n])";

                if (n == 0)
                    break;

                const int i = in.Word() % n;
                const int x = m.v[i];

                if (in.Byte() & 1)
                {
                    EXPECT(l.Add(l.GetData()[i]) == n);
                    m.RoomForOne();
                    m.v.push_back(x);
                }
                else
                {
                    const int k = in.In(1, 9);
                    EXPECT(l.Add(l.GetData()[i], k) == n);
                    m.RoomFor(k);
                    m.v.insert(m.v.end(), static_cast<size_t>(k), x);
                }
                break;
            }
            case 6:
            {
                g_op = "List::operator+= / operator<<";
                const int x = Value(in, m);

                if (in.Byte() & 1)
                    l += x;
                else
                    l << x;

                m.RoomForOne();
                m.v.push_back(x);
                break;
            }
            case 7:
            {
                g_op = "List::Malloc";
                const int k = in.In(-2, 70);
                l.Malloc(k);
                m.Reserve(k);
                break;
            }
            case 8:
            {
                g_op = "List::SetCount";
                const int k = in.In(-2, 40);
                l.SetCount(k);
                m.SetCount(k);

                // The caller writes the positions that SetCount added.
                for (int i = n; i < k; i++)
                {
                    const int x = Value(in, m);
                    l[i] = x;
                    m.v[i] = x;
                }
                break;
            }
            case 9:
                g_op = "List::Clear";
                l.Clear();
                m.Release();
                break;
            case 10:
                g_op = "List::ClearData";
                l.ClearData();
                m.v.clear();
                break;
            case 11:
            {
                g_op = "List::Find";
                const int x = Value(in, m);
                EXPECT(l.Find(x) == m.FindLast(x));
                break;
            }
            case 12:
            {
                g_op = "List::Delete(index)";
                const int i = in.Index(n);
                EXPECT(l.Delete(i) == m.Has(i));

                if (m.Has(i))
                    m.TakeFilling(i);
                break;
            }
            case 13:
            {
                g_op = "List::Delete(start, number)";
                const int start = in.Word() % (n + 8) - 5;
                const int k = (in.Byte() & 7) == 0 ? INT32_MAX : in.In(-2, 12);
                EXPECT(l.Delete(start, k) == !m.TakeRange(start, k).empty());
                break;
            }
            case 14:
            {
                g_op = "List::DeleteMove";
                const int i = in.Index(n);
                EXPECT(l.DeleteMove(i) == m.Has(i));

                if (m.Has(i))
                    m.TakeKeeping(i);
                break;
            }
            case 15:
            case 16:
            {
                const bool op = in.Byte() & 1;
                g_op = op ? "List::operator-=" : "List::DeleteByData(value)";
                const int x = Value(in, m);
                const int i = m.FindLast(x);

                if (op)
                    l -= x;
                else
                    EXPECT(l.DeleteByData(x) == (i >= 0));

                if (i >= 0)
                    m.TakeFilling(i);
                break;
            }
            case 17:
            {
                g_op = "List::DeleteByData(array, n)";
                const int k = in.In(-2, 5);
                std::vector<int> vals(static_cast<size_t>(std::max(k, 1)));

                for (int &x : vals)
                    x = Value(in, m);

                // A null array or a count below 1 is refused.
                const bool null = (in.Byte() & 7) == 0;
                l.DeleteByData(null ? nullptr : vals.data(), k);

                for (int j = 0; !null && j < k; j++)
                {
                    const int i = m.FindLast(vals[j]);

                    if (i >= 0)
                        m.TakeFilling(i);
                }
                break;
            }
            case 18:
            {
                g_op = "List::Exchange";
                const int a = in.Index(n);
                const int b = in.Index(n);
                l.Exchange(a, b);
                m.Exchange(a, b);
                break;
            }
            case 19:
            {
                g_op = "List::Insert";
                const int i = in.Word() % (n + 6) - 3;
                const int x = Value(in, m);
                l.Insert(i, x);
                m.Insert(i, x);
                break;
            }
            case 20:
            {
                g_op = "List::Insert(own element)";

                if (n == 0)
                    break;

                const int i = in.Word() % (n + 6) - 3;
                const int j = in.Word() % n;
                const int x = m.v[j];
                l.Insert(i, l.GetData()[j]);
                m.Insert(i, x);
                break;
            }
            case 21:
            {
                g_op = "List::Move";
                const int i = in.Index(n);
                const int to = in.Word() % (n + 8) - 4;
                l.Move(i, to);
                m.Move(i, to);
                break;
            }
            case 22:
            {
                const bool self = (in.Byte() & 3) == 0;
                g_op = self ? "List::operator=(itself)" : "List::operator=(list)";
                qel::List<int> &target = l;
                target = self ? l : list[1 - w];

                if (self)
                    break;

                const ListModel<int> &src = model[1 - w];

                if (src.Count() == 0)
                {
                    m.v.clear();
                    break;
                }

                m.SetCount(src.Count());
                m.v = src.v;
                break;
            }
            case 23:
            {
                g_op = "List::operator=(initializer list)";
                const int a = Value(in, m), b = Value(in, m), c = Value(in, m), d = Value(in, m), e = Value(in, m);
                std::vector<int> vals;

                qel::List<int> &target = l;

                switch (in.Byte() % 5)
                {
                case 0: target = {}; break;
                case 1: target = {a}; vals = {a}; break;
                case 2: target = {a, b}; vals = {a, b}; break;
                case 3: target = {a, b, c}; vals = {a, b, c}; break;
                default: target = {a, b, c, d, e}; vals = {a, b, c, d, e}; break;
                }

                m.v.clear();
                m.SetCount(static_cast<int>(vals.size()));
                m.v = vals;
                break;
            }
            case 24:
            {
                g_op = "List::Begin / End";
                int first = -1, last = -1;
                EXPECT(l.Begin(first) == (n > 0));
                EXPECT(l.End(last) == (n > 0));
                EXPECT(first == (n > 0 ? m.v.front() : -1));
                EXPECT(last == (n > 0 ? m.v.back() : -1));
                break;
            }
            default:
            {
                // Only positions in range: a bad one logs, by design.
                g_op = "List::operator[]";

                if (n == 0)
                    break;

                const int i = in.Word() % n;
                const int x = Value(in, m);
                EXPECT(&l[i] == l.GetData() + i);
                EXPECT(l[i] == m.v[i]);
                l[i] = x;
                m.v[i] = x;
                break;
            }
            }

            CheckList(l, m);
        }

    private:

        Probe<qel::List<int>> list[2];
        ListModel<int> model[2];

        // A small value, often one the list already holds, so that searches find something.
        static int Value(Input &in, const ListModel<int> &m)
        {
            const int b = in.Byte();

            if ((b & 1) && m.Count() > 0)
                return m.v[(b >> 1) % m.Count()];

            return b >> 4;
        }
    };

    // ---- (b) ObjectList<Rec> ----

    std::vector<int> g_deleted;     // ids of the objects destroyed during the current operation
    std::vector<int> g_times;       // times each id was destroyed in this run

    struct Rec
    {
        int id;

        explicit Rec(int i) : id(i) {}

        ~Rec()
        {
            if (id < 0)
                return;     // the harness's stand-in for an object that is in no list

            g_deleted.push_back(id);
            g_times[static_cast<size_t>(id)]++;
        }
    };

    class Owning
    {
    public:

        Owning() : list(new Probe<qel::ObjectList<Rec>>) {}

        void Op(Input &in)
        {
            Probe<qel::ObjectList<Rec>> &l = *list;
            qel::List<Rec *> &base = l;       // reaches the private SetCount and operator=
            const int n = m.Count();
            expect.clear();
            g_deleted.clear();

            switch (in.Byte() % 23)
            {
            case 0:
            {
                g_op = "ObjectList::Add(p) / += / <<";
                Rec *p = Take(in);

                switch (in.Byte() % 3)
                {
                case 0: EXPECT(l.Add(p) == n); break;
                case 1: l += p; break;
                default: l << p; break;
                }

                m.RoomForOne();
                m.v.push_back(p);
                break;
            }
            case 1:
            {
                g_op = "ObjectList::Add()";
                Rec *p = Take(in);
                Rec **slot = l.Add();
                m.RoomForOne();
                EXPECT(slot == l.GetData() + n);
                *slot = p;
                m.v.push_back(p);
                break;
            }
            case 2:
            {
                // One pointer n times: only null, or an object once.
                g_op = "ObjectList::Add(p, n)";
                Rec *p = Take(in);
                const int k = p ? in.In(-1, 1) : in.In(-1, 6);

                if (!AddCopies(l, m, p, k))
                    GiveBack(p);
                break;
            }
            case 3:
            {
                g_op = "ObjectList::Add(array, n)";
                const int k = in.In(-1, 5);
                std::vector<Rec *> ps(static_cast<size_t>(std::max(k, 1)), nullptr);

                for (int j = 0; j < k; j++)
                    ps[j] = Take(in);

                AddArray(l, m, ps, k);
                break;
            }
            case 4:
            {
                g_op = "ObjectList::Insert";
                const int i = in.Word() % (n + 6) - 3;
                Rec *p = Take(in);
                l.Insert(i, p);
                m.Insert(i, p);
                break;
            }
            case 5:
            {
                g_op = "ObjectList::Malloc";
                const int k = in.In(-2, 40);
                l.Malloc(k);
                m.Reserve(k);
                break;
            }
            case 6:
            {
                // Grows the storage to power_to_2(k) without counting, or deletes the surplus,
                // the last entry first; without storage it only sets the capacity.
                g_op = "ObjectList::SetCount";
                const int k = in.In(-2, 24);

                if (k != n && k <= 0)
                    DeleteFrom(0);
                else if (k != n)
                {
                    if (k < n)
                        DeleteFrom(k);

                    m.cap = P2(k);
                }

                base.SetCount(k);
                break;
            }
            case 7:
            {
                const int form = in.Byte() % 3;
                g_op = form == 0 ? "ObjectList::Clear" : form == 1 ? "ObjectList::ClearData" : "ObjectList::DeleteAll";
                DeleteFrom(0);

                if (form == 0)
                {
                    l.Clear();
                    m.Release();
                }
                else if (form == 1)
                    l.ClearData();
                else
                    l.DeleteAll();
                break;
            }
            case 8:
            case 9:
            {
                const bool keep = in.Byte() & 1;
                g_op = keep ? "ObjectList::DeleteMove" : "ObjectList::Delete(index)";
                const int i = in.Index(n);
                const bool ok = m.Has(i);

                if (ok)
                    Deletes(keep ? m.TakeKeeping(i) : m.TakeFilling(i));

                EXPECT((keep ? l.DeleteMove(i) : l.Delete(i)) == ok);
                break;
            }
            case 10:
            {
                const bool op = in.Byte() & 1;
                g_op = op ? "ObjectList::operator-=" : "ObjectList::DeleteByData(p)";
                Rec *p = Pick(in);
                const int i = m.FindLast(p);

                if (i >= 0)
                    Deletes(m.TakeKeeping(i));

                if (op)
                    l -= p;
                else
                    EXPECT(l.DeleteByData(p) == (i >= 0));
                break;
            }
            case 11:
            {
                g_op = "ObjectList::DeleteByData(array, n)";
                const int k = in.In(-1, 4);
                std::vector<Rec *> ps(static_cast<size_t>(std::max(k, 1)), nullptr);

                for (Rec *&p : ps)
                    p = Pick(in);

                for (int j = 0; j < k; j++)
                {
                    const int i = m.FindLast(ps[j]);

                    if (i >= 0)
                        Deletes(m.TakeFilling(i));
                }

                l.DeleteByData(ps.data(), k);
                break;
            }
            case 12:
            {
                const bool keep = in.Byte() & 1;
                g_op = keep ? "ObjectList::UnlinkMove" : "ObjectList::Unlink(index)";
                const int i = in.Index(n);
                EXPECT((keep ? l.UnlinkMove(i) : l.Unlink(i)) == m.Has(i));

                if (m.Has(i))
                    GiveBack(keep ? m.TakeKeeping(i) : m.TakeFilling(i));
                break;
            }
            case 13:
            {
                // The range forms only unlink, Delete(start, number) included.
                const bool del = in.Byte() & 1;
                g_op = del ? "ObjectList::Delete(start, number)" : "ObjectList::Unlink(start, number)";
                const int start = in.Word() % (n + 8) - 5;
                const int k = (in.Byte() & 7) == 0 ? INT32_MAX : in.In(-2, 12);
                const std::vector<Rec *> gone = m.TakeRange(start, k);
                EXPECT((del ? l.Delete(start, k) : l.Unlink(start, k)) == !gone.empty());

                for (Rec *p : gone)
                    GiveBack(p);
                break;
            }
            case 14:
            {
                g_op = "ObjectList::UnlinkByData(p)";
                Rec *p = Pick(in);
                const int i = m.FindLast(p);
                EXPECT(l.UnlinkByData(p) == (i >= 0));

                if (i >= 0)
                    GiveBack(m.TakeFilling(i));
                break;
            }
            case 15:
            {
                g_op = "ObjectList::UnlinkByData(array, n)";
                const int k = in.In(-1, 4);
                std::vector<Rec *> ps(static_cast<size_t>(std::max(k, 1)), nullptr);

                for (Rec *&p : ps)
                    p = Pick(in);

                l.UnlinkByData(ps.data(), k);

                for (int j = 0; j < k; j++)
                {
                    const int i = m.FindLast(ps[j]);

                    if (i >= 0)
                        GiveBack(m.TakeFilling(i));
                }
                break;
            }
            case 16:
                g_op = "ObjectList::UnlinkAll";
                l.UnlinkAll();

                for (Rec *p : m.v)
                    GiveBack(p);

                m.v.clear();
                break;
            case 17:
            {
                const bool ex = in.Byte() & 1;
                g_op = ex ? "ObjectList::Exchange" : "ObjectList::Move";
                const int a = in.Index(n);
                const int b = in.Word() % (n + 8) - 4;

                if (ex)
                {
                    l.Exchange(a, b);
                    m.Exchange(a, b);
                }
                else
                {
                    l.Move(a, b);
                    m.Move(a, b);
                }
                break;
            }
            case 18:
            {
                g_op = "ObjectList::Find / Begin / End";
                Rec *p = Pick(in);
                Rec *first = &stranger, *last = &stranger;
                EXPECT(l.Find(p) == m.FindLast(p));
                EXPECT(l.Begin(first) == (n > 0));
                EXPECT(l.End(last) == (n > 0));
                EXPECT(first == (n > 0 ? m.v.front() : &stranger));
                EXPECT(last == (n > 0 ? m.v.back() : &stranger));
                break;
            }
            case 19:
            {
                // Out of range gives the one null item, silently; writing in range replaces
                // the entry without deleting what it held.
                g_op = "ObjectList::operator[]";
                const int i = in.Index(n);

                if (!m.Has(i))
                {
                    EXPECT(l[i] == nullptr);
                    EXPECT(&l[i] == &l[-1]);
                    EXPECT(&l[i] == &l[n]);
                    break;
                }

                EXPECT(&l[i] == l.GetData() + i);
                EXPECT(l[i] == m.v[i]);
                GiveBack(m.v[i]);
                m.v[i] = Take(in);
                l[i] = m.v[i];
                break;
            }
            case 20:
            {
                // Through a List<Rec*>: deletes what the target holds and takes none of the
                // source's pointers.
                const bool self = (in.Byte() & 3) == 0;
                g_op = self ? "ObjectList::operator=(itself)" : "ObjectList::operator=(list)";

                qel::List<Rec *> src;

                for (Rec *p : m.v)
                    src.Add(p);

                src.Add(Pick(in));

                if (!self)
                    DeleteFrom(0);

                base = self ? base : src;
                break;
            }
            case 21:
            {
                // Deletes what the list holds, then sets the capacity for the values as
                // SetCount does, and counts none of them.
                g_op = "ObjectList::operator=(initializer list)";
                Rec *a = Pick(in), *b = Pick(in), *c = Pick(in);
                const int k = in.Byte() % 4;
                DeleteFrom(0);

                if (k > 0)
                    m.cap = P2(k);

                switch (k)
                {
                case 0: base = {}; break;
                case 1: base = {a}; break;
                case 2: base = {a, b}; break;
                default: base = {a, b, c}; break;
                }
                break;
            }
            default:
            {
                g_op = "ObjectList::Add(own entry)";

                // Appending an entry of the list itself would give one object two entries:
                // only a null entry may be appended that way.
                const int i = n > 0 ? m.FindLast(nullptr) : -1;

                if (i < 0)
                    break;

                EXPECT(l.Add(l.GetData()[i]) == n);
                m.RoomForOne();
                m.v.push_back(nullptr);
                break;
            }
            }

            EXPECT(g_deleted == expect);
            CheckList(l, m);
        }

        // The harness deletes what it holds; destroying the list deletes its entries, the
        // last first. Then every object made must have been deleted exactly once.
        void Finish()
        {
            g_op = "ObjectList destruction";

            for (Rec *p : loose)
                delete p;

            loose.clear();
            expect.clear();
            g_deleted.clear();
            DeleteFrom(0);
            list.reset();
            EXPECT(g_deleted == expect);

            for (int t : g_times)
                EXPECT(t == 1);
        }

    private:

        std::unique_ptr<Probe<qel::ObjectList<Rec>>> list;
        ListModel<Rec *> m;
        std::vector<Rec *> loose;   // objects the harness owns: made, or unlinked from the list
        std::vector<int> expect;    // ids that the current operation must delete, in order
        Rec stranger{-1};           // never in the list

        // An object to hand to the list: null, a new one, or one the harness holds.
        Rec *Take(Input &in)
        {
            const int b = in.Byte();

            if (b % 3 == 0)
                return nullptr;

            if (b % 3 == 2 && !loose.empty())
            {
                const size_t i = static_cast<size_t>(b) % loose.size();
                Rec *p = loose[i];
                loose.erase(loose.begin() + static_cast<long>(i));
                return p;
            }

            g_times.push_back(0);
            return new Rec(static_cast<int>(g_times.size()) - 1);
        }

        void GiveBack(Rec *p)
        {
            if (p)
                loose.push_back(p);
        }

        // A pointer to search for: an entry, null, or one that is not in the list.
        Rec *Pick(Input &in)
        {
            const int b = in.Byte();

            if (b % 4 == 0 || (b % 4 == 1 && m.Count() == 0))
                return nullptr;

            if (b % 4 == 1)
                return m.v[static_cast<size_t>(b >> 2) % m.v.size()];

            if (b % 4 == 2 && !loose.empty())
                return loose[static_cast<size_t>(b >> 2) % loose.size()];

            return &stranger;
        }

        // The model of deleting the entries from `from` to the end, the last one first.
        void DeleteFrom(int from)
        {
            while (m.Count() > from)
            {
                Deletes(m.v.back());
                m.v.pop_back();
            }
        }

        void Deletes(Rec *p)
        {
            if (p)
                expect.push_back(p->id);
        }
    };

    // ---- (c) BaseString<char> ----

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

    class Strings
    {
    public:

        Strings()
        {
            for (auto &s : slot)
                s.reset(new Str);
        }

        void Op(Input &in)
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    g_times.clear();
    g_deleted.clear();

    {
        IntLists ints;
        Owning own;
        Strings strs;

        while (in.More())
        {
            switch (in.Byte() % 3)
            {
            case 0: ints.Op(in); break;
            case 1: own.Op(in); break;
            default: strs.Op(in); break;
            }
        }

        own.Finish();
    }

    g_op = "start";
    return 0;
}
