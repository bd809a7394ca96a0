// The reference model of the array list, shared by the List<int> model and the owning-list
// model: the elements in a std::vector, the capacity each operation must leave, and the checks
// and operations that run on a real list and its model side by side.
#pragma once

#include "Check.h"

#include <algorithm>
#include <vector>

namespace fuzz
{
    // Opens a list's capacity to the checks.
    template<typename L> struct Probe : L
    {
        int Cap() const { return this->max_count; }
    };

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
}//namespace fuzz
