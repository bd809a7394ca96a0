// FieldsRise: the fields of one object stand at rising offsets in the order given, for the
// tests that pin the field order of a class that the engine's closed libraries compile against
// but that is not standard-layout, so that offsetof does not apply to it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

// One field of a table of field cases: its address in the object, and its name for the
// failure message.
struct FieldCase
{
    const void *address;
    const char *name;
};

// Each field of `cases` stands in `object` after the one before it; otherwise names each one
// that does not, with the offsets found.
inline ::testing::AssertionResult FieldsRise(const void *object, std::initializer_list<FieldCase> cases)
{
    const auto offset = [object](const FieldCase &c) {
        return static_cast<long>(reinterpret_cast<uintptr_t>(c.address) - reinterpret_cast<uintptr_t>(object));
    };

    std::string wrong;
    const FieldCase *before = nullptr;

    for (const FieldCase &c : cases)
    {
        if (before && offset(c) <= offset(*before))
            wrong += std::string(wrong.empty() ? "" : "; ") + c.name + " at " + std::to_string(offset(c)) +
                     ", not after " + before->name + " at " + std::to_string(offset(*before));

        before = &c;
    }

    if (wrong.empty())
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << wrong;
}
