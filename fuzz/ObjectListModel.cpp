// The model of the owning list qel::ObjectList<Rec>: besides the elements, the ids of the objects
// each operation must delete, in order, and at the end that every object made was deleted once.
#include "Model.h"

#include "Check.h"
#include "ListModel.h"

#include <qel/type/List.h>
#include <qel/type/ObjectList.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fuzz
{
    namespace
    {
        // Filled by ~Rec as objects die. Op empties it before each operation and compares it whole
        // with expect afterwards, so both which objects were deleted and their order count.
        std::vector<int> g_deleted;     // ids of the objects destroyed during the current operation
        // Indexed by id. Take adds a 0 slot before making each object, so every id has a counter
        // before the object can die. Finish expects every counter to be 1: a missed delete leaves
        // 0, a double delete leaves 2.
        std::vector<int> g_times;       // times each id was destroyed in this run

        struct Rec
        {
            int id;

            explicit Rec(int i) : id(i) {}

            // Negative ids record nothing. The member stranger (id -1) dies with the harness
            // without touching either record or indexing g_times with -1.
            ~Rec()
            {
                if (id < 0)
                    return;     // the harness's stand-in for an object that is in no list

                g_deleted.push_back(id);
                g_times[static_cast<size_t>(id)]++;
            }
        };

        // Each Op first works out in the model which ids the operation must delete (into expect),
        // runs it on the real list, then checks g_deleted against expect and the list against the
        // model with CheckList.
        class Owning : public Model
        {
        public:

            // The records of deletions start empty for each input.
            Owning() : list(new Probe<qel::ObjectList<Rec>>)
            {
                // The records are globals that outlive each model, so ids and counts from an
                // earlier input would otherwise remain.
                g_times.clear();
                g_deleted.clear();
            }

            void Op(Input &in) override
            {
                Probe<qel::ObjectList<Rec>> &l = *list;
                qel::List<Rec *> &base = l;       // reaches the private SetCount and operator=
                // The count before the operation: the expected return of the Add forms and the
                // range the indices are drawn from.
                const int n = m.Count();
                expect.clear();
                g_deleted.clear();

                // Cases 0 to 21 and default, which takes the remainder 22.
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
                    // The slot is checked only after the model has grown. A reallocation inside
                    // Add must still leave the slot at position n of the new storage.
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
                    // An object gets a count of at most 1. Two entries for one object would delete
                    // it twice. Null may be repeated up to 6 times.
                    const int k = p ? in.In(-1, 1) : in.In(-1, 6);

                    // When k is 0 or -1 the list refuses, so the object stays with the harness.
                    // GiveBack ignores null.
                    if (!AddCopies(l, m, p, k))
                        GiveBack(p);
                    break;
                }
                case 3:
                {
                    g_op = "ObjectList::Add(array, n)";
                    const int k = in.In(-1, 5);
                    // At least one element, so data() points at storage even for k of 0 or -1.
                    // Only k objects are taken, so a refused call leaves nothing to give back.
                    std::vector<Rec *> ps(static_cast<size_t>(std::max(k, 1)), nullptr);

                    for (int j = 0; j < k; j++)
                        ps[j] = Take(in);

                    AddArray(l, m, ps, k);
                    break;
                }
                case 4:
                {
                    g_op = "ObjectList::Insert";
                    // Lets i fall before 0 and past the end to reach Insert's clamping. For
                    // example, with n = 2 and a Word of 0 to 7, i runs from -3 to 4.
                    const int i = in.Word() % (n + 6) - 3;
                    Rec *p = Take(in);
                    l.Insert(i, p);
                    m.Insert(i, p);
                    break;
                }
                case 5:
                {
                    g_op = "ObjectList::Malloc";
                    // Values from -2 exercise the no-room-needed path, since Reserve never lowers
                    // the capacity.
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

                    // Example: n = 5 and k = 2 expects the ids of entries 4 and then 3, via
                    // DeleteFrom(2). A k of 0 or below deletes every entry and leaves the model
                    // capacity as it was.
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
                    // All three forms delete every entry, the last first. Only Clear also drops
                    // the storage in the model. ClearData and DeleteAll keep capacity and block.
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
                    // When i is not a position, nothing is deleted and the call must return false.
                    // DeleteMove keeps the order, while Delete fills the gap with the last entry.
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
                    // Both forms remove the last matching entry, keeping the order. A null match
                    // is removed, but Deletes records nothing for it.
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

                    // Each value in turn removes its own last match, filling the gap, so a value
                    // repeated in ps removes one more entry per repetition. A k of 0 or below
                    // removes none.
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
                    // Unlinked objects go back to the harness rather than being deleted, so Op
                    // expects no deletions here.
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
                    // One draw in eight uses INT32_MAX, so start + number overflows an int.
                    // TakeRange adds them in long long and clamps to the list.
                    const int k = (in.Byte() & 7) == 0 ? INT32_MAX : in.In(-2, 12);
                    const std::vector<Rec *> gone = m.TakeRange(start, k);
                    // True only when at least one position lay inside the list.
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
                    // Unlinks the last match, with the last entry filling its place.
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

                    // The model runs after the call. Each value removes its last match in turn, as
                    // in case 11.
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

                    // Every entry returns to the harness, and the model capacity stays.
                    for (Rec *p : m.v)
                        GiveBack(p);

                    m.v.clear();
                    break;
                case 17:
                {
                    const bool ex = in.Byte() & 1;
                    g_op = ex ? "ObjectList::Exchange" : "ObjectList::Move";
                    const int a = in.Index(n);
                    // b reaches from -4 to past the end to exercise the clamping in Move and the
                    // range check in Exchange.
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
                    // Preset to stranger, so an empty list must leave both untouched when Begin
                    // and End return false.
                    Rec *first = &stranger, *last = &stranger;
                    // Find answers with the index of the last match, or -1.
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
                        // Both out-of-range reads must give the very same null item, not a fresh
                        // one.
                        EXPECT(&l[i] == &l[-1]);
                        EXPECT(&l[i] == &l[n]);
                        break;
                    }

                    EXPECT(&l[i] == l.GetData() + i);
                    EXPECT(l[i] == m.v[i]);
                    // Writing through [] deletes nothing, so the harness takes the old object back
                    // first. Take may then hand that same object straight back.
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

                    // A plain List holding every entry plus one picked pointer. The source is
                    // longer than the list and may repeat a pointer it holds.
                    qel::List<Rec *> src;

                    for (Rec *p : m.v)
                        src.Add(p);

                    src.Add(Pick(in));

                    // Self-assignment must delete nothing. Any other assignment expects every
                    // entry deleted, the last first.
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
                    // Up to three values. The model count stays 0 after DeleteFrom, and only the
                    // capacity follows k.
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

                    // The value is read from the list's own storage, which Add may reallocate
                    // while appending it. The expected index is still n.
                    EXPECT(l.Add(l.GetData()[i]) == n);
                    m.RoomForOne();
                    m.v.push_back(nullptr);
                    break;
                }
                }

                // A mismatch here names the operation through g_op.
                EXPECT(g_deleted == expect);
                CheckList(l, m);
            }

            // The harness deletes what it holds; destroying the list deletes its entries, the
            // last first. Then every object made must have been deleted exactly once.
            void Finish() override
            {
                g_op = "ObjectList destruction";

                // The loose objects die before g_deleted is cleared, so their deletions count in
                // g_times but not in the comparison below.
                for (Rec *p : loose)
                    delete p;

                loose.clear();
                expect.clear();
                g_deleted.clear();
                // Predicts the destructor's order: every entry, the last first.
                DeleteFrom(0);
                list.reset();
                EXPECT(g_deleted == expect);

                for (int t : g_times)
                    EXPECT(t == 1);
            }

        private:

            // Held by pointer so that Finish can end the list's life at a chosen point with reset.
            std::unique_ptr<Probe<qel::ObjectList<Rec>>> list;
            ListModel<Rec *> m;
            // Each object here is owned by the harness alone and appears in no list entry.
            std::vector<Rec *> loose;   // objects the harness owns: made, or unlinked from the list
            std::vector<int> expect;    // ids that the current operation must delete, in order
            Rec stranger{-1};           // never in the list

            // An object to hand to the list: null, a new one, or one the harness holds.
            Rec *Take(Input &in)
            {
                // One byte chooses the case. A remainder of 0 gives null, 2 takes an object out of
                // loose (its ownership passes to the caller), and otherwise, or when loose is
                // empty, a new object is made.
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
                // The id is the new counter's index in g_times. For example, the first object
                // after a reset gets id 0.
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

                // Unlike Take, Pick removes nothing from loose or the model. The upper bits of the
                // byte choose the element.
                if (b % 4 == 0 || (b % 4 == 1 && m.Count() == 0))
                    return nullptr;

                if (b % 4 == 1)
                    return m.v[static_cast<size_t>(b >> 2) % m.v.size()];

                if (b % 4 == 2 && !loose.empty())
                    return loose[static_cast<size_t>(b >> 2) % loose.size()];

                // Also reached for remainder 3, or 2 with loose empty.
                return &stranger;
            }

            // The model of deleting the entries from `from` to the end, the last one first.
            void DeleteFrom(int from)
            {
                // Pops from the back, so expect lists the ids in the order the list deletes them.
                while (m.Count() > from)
                {
                    Deletes(m.v.back());
                    m.v.pop_back();
                }
            }

            // Null entries delete nothing, so they add no id.
            void Deletes(Rec *p)
            {
                if (p)
                    expect.push_back(p->id);
            }
        };
    }//namespace

    // Each call gives a fresh model whose constructor resets the deletion records.
    std::unique_ptr<Model> NewObjectListModel() { return std::unique_ptr<Model>(new Owning); }
}//namespace fuzz
