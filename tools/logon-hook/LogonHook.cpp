/*
 * Reproduces the shell's logon handling of the Startup folders for the Windows environment.
 * StartupFolders reads the all-users folder from the environment's registry and the user's folder
 * from tav, keeping the existing ones once each. StartupLinks lists the .lnk files of one folder
 * through its host path. RunStartupFolders reads every link and opens its target with
 * win::ShellExecute, recording a StartupItem per link so that one failure does not stop the rest.
 * Folder and link names stay Windows paths; host paths are used only for listing.
 */
#include "LogonHook.h"

#include "tav/Paths.h"
#include "win/Paths.h"
#include "win/Registry.h"
#include "win/ShellExecute.h"
#include "win/Text.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

namespace logonhook {

namespace fs = std::filesystem;

namespace {

// Tried first. Its values may hold %VARIABLE% forms, which MachineShellFolder expands.
constexpr const char* kUserShellFolders =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
// Tried when the first key is absent or lacks the value.
constexpr const char* kShellFolders =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

std::string MachineShellFolder(const char* name) {
    for (const char* key : {kUserShellFolders, kShellFolders}) {
        // A registry error on one key moves on to the next. When neither yields text, the result
        // is empty and the folder is left out.
        try {
            const auto k =
                win::Registry::Current().OpenKey(win::RootKey::LocalMachine, key, win::KeyRead);
            if (!k)
                continue;
            const auto value = k->QueryValue(name);
            if (value && !value->text.empty())
                return win::ExpandEnvironmentStrings(value->text);
        } catch (const std::exception&) {
        }
    }
    return {};
}

// The name must be longer than four characters, so a file named just ".lnk" is excluded; "App.LNK"
// counts.
bool EndsWithLnk(const std::string& name) {
    return name.size() > 4 && win::SameText(std::string_view(name).substr(name.size() - 4), ".lnk");
}

} // namespace

std::vector<std::string> StartupFolders() {
    std::vector<std::string> folders;
    // The all-users folder is listed before the user's.
    for (const std::string& folder : {MachineShellFolder("Common Startup"),
                                      tav::GetUserShellFolder(tav::TUserShellFolder::Startup)}) {
        if (folder.empty() || !win::DirectoryExists(folder))
            continue;
        // Stripping the trailing delimiter first makes "C:\X\" and "c:\x" count as one folder.
        const std::string normalized = win::ExcludeTrailingPathDelimiter(folder);
        const bool seen = std::any_of(folders.begin(), folders.end(), [&](const std::string& f) {
            return win::SameText(f, normalized);
        });
        if (!seen)
            folders.push_back(normalized);
    }
    return folders;
}

std::vector<std::string> StartupLinks(const std::string& Folder) {
    std::vector<std::string> names;
    // A Windows path with no host counterpart yields no links.
    const auto host = win::ToHostPath(Folder);
    if (!host)
        return {};
    std::error_code ec;
    // The error_code forms keep an unreadable folder, or an entry whose type cannot be read, from
    // throwing; such entries are skipped.
    for (const auto& entry : fs::directory_iterator(*host, ec)) {
        const std::string name = entry.path().filename().string();
        std::error_code typeError;
        if (EndsWithLnk(name) && entry.is_regular_file(typeError))
            names.push_back(name);
    }
    // Ordered by upper-cased name, with byte order breaking ties: a.lnk, B.lnk, b.lnk.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const std::string ua = win::UpperCase(a), ub = win::UpperCase(b);
        return ua != ub ? ua < ub : a < b;
    });
    std::vector<std::string> links;
    for (const auto& name : names)
        links.push_back(win::IncludeTrailingPathDelimiter(Folder) + name);
    return links;
}

std::vector<StartupItem> RunStartupFolders(bool DryRun) {
    std::vector<StartupItem> items;
    for (const std::string& folder : StartupFolders()) {
        for (const std::string& file : StartupLinks(folder)) {
            StartupItem item;
            item.LinkFile = file;
            try {
                // A link that cannot be read gets an item with only LinkFile and Error, and its
                // target is not opened.
                item.Link = win::LoadShellLink(file);
            } catch (const std::exception& e) {
                item.Error = e.what();
                items.push_back(std::move(item));
                continue;
            }
            // With DryRun, a readable link with a target keeps Started false and Error empty.
            if (item.Link.target.empty()) {
                item.Error = "the shortcut has no target";
            } else if (!DryRun) {
                // Every show command a link can carry shows the window
                // (minimised at most), so none starts it hidden.
                item.Started = win::ShellExecute("open", item.Link.target, item.Link.arguments,
                                                 item.Link.workingDirectory, true);
                if (!item.Started)
                    item.Error = "the shell could not start \"" + item.Link.target + "\"";
            }
            items.push_back(std::move(item));
        }
    }
    return items;
}

} // namespace logonhook
