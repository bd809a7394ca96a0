// The growable array of plain values, and the declarations of the owning object lists that
// build on it.
//
// Invariants of List<T>:
// - Elements are plain values: they are copied, shifted and compared as bytes (memcpy, memmove,
//   memcmp); no constructor, assignment or destructor of T ever runs. The list owns nothing
//   that its elements point to.
// - While the list has a block, it holds exactly `max_count` elements, `max_count` is a power
//   of two no larger than `max_capacity`, and 0 <= `count` <= `max_count`. Without a block
//   `count` is 0 and there is no room, whatever `max_count` says (an owning list's SetCount
//   can leave a capacity there).
// - The first block comes from qel_malloc, later sizes from qel_realloc, and only Clear()
//   releases it. A capacity past `max_capacity` or a failed allocation throws std::bad_alloc,
//   as new does, and the resize changes nothing: the old block is never lost, and nothing is
//   written through a missing one.
// - A value passed in is read before the block can move, so it may be one of the list's own
//   elements.
// - Bad positions are refused silently through the result; only operator[] logs.
#pragma once

#include <qel/LogInfo.h>
#include <qel/TypeFunc.h>
#include <qel/object/_Object.h>
#include <qel/platform/os/Linux.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <type_traits>

namespace qel
{
    template<typename T> class List : public _Object
    {
        static_assert(std::is_trivially_copyable<T>::value, "List elements are copied as bytes: T must be trivially copyable");

    protected:

        int count;
        int max_count;
        T *items;

    public:

        // The largest capacity: a power of two that an int holds.
        static constexpr int max_capacity = 1 << 30;

        List()
        {
            count = 0;
            max_count = 0;
            items = nullptr;
        }

        // An independent copy of the elements of `lt` in a block of its own.
        List(const List<T> &lt) : List()
        {
            if (lt.count > 0)
                List<T>::Add(lt.items, lt.count);
        }

        List(const std::initializer_list<T> &l) : List()
        {
            if (l.size() > 0)
                List<T>::Add(l.begin(), ToCount(l.size()));
        }

        virtual ~List() { List<T>::Clear(); }

        virtual void SetCount(int new_count);
        virtual void Malloc(int new_count);

        virtual T *Add();
        virtual int Add(const T &data);
        virtual int Add(const T &data, int n);
        virtual int Add(const T *data, int n);

        virtual void Clear()
        {
            count = 0;
            max_count = 0;

            if (items)
            {
                qel_free(items);
                items = nullptr;
            }
        }

        virtual void ClearData() { count = 0; }

        virtual int Find(const T &data) const;
        virtual bool Delete(int index);
        virtual bool Delete(int start, int number);
        virtual bool DeleteMove(int index);
        virtual bool DeleteByData(const T &dat);
        virtual void DeleteByData(const T *data, int n);
        virtual void Exchange(int a, int b);
        virtual void Insert(int index, const T &data);
        virtual void Move(int index, int newindex);
        virtual void operator=(const List<T> &lt);
        virtual void operator=(const std::initializer_list<T> &l);

        virtual void operator+=(const T &obj) { Add(obj); }
        virtual void operator<<(const T &obj) { Add(obj); }
        virtual void operator-=(const T &obj) { DeleteByData(obj); }

        virtual T &operator[](int index) const;

        virtual bool Begin(T &ti) const
        {
            if (count <= 0 || !items)
                return false;

            memcpy(&ti, items, sizeof(T));
            return true;
        }

        virtual bool End(T &ti) const
        {
            if (count <= 0 || !items)
                return false;

            memcpy(&ti, items + count - 1, sizeof(T));
            return true;
        }

        int GetCount() const { return count; }
        T *GetData() const { return items; }

    protected:

        // Gives the block room for exactly `new_max` elements. A capacity outside 1 to
        // `max_capacity` (power_to_2 gives 0 past the limit) or a failed allocation throws
        // std::bad_alloc and leaves `items` and `max_count` as they were.
        void ResizeBlock(int new_max)
        {
            if (new_max <= 0 || new_max > max_capacity)
                throw std::bad_alloc();

            const size_t bytes = static_cast<size_t>(static_cast<uint64>(new_max) * sizeof(T));
            void *block = items ? qel_realloc(items, bytes) : qel_malloc(bytes);

            if (!block)
                throw std::bad_alloc();

            items = static_cast<T *>(block);
            max_count = new_max;
        }

    private:

        // The capacity for one more element: a first block of one, the block there is while
        // it has room, or twice a full one.
        int CapacityForOne() const
        {
            if (!items)
                return 1;

            if (count < max_count)
                return max_count;

            if (max_count >= max_capacity)
                throw std::bad_alloc();

            return max_count * 2;
        }

        // The capacity for `n` (>= 0) more elements: power_to_2(count + n), which can be
        // smaller than the block there is.
        int CapacityFor(int n) const
        {
            if (n > max_capacity - count)
                throw std::bad_alloc();

            return power_to_2(count + n);
        }

        bool InBlock(const T *p) const
        {
            return items && !std::less<const T *>()(p, items) && std::less<const T *>()(p, items + max_count);
        }

        static int ToCount(size_t size)
        {
            if (size > static_cast<size_t>(max_capacity))
                throw std::bad_alloc();

            return static_cast<int>(size);
        }
    };//class List

