// Helpers shared by the list tests: a view of a list's fields and lists of letters.
#pragma once

#include <qel/type/List.h>

#include <string>

// Opens the protected fields of a list class to the tests.
template<typename L> struct Open : L
{
    using L::count;
    using L::items;
    using L::max_count;
    using L::operator=;
};

using Letters = Open<qel::List<char>>;

// The elements of a list of letters as one text.
inline std::string Text(const qel::List<char> &list)
{
    return std::string(list.GetData() ? list.GetData() : "", static_cast<size_t>(list.GetCount()));
}

// Appends the letters of `text` one at a time, as a list usually grows.
inline void Fill(qel::List<char> &list, const std::string &text)
{
    for (char c : text)
        list.Add(c);
}

// A list of letters that records the virtual operations that ran, so that a test sees which
// calls between list operations go through the virtual table.
struct Recording : qel::List<char>
{
    using List::Add;
    using List::Delete;
    using List::DeleteByData;
    using List::operator=;

    mutable std::string calls;

    void SetCount(int n) override { Note("SetCount"); List::SetCount(n); }
    void Malloc(int n) override { Note("Malloc"); List::Malloc(n); }
    int Add(const char &c) override { Note("Add"); return List::Add(c); }
    void ClearData() override { Note("ClearData"); List::ClearData(); }
    int Find(const char &c) const override { Note("Find"); return List::Find(c); }
    bool Delete(int index) override { Note("Delete"); return List::Delete(index); }
    bool DeleteByData(const char &c) override { Note("DeleteByData"); return List::DeleteByData(c); }

private:

    void Note(const char *name) const
    {
        if (!calls.empty())
            calls += ' ';

        calls += name;
    }
};
