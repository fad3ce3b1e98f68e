#pragma once
// Deleting a folder tree that cannot be led out of itself. Every folder the
// walk empties is held open and each entry is named relative to it, so
// whatever is renamed or swapped in meanwhile, the walk stays in the folders
// it opened. Symbolic links are removed as links, never followed; a folder
// where another mount begins (another file system or a bind mount) is left
// alone with what is in it. Each folder is made readable and writable for
// its owner before it is emptied (the read-only attribute's counterpart).
// Whether a folder may be deleted at all is the caller's judgement; this
// only does the deleting.

#include <filesystem>
#include <string>
#include <system_error>

namespace win {

class FolderTree {
public:
    // Deep enough for anything the programs keep; deeper folders stay.
    static constexpr int kMaxDepth = 128;

    FolderTree() = default;
    ~FolderTree();
    FolderTree(FolderTree&& other) noexcept;
    FolderTree& operator=(FolderTree&& other) noexcept;
    FolderTree(const FolderTree&) = delete;
    FolderTree& operator=(const FolderTree&) = delete;

    // Opens the folder `folder` (a host path) for deletion. Links in the
    // folders above it are followed; the folder itself must not be a link.
    // On failure the result is not open and `error` holds the system's
    // reason: no_such_file_or_directory when it is missing, not_a_directory
    // or too_many_symbolic_link_levels when it is a link or no folder.
    static FolderTree Open(const std::filesystem::path& folder, std::error_code& error);

    bool IsOpen() const { return fd_ >= 0; }

    // Where the opened folder is on disk now, whatever its path said when it
    // was opened; empty when not open or unknown.
    std::filesystem::path Location() const;

    // Deletes everything in the opened folder, depth first, then the folder
    // by its name in the folder above. Entries that cannot be deleted stay,
    // with the folders that hold them, without an error. True when the
    // folder is gone. Closes the tree.
    bool Remove();

private:
    void Close() noexcept;

    int parentFd_ = -1;
    int fd_ = -1;
    std::string name_;
};

} // namespace win
