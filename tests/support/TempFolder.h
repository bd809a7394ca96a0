// A fresh folder of its own under the system's temporary directory, removed with all it holds
// when the object goes. Enter() makes it the working directory until then, for code that opens
// files by relative name.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

class TempFolder
{
    std::string path;
    std::filesystem::path left;     // the working directory before Enter(); empty if not entered

public:

    // A folder named `prefix` and six random characters.
    explicit TempFolder(const std::string &prefix)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();

        if (mkdtemp(&pattern[0]))
            path = pattern;
        else
            ADD_FAILURE() << "mkdtemp " << pattern << ": " << strerror(errno);
    }

    ~TempFolder()
    {
        std::error_code ec;

        if (!left.empty())
        {
            std::filesystem::current_path(left, ec);
            EXPECT_FALSE(ec) << "back to " << left << ": " << ec.message();
        }

        if (!path.empty())
        {
            std::filesystem::remove_all(path, ec);
            EXPECT_FALSE(ec) << "removing " << path << ": " << ec.message();
        }
    }

    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    // The folder's absolute path; empty when it could not be made.
    const std::string &Path() const { return path; }

    // Makes the folder the working directory until the object goes; false if it cannot.
    bool Enter()
    {
        std::error_code ec;
        const std::filesystem::path here = std::filesystem::current_path(ec);

        if (path.empty() || ec)
            return false;

        std::filesystem::current_path(path, ec);

        if (ec)
            return false;

        if (left.empty())
            left = here;

        return true;
    }
};