    template<typename T> void List<T>::SetCount(int new_count)
    {
        if (new_count == count)
            return;

        if (new_count <= 0)
        {
            ClearData();
            return;
        }

        Malloc(new_count);
        count = new_count;
    }

    template<typename T> void List<T>::Malloc(int new_count)
    {
        // A list without a block has no room, whatever `max_count` says.
        if ((items ? max_count : 0) >= new_count)
            return;

        ResizeBlock(power_to_2(new_count));
    }

    template<typename T> T *List<T>::Add()
    {
        ResizeBlock(CapacityForOne());
        return items + count++;
    }

    template<typename T> int List<T>::Add(const T &data)
    {
        unsigned char value[sizeof(T)];

        memcpy(value, &data, sizeof(T));
        ResizeBlock(CapacityForOne());
        memcpy(items + count, value, sizeof(T));
        return count++;
    }

    template<typename T> int List<T>::Add(const T &data, int n)
    {
        if (n <= 0)
            return -1;

        const int new_max = CapacityFor(n);
        unsigned char value[sizeof(T)];

        memcpy(value, &data, sizeof(T));
        ResizeBlock(new_max);

        for (int i = 0; i < n; i++)
            memcpy(items + count + i, value, sizeof(T));

        const int first = count;
        count += n;
        return first;
    }

    template<typename T> int List<T>::Add(const T *data, int n)
    {
        if (n < 0)
            return -1;

        const int new_max = CapacityFor(n);

        // A run inside this list's own block could move or be cut off by the resize.
        std::unique_ptr<unsigned char[]> own_copy;
        const void *src = data;

        if (n > 0 && InBlock(data))
        {
            own_copy.reset(new unsigned char[static_cast<size_t>(n) * sizeof(T)]);
            memcpy(own_copy.get(), data, static_cast<size_t>(n) * sizeof(T));
            src = own_copy.get();
        }

        ResizeBlock(new_max);

        if (n > 0)
            memcpy(items + count, src, static_cast<size_t>(n) * sizeof(T));

        const int first = count;
        count += n;
        return first;
    }

    template<typename T> T &List<T>::operator[](int index) const
    {
        if (items && index >= 0 && index < count)
            return items[index];

        static T null_item{};

        const UTF8String msg = "List<>::operator(index=" + UTF8String(index) + ") error,DataCount=" + UTF8String(count);
        logger::Log(logger::llError, msg);
        return null_item;
    }

    template<typename T> int List<T>::Find(const T &data) const
    {
        for (int i = count - 1; i >= 0; i--)
            if (memcmp(items + i, &data, sizeof(T)) == 0)
                return i;

        return -1;
    }

    // Removes without keeping the order: the last element fills the gap.
    template<typename T> bool List<T>::Delete(int index)
    {
        if (index < 0 || index >= count)
            return false;

        --count;

        if (index < count)
            memcpy(items + index, items + count, sizeof(T));

        return true;
    }

    // Removes the positions from `start` to `start` + `number` - 1 that lie inside the list,
    // keeping the order; false when there are none.
    template<typename T> bool List<T>::Delete(int start, int number)
    {
        if (start >= count || number <= 0)
            return false;

        if (start < 0)
        {
            number += start;
            start = 0;
        }

        if (number > count - start)
            number = count - start;

        if (number <= 0)
            return false;

        count -= number;

        if (start < count)
            memmove(items + start, items + start + number, static_cast<size_t>(count - start) * sizeof(T));

        return true;
    }

    template<typename T> bool List<T>::DeleteMove(int index)
    {
        if (index < 0 || index >= count)
            return false;

        --count;

        if (index < count)
            memmove(items + index, items + index + 1, static_cast<size_t>(count - index) * sizeof(T));

        return true;
    }

    template<typename T> bool List<T>::DeleteByData(const T &dat)
    {
        const int index = Find(dat);

        if (index == -1)
            return false;

        Delete(index);
        return true;
    }

    template<typename T> void List<T>::DeleteByData(const T *data, int n)
    {
        if (n <= 0 || !data)
            return;

        for (int i = 0; i < n; i++)
        {
            const int index = Find(data[i]);

            if (index != -1)
                Delete(index);
        }
    }

    template<typename T> void List<T>::Exchange(int a, int b)
    {
        if (a < 0 || a >= count || b < 0 || b >= count || a == b)
            return;

        unsigned char saved[sizeof(T)];

        memcpy(saved, items + a, sizeof(T));
        memcpy(items + a, items + b, sizeof(T));
        memcpy(items + b, saved, sizeof(T));
    }

