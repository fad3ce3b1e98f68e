#pragma once
// Deleting the product's folders: the checks that keep an installation
// record from pointing the uninstaller at a folder it must never delete, and
// the deletion itself, which stays inside the folder it was given.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace uninstaller {

class EUnsafeFolder : public std::runtime_error {
    using runtime_error::runtime_error;
};

// "c:\a\b" from "C:/a//./b\" : drive letter and separators made uniform,
// "." and ".." resolved, trailing dots and blanks of a component dropped (as
// Windows does), letter case folded. Empty for a path that is not an
// absolute drive path or whose ".." leaves the drive's root.
std::string NormalizeFolderPath(std::string_view WindowsPath);

// The system's and the user's folders (Windows paths, normalized) that may
// neither be deleted nor have a parent of theirs deleted.
std::vector<std::string> ProtectedFolders();

// Throws EUnsafeFolder when the folder may not be deleted as a whole: an
// empty or relative path, a drive root, the Windows folder or anything in
// it, Program Files itself, the user's profile or one of the shell folders,
// the environment's own folders, a host system folder, or a parent of any
// of these, judged both by the path as written and by where it leads on
// disk.
void CheckRemovableFolder(std::string_view WindowsPath);

// Deletes the folder with everything in it. Symbolic links are removed, never
// followed; folders on another mount are left alone. An entry that cannot be
// deleted is skipped and the folders above it stay, without an error. Throws
// only for a path that is unusable or refused by CheckRemovableFolder. A
// folder that does not exist is no error.
void DeleteFolderTree(std::string_view WindowsPath);

} // namespace uninstaller
