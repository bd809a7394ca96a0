// An ordered list of strings that keeps a string object of its own for every entry.
//
// Invariants: every pointer in `Items` points to a T that this list created with new and that
// only `Items` deletes; the entries stand in the order they were added. Copying is refused,
// as each string has one owner.
#pragma once

#include <qel/type/BaseString.h>
#include <qel/type/List.h>

#include <memory>

namespace qel
{
    template<typename T> class StringList
    {
    protected:

        ObjectList<T> Items;

    public:

        StringList() = default;
        StringList(const StringList &) = delete;
        StringList &operator=(const StringList &) = delete;

        virtual ~StringList() { Clear(); }

        int GetCount() const { return Items.GetCount(); }
        const ObjectList<T> &GetDataList() const { return Items; }

        // Appends a copy of `str`, which for the shared string shares its text; returns the
        // new entry's index. If the copy or the append throws, nothing is kept.
        int Add(const T &str)
        {
            std::unique_ptr<T> copy(new T(str));
            const int index = Items.List<T *>::Add(copy.get());

            copy.release();
            return index;
        }

        void Clear() { Items.Clear(); }
    };//class StringList

    typedef StringList<OSString> OSStringList;
}//namespace qel
