#pragma once
// Tav.WindowsRT.ToastContent: the toast builder, its value classes and the
// enumerations of the toast schema. The XML the builder writes is what the
// notification platform reads; element and attribute names, their order
// and the enumeration texts are fixed.
#include "tav/WindowsRT.h"

#include <memory>
#include <string>
#include <vector>

namespace tav {

class TNotification; // Tav.WindowsRT.NotificationManager

enum class TImageCrop { Default, None, Circle };
enum class TActivationType { Default, Foreground, Background, Protocol, System };
enum class TToastDuration { Default, Short, Long };
enum class TToastScenario { Default, Alarm, Reminder, IncomingCall, Urgent };

enum class TSoundEventValue {
    Default,
    NotificationDefault,
    NotificationIM,
    NotificationMail,
    NotificationReminder,
    NotificationSMS,
    NotificationLoopingAlarm,
    NotificationLoopingAlarm2,
    NotificationLoopingAlarm3,
    NotificationLoopingAlarm4,
    NotificationLoopingAlarm5,
    NotificationLoopingAlarm6,
    NotificationLoopingAlarm7,
    NotificationLoopingAlarm8,
    NotificationLoopingAlarm9,
    NotificationLoopingAlarm10,
    NotificationLoopingCall,
    NotificationLoopingCall2,
    NotificationLoopingCall3,
    NotificationLoopingCall4,
    NotificationLoopingCall5,
    NotificationLoopingCall6,
    NotificationLoopingCall7,
    NotificationLoopingCall8,
    NotificationLoopingCall9,
    NotificationLoopingCall10,
};

// The text each member writes; "" for Default (no attribute). A value
// outside the members throws ENotificationUnknownCardinal.
std::string ImageCropToString(TImageCrop value);
std::string ActivationTypeToString(TActivationType value);
std::string ToastDurationToString(TToastDuration value);
std::string ToastScenarioToString(TToastScenario value);
// "ms-winsoundevent:Notification." + suffix; "" for Default.
std::string SoundEventValueToString(TSoundEventValue value);

// A value placed into the toast. The builder owns every value handed to it
// and destroys it within the same call.
class TToastValue {
public:
    virtual ~TToastValue() = default;
    virtual std::string ToXML() const = 0;
};

class TToastValueString : public TToastValue {
public:
    explicit TToastValueString(std::string AValue) : Value(std::move(AValue)) {}
    // Shorthand for handing a text to the builder.
    static std::unique_ptr<TToastValue> Create(std::string AValue) {
        return std::make_unique<TToastValueString>(std::move(AValue));
    }
    std::string ToXML() const override { return Value; }

    std::string Value;
};

struct TToastComboItem {
    std::string ID;
    std::string Content;
};

using TToastValuePtr = std::unique_ptr<TToastValue>;

// Builds <toast><visual><binding template="ToastGeneric">...</binding>
// </visual>[<actions>...</actions>]</toast>. Every Add and Set returns the
// builder, so calls chain; elements are appended in call order. A call
// checks its arguments before it changes the tree, so a failing call adds
// nothing; a missing (null) value throws std::invalid_argument.
class TToastContentBuilder {
public:
    TToastContentBuilder();
    TToastContentBuilder(const TToastContentBuilder&) = delete;
    TToastContentBuilder& operator=(const TToastContentBuilder&) = delete;

    TToastContentBuilder& AddText(TToastValuePtr AText);
    TToastContentBuilder& AddHeroImage(TToastValuePtr URI, const std::string& AltText = "");
    TToastContentBuilder& AddAppLogoOverride(TToastValuePtr URI,
                                             TImageCrop AdaptiveCrop = TImageCrop::Default,
                                             const std::string& AltText = "");
    // RemoveMargin has no effect.
    TToastContentBuilder& AddInlineImage(TToastValuePtr URI, const std::string& AltText = "",
                                         TImageCrop AdaptiveCrop = TImageCrop::Default,
                                         bool RemoveMargin = false);
    TToastContentBuilder& AddProgressBar(TToastValuePtr Title, TToastValuePtr Value);
    TToastContentBuilder& AddProgressBar(TToastValuePtr Title, TToastValuePtr Value,
                                         TWinBoolean Indeterminate);
    TToastContentBuilder& AddProgressBar(TToastValuePtr Title, TToastValuePtr Value,
                                         TWinBoolean Indeterminate,
                                         TToastValuePtr ValueStringOverride, TToastValuePtr Status);
    TToastContentBuilder& AddAudio(const std::string& URI,
                                   TWinBoolean Loop = TWinBoolean::WinDefault,
                                   TWinBoolean Silent = TWinBoolean::WinDefault);
    TToastContentBuilder& AddAudio(TSoundEventValue CustomSound,
                                   TWinBoolean Loop = TWinBoolean::WinDefault,
                                   TWinBoolean Silent = TWinBoolean::WinDefault);
    TToastContentBuilder& AddHeader(const std::string& ID, const std::string& Title,
                                    const std::string& Arguments);
    TToastContentBuilder& AddButton(const std::string& Content, TActivationType ActivationType,
                                    const std::string& Arguments);
    TToastContentBuilder& AddButton(const std::string& Content, TActivationType ActivationType,
                                    const std::string& Arguments, const std::string& ImageURI);
    TToastContentBuilder& AddInputTextBox(const std::string& ID, const std::string& Placeholder,
                                          const std::string& Title);
    TToastContentBuilder& AddComboBox(const std::string& ID, const std::string& Title,
                                      const std::string& SelectedItemID,
                                      const std::vector<TToastComboItem>& Items);

    TToastContentBuilder& SetActivationType(TActivationType Value);
    TToastContentBuilder& SetLaunchURI(const std::string& URI);
    TToastContentBuilder& SetDuration(TToastDuration Duration);
    TToastContentBuilder& SetScenario(TToastScenario Scenario);

    // The root element ("toast") of the tree built so far.
    const TWinXMLDocument& XML() const { return *FXML; }
    std::string OuterXML() const { return FXML->OuterXML(); }

    // A new platform document holding the parsed text of the tree; the
    // caller owns it. Throws winrt::XmlParseError when the text does not
    // parse (a character XML does not allow in a value).
    std::unique_ptr<TDomXMLDocument> GenerateXML() const;

    // A new notification made from GenerateXML's document, which is
    // released once the notification exists; the caller owns it. The
    // notification class is constructed from a TDomXMLDocument& and keeps
    // what it needs of it (it is defined in Tav.WindowsRT.NotificationManager;
    // include that header where this is called).
    template <class N = TNotification> std::unique_ptr<N> CreateNotification() const {
        std::unique_ptr<TDomXMLDocument> document = GenerateXML();
        return std::make_unique<N>(*document);
    }

    // NotifObject := CreateNotification, then the builder lets go of its
    // tree and starts over as a fresh builder (the object itself belongs to
    // whoever holds it; a temporary builder is gone at the end of the
    // statement). On failure NotifObject and the builder stay as they were.
    template <class N = TNotification>
    void CreateNotificationAndFree(std::unique_ptr<N>& NotifObject) {
        NotifObject = CreateNotification<N>();
        Reset();
    }

private:
    void Reset();
    TWinXMLNode* EnsureActions();

    std::unique_ptr<TWinXMLDocument> FXML;
    TWinXMLNode* FXMLVisual = nullptr;
    TWinXMLNode* FXMLBinding = nullptr;
    TWinXMLNode* FXMLActions = nullptr;
};

} // namespace tav
