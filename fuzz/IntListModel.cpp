// The model of qel::List<int>: two lists, each beside a std::vector with a capacity, under
// every list operation.
#include "Model.h"

#include "Check.h"
#include "ListModel.h"

#include <qel/type/List.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fuzz
{
    namespace
    {
        // Drives two List<int> objects beside their ListModel records; each Op applies one
        // operation to a list and to its model, then compares the two with CheckList.
        class IntLists : public Model
        {
        public:

            // Reads its choices from the input in a fixed order: the list, the operation, then
            // that operation's own bytes. n is the count before the operation, against which
            // returned positions are checked.
            void Op(Input &in) override
            {
                // The first byte's low bit picks pair 0 or 1; the other pair is used only as the
                // source of an assignment in case 22.
                const int w = in.Byte() & 1;
                Probe<qel::List<int>> &l = list[w];
                ListModel<int> &m = model[w];
                const int n = m.Count();

                // byte % 26 gives 0 to 25: cases 0 to 24 each name an operation, and 25 falls to
                // default.
                switch (in.Byte() % 26)
                {
                case 0:
                {
                    g_op = "List::Add()";
                    // Read before the add, so a held value is picked from the n elements that are
                    // there now.
                    const int x = Value(in, m);
                    int *slot = l.Add();
                    m.RoomForOne();
                    // The new slot must come right after the n old elements; GetData is read after
                    // the add, since the data may have moved.
                    EXPECT(slot == l.GetData() + n);
                    *slot = x;
                    m.v.push_back(x);
                    break;
                }
                case 1:
                {
                    g_op = "List::Add(value)";
                    const int x = Value(in, m);
                    // Add(value) must return the new element's index, which is the old count n.
                    EXPECT(l.Add(x) == n);
                    m.RoomForOne();
                    m.v.push_back(x);
                    break;
                }
                case 2:
                {
                    g_op = "List::Add(value, n)";
                    const int x = Value(in, m);
                    // k runs from -2 to 9, so counts of zero and below are tried too.
                    AddCopies(l, m, x, in.In(-2, 9));
                    break;
                }
                case 3:
                {
                    g_op = "List::Add(array, n)";
                    const int k = in.In(-2, 9);
                    // vals holds at least one element so that its data is real even when k is 0 or
                    // negative. For example, k = -2 gives one element, and -2 is still what
                    // AddArray passes.
                    std::vector<int> vals(static_cast<size_t>(std::max(k, 1)));

                    for (int &x : vals)
                        x = Value(in, m);

                    AddArray(l, m, vals, k);
                    break;
                }
                case 4:
                {
                    g_op = "List::Add(own run, n)";

                    // An empty list has no run to copy from.
                    if (n == 0)
                        break;

                    const int start = in.Word() % n;
                    // start is 0 to n-1 and k is 1 to n-start, so the run lies inside the list.
                    // For example, n = 5 and start = 3 give k of 1 or 2.
                    const int k = 1 + in.Word() % (n - start);
                    // Copied out first, since inserting a vector's own range into itself is not
                    // allowed.
                    const std::vector<int> run(m.v.begin() + start, m.v.begin() + start + k);
                    // The source points into the list's own data; the copy taken beforehand gives
                    // the values expected at the end.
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
                    // The expected value comes from the model, before either side changes.
                    const int x = m.v[i];

                    if (in.Byte() & 1)
                    {
                        // The value is a reference to the list's own element; the model expects it
                        // appended unchanged at index n.
                        EXPECT(l.Add(l.GetData()[i]) == n);
                        m.RoomForOne();
                        m.v.push_back(x);
                    }
                    else
                    {
                        // One to nine copies of the same element, appended in the model at its
                        // end.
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

                    // Either operator, picked by a byte, must append x as Add(value) does.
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
                    // The range -2 to 70 includes negative and zero requests.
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
                    // Clear is mirrored by the model's Release, while ClearData below only empties
                    // the model's elements.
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
                    // Find must agree with the model's FindLast. Value often repeats held values,
                    // so duplicates test which match is given.
                    EXPECT(l.Find(x) == m.FindLast(x));
                    break;
                }
                case 12:
                {
                    g_op = "List::Delete(index)";
                    // Index gives -2 to n+1; for n = 3, Word % 7 - 2 gives -2 to 4. Delete must
                    // return true only for a position the model has.
                    const int i = in.Index(n);
                    EXPECT(l.Delete(i) == m.Has(i));

                    if (m.Has(i))
                        m.TakeFilling(i);
                    break;
                }
                case 13:
                {
                    g_op = "List::Delete(start, number)";
                    // start runs from -5 to n+2; for n = 0 that is -5 to 2, so ranges may begin
                    // before the list or past its end.
                    const int start = in.Word() % (n + 8) - 5;
                    // In one byte of eight the count is INT32_MAX, so start + count overflows int
                    // for any positive start; otherwise the count is -2 to 12.
                    const int k = (in.Byte() & 7) == 0 ? INT32_MAX : in.In(-2, 12);
                    // True is expected exactly when the range the model takes is non-empty.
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
                    // Cases 15 and 16 both come here, so this pair is chosen twice as often as any
                    // other case.
                    const bool op = in.Byte() & 1;
                    g_op = op ? "List::operator-=" : "List::DeleteByData(value)";
                    const int x = Value(in, m);
                    // Searched before the list changes. operator-= gives no result to check, so
                    // only CheckList verifies it.
                    const int i = m.FindLast(x);

                    if (op)
                        l -= x;
                    else
                        EXPECT(l.DeleteByData(x) == (i >= 0));

                    // Either form removes the position FindLast found, the same way as
                    // Delete(index).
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

                    // Each listed value removes one last match, searched again after every
                    // removal, so a value listed twice removes two. A null array or k below 1
                    // leaves the model unchanged.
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
                    // Either position may be out of range; the list and the model must then agree
                    // on what happens.
                    l.Exchange(a, b);
                    m.Exchange(a, b);
                    break;
                }
                case 19:
                {
                    g_op = "List::Insert";
                    // i runs from -3 to n+2; for n = 2, Word % 8 - 3 gives -3 to 4.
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
                    // The value is a reference to the list's own element j; x was copied from the
                    // model first.
                    l.Insert(i, l.GetData()[j]);
                    m.Insert(i, x);
                    break;
                }
                case 21:
                {
                    g_op = "List::Move";
                    const int i = in.Index(n);
                    // to runs from -4 to n+3, a wider range than i.
                    const int to = in.Word() % (n + 8) - 4;
                    l.Move(i, to);
                    m.Move(i, to);
                    break;
                }
                case 22:
                {
                    // One byte in four assigns the list to itself, which must leave it unchanged,
                    // so the model is not touched.
                    const bool self = (in.Byte() & 3) == 0;
                    g_op = self ? "List::operator=(itself)" : "List::operator=(list)";
                    // Through a qel::List<int> reference, List's own operator= is the one used.
                    qel::List<int> &target = l;
                    target = self ? l : list[1 - w];

                    if (self)
                        break;

                    const ListModel<int> &src = model[1 - w];

                    // An empty source only clears the model's elements; SetCount is not called.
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
                    // All five values are read whatever size is picked, so later bytes keep the
                    // same meaning.
                    const int a = Value(in, m), b = Value(in, m), c = Value(in, m), d = Value(in, m), e = Value(in, m);
                    std::vector<int> vals;

                    qel::List<int> &target = l;

                    // byte % 5 gives sizes 0, 1, 2 or 3, and 4 goes to default with five elements.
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
                    // Every value stored comes from Value (0 to 15, or a held one), so -1 never
                    // appears in a list. A failed Begin or End must therefore leave -1 untouched.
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
                    // operator[] must return a reference into the data itself.
                    EXPECT(&l[i] == l.GetData() + i);
                    EXPECT(l[i] == m.v[i]);
                    l[i] = x;
                    m.v[i] = x;
                    break;
                }
                }

                // Operations that broke out early also end here, with the full comparison.
                CheckList(l, m);
            }

        private:

            // list[w] pairs with model[w].
            Probe<qel::List<int>> list[2];
            ListModel<int> model[2];

            // A small value, often one the list already holds, so that searches find something.
            static int Value(Input &in, const ListModel<int> &m)
            {
                const int b = in.Byte();

                // With odd b and a non-empty model, b >> 1 picks a held element; for example, b =
                // 7 with three elements gives index 3 % 3 = 0.
                if ((b & 1) && m.Count() > 0)
                    return m.v[(b >> 1) % m.Count()];

                // Otherwise the high four bits give 0 to 15.
                return b >> 4;
            }
        };
    }//namespace

    // The caller owns the returned model.
    std::unique_ptr<Model> NewIntListModel() { return std::unique_ptr<Model>(new IntLists); }
}//namespace fuzz
