#pragma once
// From toast XML to the arguments of org.freedesktop.Notifications.Notify.
// Two steps: ReadToast takes what the XML says (on the caller's thread,
// where the environment's paths resolve); MapToast makes the call's
// arguments from it once the service's capabilities are known. Both are
// pure functions of their inputs.

#include "winrt/XmlDocument.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace winrt::detail {

struct ToastImage {
    std::string hostPath; // an existing file on the host
    bool circle = false;  // hint-crop="circle"
};

struct ToastAction {
    std::string content;
    std::string arguments;
};

// The parts of a toast the notification service can show.
struct ToastModel {
    std::string launch;             // root "launch": arguments of a body click
    std::string scenario;           // root "scenario"
    std::string duration;           // root "duration"
    std::vector<std::string> texts; // binding's text elements, in order
    std::optional<ToastImage> image;
    std::vector<ToastAction> actions; // buttons; system buttons left out
    bool hasAudio = false;
    std::string audioSrc;
    bool silent = false;
    bool loop = false;
    // A progress bar: value 0..100, or -1 for indeterminate.
    std::optional<int> progress;
};

// Maps an image src to an existing host file: a Windows drive path of the
// environment, a file: URI (also of a drive path), or an absolute host
// path. Anything else (web addresses, package URIs) gives nullopt: nothing
// is fetched.
std::optional<std::string> ResolveImageSource(const std::string& src);

// Reads a toast document. "{key}" in texts and values is replaced by the
// data value of key (unknown keys stay). The image is the app logo
// override, else the hero image, else the first inline image.
ToastModel ReadToast(const XmlDocument& content, const std::map<std::string, std::string>& data);

struct Capabilities {
    bool actions = false;
    bool bodyMarkup = false;
    bool sound = false;
};
Capabilities ParseCapabilities(const std::vector<std::string>& list);

// What the application's settings and the toast object add.
struct ShowOptions {
    std::string appName;
    std::string desktopEntry;
    bool highPriority = false;            // ToastNotification.Priority High
    std::optional<std::string> soundFile; // "": muted; a host path: that sound
    bool transient = false;               // not kept in the service's history
};

struct HintValue {
    enum class Kind { String, Byte, Boolean, Int32 } kind = Kind::String;
    std::string text;
    std::int32_t number = 0;
    bool operator==(const HintValue&) const = default;
};

struct NotifyArgs {
    std::string appName;
    std::uint32_t replacesId = 0;
    std::string appIcon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions; // key, label, key, label ...
    std::map<std::string, HintValue> hints;
    std::int32_t expireTimeout = -1;
};

// Action key of the body click; button i has the key std::to_string(i).
inline constexpr const char* kDefaultActionKey = "default";

// imageFile: the image to show (already cropped when asked), empty: none.
NotifyArgs MapToast(const ToastModel& model, const ShowOptions& options, const Capabilities& caps,
                    const std::string& imageFile);

// The arguments an action key stands for; nullopt for a key we never sent.
std::optional<std::string> ArgumentsForAction(const ToastModel& model, const std::string& key);

} // namespace winrt::detail
