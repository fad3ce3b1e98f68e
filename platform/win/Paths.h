#pragma once
// Windows paths of the environment and their host counterparts.
// C: maps to <root>/drive_c, Z: to the host's "/". Lookups of existing
// components are case-insensitive, as on NTFS.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace win {

// "C:\Users\me\x.txt" -> <root>/drive_c/Users/me/x.txt, choosing for each
// component the existing entry whose name matches ignoring case. Accepts "/"
// as a separator too. Returns nullopt for paths that are not absolute drive
// paths (no drive letter, unknown drive, UNC) or whose ".." would leave the
// drive's root.
std::optional<std::filesystem::path> ToHostPath(std::string_view windowsPath);

// Like ToHostPath but throws std::invalid_argument("Invalid path: <path>").
std::filesystem::path HostPath(std::string_view windowsPath);

// <root>/drive_c/Users -> "C:\Users"; any other host path -> "Z:\..." .
std::string ToWindowsPath(const std::filesystem::path& hostPath);

// Replaces each %NAME% whose variable is set (case-insensitive names).
// Unknown variables and an unterminated "%" stay as written.
std::string ExpandEnvironmentStrings(std::string_view text);

// The same scan with another source of values (e.g. cmd.exe's dynamic
// variables); lookup returns false for names it does not know.
using VariableLookup = std::function<bool(std::string_view name, std::string& value)>;
std::string ExpandVariables(std::string_view text, const VariableLookup& lookup);

// Path helpers on Windows paths (backslash separated).
std::string IncludeTrailingPathDelimiter(std::string_view path);
std::string ExcludeTrailingPathDelimiter(std::string_view path);
std::string ExtractFileName(std::string_view path); // after the last '\' or ':' or '/'
std::string ExtractFilePath(std::string_view path); // up to and including the last '\'
std::string ExtractFileExt(std::string_view path);  // ".exe", or ""

// File-system operations on Windows paths; false on any failure.
bool FileExists(std::string_view windowsPath); // a file (follows links)
bool DirectoryExists(std::string_view windowsPath);
bool ForceDirectories(std::string_view windowsPath); // creates missing parents
bool DeleteFile(std::string_view windowsPath);
bool RemoveDirectory(std::string_view windowsPath); // empty folder only
bool CopyFile(std::string_view from, std::string_view to, bool failIfExists);

// Full Windows path of the running program file.
std::string GetModuleFileName();

} // namespace win
