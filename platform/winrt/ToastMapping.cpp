/*
 * Turns a toast XML document into a ToastModel, and a model into Notify arguments. ReadToast walks
 * the root, the chosen binding, the actions and the audio. It runs every bound value through Bind
 * and every image through ResolveImageSource, which requires an existing host file. MapToast later
 * joins that model with per-application ShowOptions and the server's Capabilities from
 * ParseCapabilities. ArgumentsForAction turns MapToast's action keys back into arguments when the
 * server reports a click.
 */
#include "winrt/ToastMapping.h"

#include "win/Paths.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <glib.h>
#include <system_error>

namespace winrt::detail {

namespace {

// Replaces each "{key}" found in data by its value and keeps unknown placeholders as written.
// Scanning resumes after each closing brace, and a '{' with no later '}' ends the scan, with the
// rest copied as is. Example: "Hi {name}, {x}" with name=Ann gives "Hi Ann, {x}". With empty data,
// or with no '{' in the text, the text comes back unchanged without a copy being built.
std::string Bind(std::string text, const std::map<std::string, std::string>& data) {
    if (data.empty() || text.find('{') == std::string::npos)
        return text;
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t open = text.find('{', pos);
        if (open == std::string::npos)
            break;
        std::size_t close = text.find('}', open + 1);
        if (close == std::string::npos)
            break;
        out.append(text, pos, open - pos);
        auto it = data.find(text.substr(open + 1, close - open - 1));
        if (it != data.end())
            out += it->second;
        else
            out.append(text, open, close - open + 1);
        pos = close + 1;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

bool IsRegularFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

bool HasDriveLetter(const std::string& s) {
    return s.size() >= 3 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':' &&
           (s[2] == '\\' || s[2] == '/');
}

// Only direct children count, not deeper descendants. A null parent, such as a missing binding,
// gives an empty list, so callers need no check of their own.
std::vector<XmlElement> ChildElements(const XmlNode& parent, const std::string& tag) {
    std::vector<XmlElement> out;
    if (!parent)
        return out;
    for (const XmlNode& child : parent.ChildNodes()) {
        XmlElement element = child.AsElement();
        if (element && element.TagName() == tag)
            out.push_back(element);
    }
    return out;
}

// Maps a 0..1 fraction to a percentage and clamps values outside that range: "0.456" gives 46, and
// "1.7" gives 100. Trailing characters, non-numbers (stod throws) and infinities or NaN give
// nullopt.
std::optional<int> ParseProgress(const std::string& value) {
    if (value == "indeterminate")
        return -1;
    try {
        std::size_t used = 0;
        double v = std::stod(value, &used);
        if (used != value.size() || !std::isfinite(v))
            return std::nullopt;
        return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 100.0));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Sound theme names for the platform's sound events.
std::string SoundName(const std::string& src) {
    // Events outside the table give an empty name, and MapToast then sends no sound hint. The
    // looping alarm and call events match by prefix, so every "Looping.Alarm..." name maps to the
    // alarm sound.
    static const std::string prefix = "ms-winsoundevent:Notification.";
    if (src.compare(0, prefix.size(), prefix) != 0)
        return {};
    std::string event = src.substr(prefix.size());
    if (event == "IM" || event == "SMS")
        return "message-new-instant";
    if (event == "Mail")
        return "message-new-email";
    if (event == "Reminder" || event.rfind("Looping.Alarm", 0) == 0)
        return "alarm-clock-elapsed";
    if (event.rfind("Looping.Call", 0) == 0)
        return "phone-incoming-call";
    if (event == "Default")
        return "dialog-information";
    return {};
}

std::string EscapeMarkup(const std::string& text) {
    // GLib returns a newly allocated string, which is freed once it has been copied.
    gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
    std::string out(escaped);
    g_free(escaped);
    return out;
}

} // namespace

// Only absolute paths survive. A drive path goes through ToHostPath, and a path starting with '/'
// is taken as a host path. Anything else, whether a relative path or a non-file URI, gives
// nullopt. The last check also rejects directories and missing files.
std::optional<std::string> ResolveImageSource(const std::string& src) {
    if (src.empty())
        return std::nullopt;
    std::string candidate;
    if (src.rfind("file:", 0) == 0) {
        gchar* filename = g_filename_from_uri(src.c_str(), nullptr, nullptr);
        if (!filename)
            return std::nullopt;
        candidate = filename;
        g_free(filename);
        // file:///C:/x gives "/C:/x".
        if (candidate.size() > 1 && candidate[0] == '/' && HasDriveLetter(candidate.substr(1)))
            candidate.erase(0, 1);
    } else {
        candidate = src;
    }
    if (HasDriveLetter(candidate)) {
        auto host = win::ToHostPath(candidate);
        if (!host)
            return std::nullopt;
        candidate = host->string();
    } else if (candidate.empty() || candidate[0] != '/') {
        return std::nullopt;
    }
    if (!IsRegularFile(candidate))
        return std::nullopt;
    return candidate;
}

// A document without a root element gives an empty model. Texts end up in this order: binding
// texts, then the first progress element's title and status, then the attribution texts. Scenario,
// duration and audio src are read without binding.
ToastModel ReadToast(const XmlDocument& content, const std::map<std::string, std::string>& data) {
    ToastModel model;
    XmlElement root = content.DocumentElement();
    if (!root)
        return model;
    model.launch = Bind(root.GetAttribute("launch"), data);
    model.scenario = root.GetAttribute("scenario");
    model.duration = root.GetAttribute("duration");

    // A ToastGeneric binding wins over any other binding. Without one, the first binding is used,
    // and with no binding at all every later ChildElements call on it gives nothing.
    XmlNode binding = root.SelectSingleNode("visual/binding[@template='ToastGeneric']");
    if (!binding)
        binding = root.SelectSingleNode("visual/binding");

    std::vector<std::string> attribution;
    for (const XmlElement& text : ChildElements(binding, "text")) {
        std::string value = Bind(text.InnerText(), data);
        if (text.GetAttribute("placement") == "attribution")
            attribution.push_back(std::move(value));
        else
            model.texts.push_back(std::move(value));
    }

    std::optional<ToastImage> logo, hero, inlineImage;
    // An image whose src does not resolve is skipped, so a later image with the same placement can
    // still fill that slot. Within each placement the first image that resolves is kept.
    for (const XmlElement& image : ChildElements(binding, "image")) {
        auto path = ResolveImageSource(Bind(image.GetAttribute("src"), data));
        if (!path)
            continue;
        ToastImage found{*path, image.GetAttribute("hint-crop") == "circle"};
        std::string placement = image.GetAttribute("placement");
        if (placement == "appLogoOverride") {
            if (!logo)
                logo = found;
        } else if (placement == "hero") {
            if (!hero)
                hero = found;
        } else if (!inlineImage) {
            inlineImage = found;
        }
    }
    model.image = logo ? logo : hero ? hero : inlineImage;

    for (const XmlElement& progress : ChildElements(binding, "progress")) {
        model.progress = ParseProgress(Bind(progress.GetAttribute("value"), data));
        for (const char* attribute : {"title", "status"}) {
            std::string line = Bind(progress.GetAttribute(attribute), data);
            if (!line.empty())
                model.texts.push_back(line);
        }
        break;
    }
    model.texts.insert(model.texts.end(), attribution.begin(), attribution.end());

    // Buttons are collected from every actions element in document order. A button's index becomes
    // its action key in MapToast.
    for (const XmlElement& actions : ChildElements(root, "actions")) {
        for (const XmlElement& action : ChildElements(actions, "action")) {
            // System buttons (snooze, dismiss) belong to the platform's own UI.
            if (action.GetAttribute("activationType") == "system")
                continue;
            model.actions.push_back({Bind(action.GetAttribute("content"), data),
                                     Bind(action.GetAttribute("arguments"), data)});
        }
    }

    // Only the first audio element is read. hasAudio tells MapToast that the toast asked for a
    // sound at all.
    for (const XmlElement& audio : ChildElements(root, "audio")) {
        model.hasAudio = true;
        model.audioSrc = audio.GetAttribute("src");
        model.silent = audio.GetAttribute("silent") == "true";
        model.loop = audio.GetAttribute("loop") == "true";
        break;
    }
    return model;
}

Capabilities ParseCapabilities(const std::vector<std::string>& list) {
    Capabilities caps;
    for (const std::string& c : list) {
        if (c == "actions")
            caps.actions = true;
        else if (c == "body-markup")
            caps.bodyMarkup = true;
        else if (c == "sound")
            caps.sound = true;
    }
    return caps;
}

// Example: texts ["A","B","C"] give summary "A" and body "B\nC". With no texts, the summary is the
// application name and the body is empty.
NotifyArgs MapToast(const ToastModel& model, const ShowOptions& options, const Capabilities& caps,
                    const std::string& imageFile) {
    NotifyArgs args;
    args.appName = options.appName;
    args.summary = model.texts.empty() ? options.appName : model.texts.front();
    for (std::size_t i = 1; i < model.texts.size(); ++i) {
        if (i > 1)
            args.body += '\n';
        args.body += model.texts[i];
    }
    // A server that reads markup in the body would take the text's own
    // '<' and '&' for markup.
    if (caps.bodyMarkup)
        args.body = EscapeMarkup(args.body);

    // The body click is the "default" action; servers without "actions"
    // still report it.
    args.actions = {kDefaultActionKey, "Open"};
    // Buttons get the keys "0", "1" and so on in model order, and ArgumentsForAction maps them
    // back. A server without the actions capability gets only the default pair.
    if (caps.actions) {
        for (std::size_t i = 0; i < model.actions.size(); ++i) {
            args.actions.push_back(std::to_string(i));
            args.actions.push_back(model.actions[i].content);
        }
    }

    using K = HintValue::Kind;
    if (!options.desktopEntry.empty())
        args.hints["desktop-entry"] = {K::String, options.desktopEntry, 0};

    // An incoming call is recognised by its scenario or by a looping call sound. Calls, alarm or
    // urgent scenarios and high-priority toasts get urgency 2; every other toast gets 1.
    const bool call = model.scenario == "incomingCall" ||
                      model.audioSrc.find("Notification.Looping.Call") != std::string::npos;
    const bool critical =
        call || model.scenario == "alarm" || model.scenario == "urgent" || options.highPriority;
    args.hints["urgency"] = {K::Byte, {}, critical ? 2 : 1};
    args.hints["category"] = {K::String, call ? "call.incoming" : "im.received", 0};

    // Sound precedence works as follows. The toast's silent flag, or an empty sound file in the
    // application settings, suppresses sound. Otherwise the application's sound file wins over the
    // toast's audio, and the toast's audio only gives a theme name when SoundName knows the event.
    if (model.silent || (options.soundFile && options.soundFile->empty())) {
        args.hints["suppress-sound"] = {K::Boolean, {}, 1};
    } else if (options.soundFile) {
        args.hints["sound-file"] = {K::String, *options.soundFile, 0};
    } else if (model.hasAudio) {
        std::string name = SoundName(model.audioSrc);
        if (!name.empty())
            args.hints["sound-name"] = {K::String, name, 0};
    }

    // If GLib cannot build a file URI for the image, the image hint is left out.
    if (!imageFile.empty()) {
        gchar* uri = g_filename_to_uri(imageFile.c_str(), nullptr, nullptr);
        if (uri) {
            args.hints["image-path"] = {K::String, uri, 0};
            g_free(uri);
        }
    }
    if (options.transient)
        args.hints["transient"] = {K::Boolean, {}, 1};
    if (model.progress && *model.progress >= 0)
        args.hints["value"] = {K::Int32, {}, *model.progress};

    // For any other toast expireTimeout stays -1, which under the notification specification
    // leaves the timeout to the server.
    if (model.scenario == "incomingCall" || model.scenario == "alarm" ||
        model.scenario == "reminder")
        args.expireTimeout = 0; // stays until the user acts
    else if (model.duration == "long")
        args.expireTimeout = 25000;
    return args;
}

std::optional<std::string> ArgumentsForAction(const ToastModel& model, const std::string& key) {
    if (key == kDefaultActionKey)
        return model.launch;
    // The limit of nine digits keeps stoul inside its range, and the digit check keeps it from
    // throwing. A key like "07" still maps to button 7.
    if (key.empty() || key.size() > 9 ||
        !std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::size_t index = std::stoul(key);
    if (index >= model.actions.size())
        return std::nullopt;
    return model.actions[index].arguments;
}

} // namespace winrt::detail
