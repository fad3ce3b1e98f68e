// locpack: builds the localization package from its text sources.
//
//   locpack --source DIR --output FILE.zip --languages de,en,... --pages DIALOGS,mainui
//           [--reference en]
//
// For each language, in the order given, the archive gets the empty root
// entry "<code>.locbin" and then "<code>/<page>.locbin" for each page, made
// from DIR/<code>/<page>.txt. Every page must carry exactly the keys of the
// reference language's page, with the same placeholders in the same order;
// otherwise nothing is written and the exit code is 1.
#include "LocSource.h"
#include "tav/Languages.h"
#include "win/ZipReader.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Empty items are dropped and nothing is trimmed: "de,,en," gives de and en, while "de, en" gives
// "de" and " en".
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            out.push_back(item);
    return out;
}

// Read in binary so carriage returns reach ParseSource, which strips them. A failure throws, and
// the caller reports it against this file.
std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error(file.string() + ": cannot be read");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int Usage() {
    std::cerr << "usage: locpack --source DIR --output FILE.zip --languages a,b,... "
                 "--pages P1,P2,... [--reference CODE]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // --reference defaults to en. Every argument must be a "--name value" pair; a later pair
    // overwrites an earlier one, and unknown names are stored without complaint.
    std::map<std::string, std::string> options{{"--reference", "en"}};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
            return Usage();
        // A bare argument, or an option with no value after it, gives usage and exit code 2.
        if (i + 1 >= argc || !arg.starts_with("--"))
            return Usage();
        options[arg] = argv[++i];
    }
    // operator[] inserts an empty string for an absent option, so an explicitly empty value such
    // as --pages "" is rejected as missing too.
    for (const char* required : {"--source", "--output", "--languages", "--pages"})
        if (options[required].empty())
            return Usage();

    const fs::path source = options["--source"];
    const std::vector<std::string> languages = SplitList(options["--languages"]);
    const std::vector<std::string> pages = SplitList(options["--pages"]);
    const std::string reference = options["--reference"];

    int errors = 0;
    // Counts instead of stopping, so one run reports every bad file and key.
    auto report = [&](const fs::path& file, const std::string& message) {
        std::cerr << file.string() << ": " << message << "\n";
        ++errors;
    };

    // language -> page -> pairs
    std::map<std::string, std::map<std::string, tav::TLocPage>> parsed;
    for (const std::string& code : languages) {
        // An unknown or non-two-letter code stops the run at once with exit code 1, before any
        // file is read.
        if (tav::LanguageFromCode(code) == tav::ISO_xx || code.size() != 2) {
            std::cerr << "locpack: \"" << code << "\" is not a language code\n";
            return 1;
        }
        for (const std::string& page : pages) {
            const fs::path file = source / code / (page + ".txt");
            try {
                // A page enters parsed only when it was read and parsed without error.
                parsed[code][page] = locpack::ParseSource(ReadText(file));
            } catch (const std::exception& e) {
                report(file, e.what());
            }
        }
    }
    if (std::find(languages.begin(), languages.end(), reference) == languages.end()) {
        std::cerr << "locpack: the reference language " << reference << " is not packed\n";
        return 1;
    }
    // Comparison runs only when every page parsed. parsed[...] would otherwise default-construct
    // an empty page, and every reference key would be reported missing.
    if (errors == 0) {
        for (const std::string& page : pages) {
            // Key-to-value map of the reference page. The reference page is itself compared
            // against this map, which finds nothing.
            std::map<std::string, std::string> ref;
            for (const auto& [key, value] : parsed[reference][page])
                ref[key] = value;
            for (const std::string& code : languages) {
                const fs::path file = source / code / (page + ".txt");
                std::set<std::string> keys;
                for (const auto& [key, value] : parsed[code][page]) {
                    keys.insert(key);
                    const auto it = ref.find(key);
                    if (it == ref.end()) {
                        report(file, "key \"" + key + "\" is not in the " + reference + " page");
                    } else if (locpack::Placeholders(value) != locpack::Placeholders(it->second)) {
                        report(file, "placeholders of \"" + key + "\" differ from " + reference);
                    }
                }
                // The reverse direction: reference keys that the translated page lacks.
                for (const auto& [key, value] : ref)
                    if (!keys.count(key))
                        report(file, "key \"" + key + "\" is missing");
            }
        }
    }
    if (errors > 0) {
        std::cerr << "locpack: " << errors << " error(s); nothing written\n";
        return 1;
    }

    try {
        win::ZipWriter zip(options["--output"]);
        for (const std::string& code : languages) {
            // Per language, the empty root entry comes first, then the pages in --pages order.
            zip.Add(code + ".locbin", {});
            for (const std::string& page : pages)
                zip.Add(code + "/" + page + ".locbin", tav::EncodeLocPage(parsed[code][page]));
        }
        // fs::absolute gives a bare name such as out.zip a real parent folder, so
        // create_directories never receives an empty path.
        fs::create_directories(fs::absolute(options["--output"]).parent_path());
        zip.Commit();
    } catch (const std::exception& e) {
        // Any failure while building, creating the folder or committing ends with exit code 1.
        std::cerr << "locpack: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