    template<typename T> void List<T>::Insert(int index, const T &data)
    {
        if (index < 0)
            index = 0;

        if (index >= count)
        {
            Add(data);
            return;
        }

        unsigned char value[sizeof(T)];

        memcpy(value, &data, sizeof(T));
        ResizeBlock(CapacityForOne());
        memmove(items + index + 1, items + index, static_cast<size_t>(count - index) * sizeof(T));
        memcpy(items + index, value, sizeof(T));
        ++count;
    }

    template<typename T> void List<T>::Move(int index, int newindex)
    {
        if (index == newindex || index < 0 || index >= count)
            return;

        if (newindex < 0)
            newindex = 0;
        else if (newindex >= count)
            newindex = count - 1;

        if (index == newindex)
            return;

        unsigned char saved[sizeof(T)];

        memcpy(saved, items + index, sizeof(T));

        if (index < newindex)
            memmove(items + index, items + index + 1, static_cast<size_t>(newindex - index) * sizeof(T));
        else
            memmove(items + newindex + 1, items + newindex, static_cast<size_t>(index - newindex) * sizeof(T));

        memcpy(items + newindex, saved, sizeof(T));
    }

    template<typename T> void List<T>::operator=(const List<T> &lt)
    {
        if (&lt == this)
            return;

        if (lt.count <= 0)
        {
            count = 0;
            return;
        }

        SetCount(lt.count);

        if (count > 0)
            memcpy(items, lt.items, static_cast<size_t>(count) * sizeof(T));
    }

    template<typename T> void List<T>::operator=(const std::initializer_list<T> &l)
    {
        const int n = ToCount(l.size());

        ClearData();
        SetCount(n);

        if (count > 0)
            memcpy(items, l.begin(), static_cast<size_t>(count) * sizeof(T));
    }

    // A List<T*> that owns the objects its first `count` entries point to; null entries are
    // allowed. An object stands at most once in at most one owning list, and only the list
    // deletes it while it is there.
    // - The Delete operations (all but the range form), Clear, ClearData, a shrinking SetCount
    //   and the destructor delete the objects they remove, the last entry first; the Unlink
    //   operations and the range Delete only remove entries, leaving the objects to the caller.
    // - The Add forms, operator+=, operator<< and Insert give the object to the list.
    // - Assigning from another list or an initializer list deletes the objects held and takes
    //   none of the source's pointers, so each object keeps exactly one owner; assigning a list
    //   to itself changes nothing. Copying is refused.
    // How one object is deleted is DeleteObject's, which a concrete derived class defines; such
    // a class empties the list in its own destructor.
    template<typename T> class CusObjectList : public List<T *>
    {
    public:

        using ItemPointer = T *;

    protected:

        using List<T *>::count;
        using List<T *>::max_count;
        using List<T *>::items;

    private:

        void SetCount(int new_count) override;

        // Reached only through a List<T*> reference: see the ownership rule above.
        void operator=(const List<ItemPointer> &lt) override
        {
            if (&lt != this)
                ClearData();
        }

    public:

        CusObjectList() {}
        CusObjectList(const CusObjectList &) = delete;
        CusObjectList &operator=(const CusObjectList &) = delete;

        ~CusObjectList() override { Clear(); }

        void Clear() override;
        void ClearData() override;

        using List<ItemPointer>::Delete;

        bool Delete(int index) override;
        bool DeleteMove(int index) override;
        bool DeleteByData(const ItemPointer &obj) override;
        void DeleteByData(const ItemPointer *obj, int n) override;
        void Insert(int index, const ItemPointer &obj) override;

        ItemPointer &operator[](int n) const override
        {
            static ItemPointer null_pointer = nullptr;

            if (n < 0 || n >= count)
                return null_pointer;

            return items[n];
        }

    private:

        virtual void DeleteObject(T *obj) = 0;

    public:

        virtual bool Unlink(int index) { return List<ItemPointer>::Delete(index); }
        virtual bool UnlinkMove(int index) { return List<ItemPointer>::DeleteMove(index); }
        virtual bool Unlink(int start, int number) { return List<ItemPointer>::Delete(start, number); }

        virtual bool UnlinkByData(const ItemPointer &ip)
        {
            const int index = List<ItemPointer>::Find(ip);

            if (index == -1)
                return false;

            List<ItemPointer>::Delete(index);
            return true;
        }

        virtual void UnlinkByData(const ItemPointer *ip, int n)
        {
            if (n <= 0 || !ip)
                return;

            for (int i = 0; i < n; i++)
                UnlinkByData(ip[i]);
        }

        virtual void UnlinkAll() { List<ItemPointer>::ClearData(); }

        virtual void DeleteAll();
    };//class CusObjectList

    // The concrete owning list: an object is destroyed with delete.
    template<typename T> class ObjectList : public CusObjectList<T>
    {
        void DeleteObject(T *obj) override
        {
            if (obj)
                delete obj;
        }

    public:

        ObjectList() = default;
        ObjectList(const ObjectList &) = delete;
        ObjectList &operator=(const ObjectList &) = delete;

        // Here DeleteObject is still ObjectList's: the objects go before the base is left.
        ~ObjectList() override { this->Clear(); }
    };//class ObjectList
}//namespace qel

#include <qel/type/ObjectList.h>
