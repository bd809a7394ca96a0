// The member bodies of the owning object list that do not stand in its class (see List.h,
// which states its ownership rules). Every object is deleted through DeleteObject by dispatch,
// the last entry first, and storage is never touched by a removal.
#pragma once

#include <qel/type/List.h>

namespace qel
{
    template<typename T> void CusObjectList<T>::DeleteAll()
    {
        if (count <= 0)
            return;

        for (int i = count - 1; i >= 0; i--)
            DeleteObject(items[i]);

        count = 0;
    }

    template<typename T> void CusObjectList<T>::Clear()
    {
        DeleteAll();
        List<ItemPointer>::Clear();
    }

    template<typename T> void CusObjectList<T>::ClearData()
    {
        DeleteAll();
        List<ItemPointer>::ClearData();
    }

    // Grows the storage without counting the new entries, or deletes the surplus, the last
    // entry first; where there is storage it ends at power_to_2(new_count) entries.
    template<typename T> void CusObjectList<T>::SetCount(int new_count)
    {
        if (new_count == count)
            return;

        if (new_count <= 0)
        {
            DeleteAll();
            return;
        }

        const int new_max = power_to_2(new_count);

        if (!items)
        {
            max_count = new_max;
            return;
        }

        if (new_count > count)
        {
            this->ResizeBlock(new_max);
            return;
        }

        while (count > new_count)
            DeleteObject(items[--count]);

        this->ResizeBlock(new_max);
    }

    template<typename T> bool CusObjectList<T>::Delete(int index)
    {
        if (index < 0 || index >= count)
            return false;

        DeleteObject(items[index]);
        return List<ItemPointer>::Delete(index);
    }

    template<typename T> bool CusObjectList<T>::DeleteMove(int index)
    {
        if (index < 0 || index >= count)
            return false;

        DeleteObject(items[index]);
        return List<ItemPointer>::DeleteMove(index);
    }

    // Deletes the last entry equal to `obj` and keeps the order of the others.
    template<typename T> bool CusObjectList<T>::DeleteByData(const ItemPointer &obj)
    {
        const int index = List<ItemPointer>::Find(obj);

        if (index == -1)
            return false;

        DeleteObject(items[index]);
        List<ItemPointer>::DeleteMove(index);
        return true;
    }

    template<typename T> void CusObjectList<T>::DeleteByData(const ItemPointer *obj, int n)
    {
        if (n <= 0 || !obj)
            return;

        for (int i = 0; i < n; i++)
        {
            const int index = List<ItemPointer>::Find(obj[i]);

            if (index != -1)
                Delete(index);
        }
    }

    template<typename T> void CusObjectList<T>::Insert(int index, const ItemPointer &obj)
    {
        List<ItemPointer>::Insert(index, obj);
    }
}//namespace qel
