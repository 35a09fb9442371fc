// Relative paths of build files, as a manifest writes them: '/' or '\'
// separate elements. The check that such a path stays inside its folder, its
// lexical cleaning, and its join onto a folder, shared by every module that
// puts build files on disk.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvanta::relpath {

// The path with every '\' turned into '/'.
std::string Slashed(std::string_view path);

// Lexical cleaning of a '/'-separated path: repeated '/' collapse, "."
// elements go, an element followed by ".." goes with it (leading ".." stay;
// ".." right after a leading '/' goes), a trailing '/' goes, and an empty
// result is ".".
std::string Clean(std::string_view path);

// Success when `path` stays inside the folder it is relative to: not empty,
// no ':' and no leading separator, no NUL, valid UTF-8, and no climbing out
// once cleaned.
Status Check(std::string_view path);

// `dir` joined with a relative path, cleaned. The path must pass Check, whose
// error is returned unchanged; a path that passes stays inside `dir`.
Result<std::filesystem::path> JoinUnder(const std::filesystem::path& dir, std::string_view path);

// `dir` cleaned as JoinUnder cleans it: for joining many paths under one
// folder with JoinUnderBase, which then skips cleaning it again per path.
std::filesystem::path Base(const std::filesystem::path& dir);

// JoinUnder for a `base` made by Base.
Result<std::filesystem::path> JoinUnderBase(const std::filesystem::path& base,
                                            std::string_view path);

}  // namespace orvanta::relpath
