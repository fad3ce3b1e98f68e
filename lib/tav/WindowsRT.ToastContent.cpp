/*
 * Builds the toast XML that the notification platform reads. A TToastContentBuilder keeps a tree
 * rooted at "toast" and holds pointers to its visual and binding nodes and to an actions node that
 * is created on first use; each Add or Set call appends or edits nodes in call order. Text, images
 * and progress bars go under the binding, audio and header under the root, and buttons and inputs
 * under actions. The ToString functions turn enumeration values into schema texts, and their empty
 * result for Default means the attribute is left out or deleted. GenerateXML parses the serialized
 * tree into a new platform document.
 */
#include "tav/WindowsRT.ToastContent.h"

#include <array>

namespace tav {

namespace {

// Callers take the value by unique_ptr, so it is destroyed when the calling method returns; only
// its text survives. Every caller runs this before touching the tree, so a null value throws
// without leaving a half-built element.
std::string TakeXML(const TToastValuePtr& value) {
    if (!value)
        throw std::invalid_argument("A toast value is missing.");
    return value->ToXML();
}

// The crop attribute is written only for None and Circle.
void SetCrop(TWinXMLNode* node, const std::string& crop) {
    // An empty text, which ImageCropToString gives for Default, means no hint-crop attribute, so
    // the platform's own default applies.
    if (!crop.empty())
        node->Attributes().SetAttribute("hint-crop", crop);
}

} // namespace

// Reached past the switch only for a value outside the declared members, such as a cast integer;
// that throws rather than writing an unknown text.
std::string ImageCropToString(TImageCrop value) {
    switch (value) {
    case TImageCrop::Default:
        return "";
    case TImageCrop::None:
        return "none";
    case TImageCrop::Circle:
        return "circle";
    }
    throw ENotificationUnknownCardinal();
}

std::string ActivationTypeToString(TActivationType value) {
    switch (value) {
    case TActivationType::Default:
        return "";
    case TActivationType::Foreground:
        return "foreground";
    case TActivationType::Background:
        return "background";
    case TActivationType::Protocol:
        return "protocol";
    case TActivationType::System:
        return "system";
    }
    throw ENotificationUnknownCardinal();
}

std::string ToastDurationToString(TToastDuration value) {
    switch (value) {
    case TToastDuration::Default:
        return "";
    case TToastDuration::Short:
        return "short";
    case TToastDuration::Long:
        return "long";
    }
    throw ENotificationUnknownCardinal();
}

std::string ToastScenarioToString(TToastScenario value) {
    switch (value) {
    case TToastScenario::Default:
        return "";
    case TToastScenario::Alarm:
        return "alarm";
    case TToastScenario::Reminder:
        return "reminder";
    case TToastScenario::IncomingCall:
        return "incomingCall";
    case TToastScenario::Urgent:
        return "urgent";
    }
    throw ENotificationUnknownCardinal();
}

// The cast relies on the enumeration's order: Default is 0 and NotificationDefault is 1. Index 1
// reads kSuffix[0], so NotificationMail (3) reads kSuffix[2] and gives
// "ms-winsoundevent:Notification.Mail". NotificationLoopingCall10 (25) is the last entry, and
// anything above 25 or below 1 throws.
std::string SoundEventValueToString(TSoundEventValue value) {
    // In declaration order, after Default.
    static const std::array<const char*, 25> kSuffix = {
        "Default",
        "IM",
        "Mail",
        "Reminder",
        "SMS",
        "Looping.Alarm",
        "Looping.Alarm2",
        "Looping.Alarm3",
        "Looping.Alarm4",
        "Looping.Alarm5",
        "Looping.Alarm6",
        "Looping.Alarm7",
        "Looping.Alarm8",
        "Looping.Alarm9",
        "Looping.Alarm10",
        "Looping.Call",
        "Looping.Call2",
        "Looping.Call3",
        "Looping.Call4",
        "Looping.Call5",
        "Looping.Call6",
        "Looping.Call7",
        "Looping.Call8",
        "Looping.Call9",
        "Looping.Call10",
    };
    const auto index = static_cast<long>(value);
    if (value == TSoundEventValue::Default)
        return "";
    if (index < 1 || index > static_cast<long>(kSuffix.size()))
        throw ENotificationUnknownCardinal();
    return std::string("ms-winsoundevent:Notification.") +
           kSuffix[static_cast<std::size_t>(index - 1)];
}

// The constructor builds the same empty skeleton that CreateNotificationAndFree restores
// afterwards.
TToastContentBuilder::TToastContentBuilder() {
    Reset();
}

// The new tree is built completely before FXML is replaced, and replacing it frees the old tree.
// The node pointers are reassigned right after, so none is left pointing into freed nodes.
// FXMLActions must be cleared so that EnsureActions adds a new actions node to the new tree.
void TToastContentBuilder::Reset() {
    auto xml = std::make_unique<TWinXMLDocument>("toast");
    TWinXMLNode* visual = xml->Nodes().AddNode("visual");
    TWinXMLNode* binding = visual->Nodes().AddNode("binding");
    binding->Attributes().SetAttribute("template", "ToastGeneric");
    FXML = std::move(xml);
    FXMLVisual = visual;
    FXMLBinding = binding;
    FXMLActions = nullptr;
}

// Adds at most one actions element. It is appended to the root when the first button or input is
// added, so it lands after any root children added before that.
TWinXMLNode* TToastContentBuilder::EnsureActions() {
    if (FXMLActions == nullptr)
        FXMLActions = FXML->Nodes().AddNode("actions");
    return FXMLActions;
}

TToastContentBuilder& TToastContentBuilder::AddText(TToastValuePtr AText) {
    const std::string text = TakeXML(AText);
    // The value's text becomes the element's contents. The builder does no escaping of its own,
    // and any text XML does not allow surfaces later, when GenerateXML parses.
    FXMLBinding->Nodes().AddNode("text")->Contents(text);
    return *this;
}

TToastContentBuilder& TToastContentBuilder::AddHeroImage(TToastValuePtr URI,
                                                         const std::string& AltText) {
    const std::string src = TakeXML(URI);
    TWinXMLNode* image = FXMLBinding->Nodes().AddNode("image");
    image->Attributes().SetAttribute("src", src);
    image->Attributes().SetAttribute("placement", "hero");
    // alt is written even when it is empty.
    image->Attributes().SetAttribute("alt", AltText);
    return *this;
}

TToastContentBuilder& TToastContentBuilder::AddAppLogoOverride(TToastValuePtr URI,
                                                               TImageCrop AdaptiveCrop,
                                                               const std::string& AltText) {
    const std::string src = TakeXML(URI);
    // The crop is converted before the node is added, so an out-of-range crop throws with the tree
    // unchanged.
    const std::string crop = ImageCropToString(AdaptiveCrop);
    TWinXMLNode* image = FXMLBinding->Nodes().AddNode("image");
    image->Attributes().SetAttribute("src", src);
    image->Attributes().SetAttribute("placement", "appLogoOverride");
    SetCrop(image, crop);
    image->Attributes().SetAttribute("alt", AltText);
    return *this;
}

TToastContentBuilder& TToastContentBuilder::AddInlineImage(TToastValuePtr URI,
                                                           const std::string& AltText,
                                                           TImageCrop AdaptiveCrop,
                                                           bool RemoveMargin) {
    (void)RemoveMargin;
    const std::string src = TakeXML(URI);
    const std::string crop = ImageCropToString(AdaptiveCrop);
    TWinXMLNode* image = FXMLBinding->Nodes().AddNode("image");
    image->Attributes().SetAttribute("src", src);
    SetCrop(image, crop);
    image->Attributes().SetAttribute("alt", AltText);
    return *this;
}

TToastContentBuilder& TToastContentBuilder::AddProgressBar(TToastValuePtr Title,
                                                           TToastValuePtr Value) {
    // Passing WinFalse gives a determinate bar that uses Value.
    return AddProgressBar(std::move(Title), std::move(Value), TWinBoolean::WinFalse);
}

TToastContentBuilder& TToastContentBuilder::AddProgressBar(TToastValuePtr Title,
                                                           TToastValuePtr Value,
                                                           TWinBoolean Indeterminate) {
    // Empty override and status texts: the override is then left out, and status is written empty.
    return AddProgressBar(std::move(Title), std::move(Value), Indeterminate,
                          TToastValueString::Create(""), TToastValueString::Create(""));
}

TToastContentBuilder& TToastContentBuilder::AddProgressBar(TToastValuePtr Title,
                                                           TToastValuePtr Value,
                                                           TWinBoolean Indeterminate,
                                                           TToastValuePtr ValueStringOverride,
                                                           TToastValuePtr Status) {
    // All four values are read, and null ones rejected, before the progress node exists.
    const std::string title = TakeXML(Title);
    const std::string value = TakeXML(Value);
    const std::string valueString = TakeXML(ValueStringOverride);
    const std::string status = TakeXML(Status);
    TWinXMLNode* progress = FXMLBinding->Nodes().AddNode("progress");
    auto& attributes = progress->Attributes();
    // Only WinTrue counts as indeterminate. WinDefault, like WinFalse, writes the Value text.
    attributes.SetAttribute("value",
                            Indeterminate == TWinBoolean::WinTrue ? "indeterminate" : value);
    attributes.SetAttribute("title", title);
    if (!valueString.empty())
        attributes.SetAttribute("valueStringOverride", valueString);
    attributes.SetAttribute("status", status);
    return *this;
}

TToastContentBuilder& TToastContentBuilder::AddAudio(const std::string& URI, TWinBoolean Loop,
                                                     TWinBoolean Silent) {
    // Both texts are converted before the node is added, even when the attribute will be skipped.
    // The audio element is a child of the root, not of the binding.
    const std::string loop = WinBooleanToString(Loop);
    const std::string silent = WinBooleanToString(Silent);
    TWinXMLNode* audio = FXML->Nodes().AddNode("audio");
    audio->Attributes().SetAttribute("src", URI);
    if (Loop != TWinBoolean::WinDefault)
        audio->Attributes().SetAttribute("loop", loop);
    if (Silent != TWinBoolean::WinDefault)
        audio->Attributes().SetAttribute("silent", silent);
    return *this;
}

TToastContentBuilder& TToastContentBuilder::AddAudio(TSoundEventValue CustomSound, TWinBoolean Loop,
                                                     TWinBoolean Silent) {
    // For Default the URI is "", so src is written empty.
    return AddAudio(SoundEventValueToString(CustomSound), Loop, Silent);
}

TToastContentBuilder& TToastContentBuilder::AddHeader(const std::string& ID,
                                                      const std::string& Title,
                                                      const std::string& Arguments) {
    // id, title and arguments are always written, even when they are empty.
    TWinXMLNode* header = FXML->Nodes().AddNode("header");
    header->Attributes().SetAttribute("id", ID);
    header->Attributes().SetAttribute("title", Title);
    header->Attributes().SetAttribute("arguments", Arguments);
    return *this;
}

TToastContentBuilder& TToastContentBuilder::AddButton(const std::string& Content,
                                                      TActivationType ActivationType,
                                                      const std::string& Arguments) {
    // An empty image URI means no imageUri attribute.
    return AddButton(Content, ActivationType, Arguments, "");
}

TToastContentBuilder& TToastContentBuilder::AddButton(const std::string& Content,
                                                      TActivationType ActivationType,
                                                      const std::string& Arguments,
                                                      const std::string& ImageURI) {
    const std::string activation = ActivationTypeToString(ActivationType);
    TWinXMLNode* action = EnsureActions()->Nodes().AddNode("action");
    auto& attributes = action->Attributes();
    attributes.SetAttribute("content", Content);
    attributes.SetAttribute("arguments", Arguments);
    // Default activation writes no activationType, so the button follows the toast's own setting.
    if (!activation.empty())
        attributes.SetAttribute("activationType", activation);
    if (!ImageURI.empty())
        attributes.SetAttribute("imageUri", ImageURI);
    return *this;
}

TToastContentBuilder& TToastContentBuilder::AddInputTextBox(const std::string& ID,
                                                            const std::string& Placeholder,
                                                            const std::string& Title) {
    // The text box is an input of type text under the shared actions element, with title and
    // placeholder written as given.
    TWinXMLNode* input = EnsureActions()->Nodes().AddNode("input");
    auto& attributes = input->Attributes();
    attributes.SetAttribute("id", ID);
    attributes.SetAttribute("type", "text");
    attributes.SetAttribute("title", Title);
    attributes.SetAttribute("placeHolderContent", Placeholder);
    return *this;
}

TToastContentBuilder& TToastContentBuilder::AddComboBox(const std::string& ID,
                                                        const std::string& Title,
                                                        const std::string& SelectedItemID,
                                                        const std::vector<TToastComboItem>& Items) {
    // The default selection is written as given, without checking it against Items. An empty Items
    // list gives a selection input with no choices, and the choices are written in vector order.
    TWinXMLNode* input = EnsureActions()->Nodes().AddNode("input");
    auto& attributes = input->Attributes();
    attributes.SetAttribute("id", ID);
    attributes.SetAttribute("type", "selection");
    attributes.SetAttribute("title", Title);
    attributes.SetAttribute("defaultInput", SelectedItemID);
    for (const auto& item : Items) {
        TWinXMLNode* selection = input->Nodes().AddNode("selection");
        selection->Attributes().SetAttribute("id", item.ID);
        selection->Attributes().SetAttribute("content", item.Content);
    }
    return *this;
}

TToastContentBuilder& TToastContentBuilder::SetActivationType(TActivationType Value) {
    const std::string text = ActivationTypeToString(Value);
    // Default deletes the attribute, so a later call can undo an earlier SetActivationType.
    // SetDuration and SetScenario follow the same rule.
    if (text.empty())
        FXML->Attributes().DeleteAttribute("activationType");
    else
        FXML->Attributes().SetAttribute("activationType", text);
    return *this;
}

TToastContentBuilder& TToastContentBuilder::SetLaunchURI(const std::string& URI) {
    // Always written, even an empty URI, and a later call overwrites an earlier one.
    FXML->Attributes().SetAttribute("launch", URI);
    return *this;
}

TToastContentBuilder& TToastContentBuilder::SetDuration(TToastDuration Duration) {
    const std::string text = ToastDurationToString(Duration);
    if (text.empty())
        FXML->Attributes().DeleteAttribute("duration");
    else
        FXML->Attributes().SetAttribute("duration", text);
    return *this;
}

TToastContentBuilder& TToastContentBuilder::SetScenario(TToastScenario Scenario) {
    const std::string text = ToastScenarioToString(Scenario);
    if (text.empty())
        FXML->Attributes().DeleteAttribute("scenario");
    else
        FXML->Attributes().SetAttribute("scenario", text);
    return *this;
}

std::unique_ptr<TDomXMLDocument> TToastContentBuilder::GenerateXML() const {
    auto document = std::make_unique<TDomXMLDocument>();
    // Serializes and reparses the tree, so the returned document shares nothing with the builder.
    // A parse error propagates, and the builder stays as it was.
    document->Parse(FXML->OuterXML());
    return document;
}

} // namespace tav
