#pragma once
// Tav.WindowsRT: the small XML node tree that toast content is assembled
// in, the wrapper around the platform's XML document, and TWinBoolean.
#include "winrt/XmlDocument.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tav {

// Three-valued switch; WinDefault leaves the choice to the system.
enum class TWinBoolean { WinDefault, WinFalse, WinTrue };

// Base of the notification exceptions.
class EWinRTNotification : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An enumeration value outside its members: "Unknown cardinal value.".
class ENotificationUnknownCardinal : public EWinRTNotification {
public:
    ENotificationUnknownCardinal() : EWinRTNotification("Unknown cardinal value.") {}
};

// "default", "false", "true".
std::string WinBooleanToString(TWinBoolean value);

// Text handed to the platform must convert to a platform string (valid
// UTF-8 here); otherwise std::runtime_error "Unable to create HString for <s>".
void CheckHString(const std::string& s);

class TWinXMLNode;

struct TWinXMLAttribute {
    std::string Tag;
    std::string Value;
};

// The attributes of one node, in insertion order; tags are unique and
// compared exactly.
class TWinXMLAttributes {
public:
    // Replaces the value of an existing tag in place, else appends.
    void SetAttribute(const std::string& Tag, const std::string& Value);
    int FindAttribute(const std::string& ATag) const;
    bool HasAttribute(const std::string& ATag) const { return FindAttribute(ATag) != -1; }
    int Count() const { return static_cast<int>(FAttributes.size()); }

    // Index out of range throws std::out_of_range.
    const std::string& GetAttribute(int Index) const;
    const std::string& GetAttributeTag(int Index) const;
    // The value of the named attribute; an absent tag gives an empty text.
    std::string GetAttribute(const std::string& Tag) const;

    bool DeleteAttribute(int Index);
    bool DeleteAttribute(const std::string& ATag);

private:
    std::vector<TWinXMLAttribute> FAttributes;
};

// The children of one node. The list owns them; its node manager becomes
// each child's parent.
class TWinXMLNodes {
public:
    explicit TWinXMLNodes(TWinXMLNode* NodeManager) : FNodeManager(NodeManager) {}
    TWinXMLNodes(const TWinXMLNodes&) = delete;
    TWinXMLNodes& operator=(const TWinXMLNodes&) = delete;
    ~TWinXMLNodes() { Clear(); }

    // Creates a node with that tag at the end and returns it.
    TWinXMLNode* AddNode(const std::string& TagName);
    // Appends a node that has no parent and takes it over.
    TWinXMLNode* AttachNode(std::unique_ptr<TWinXMLNode> Node);
    // Moves a node that sits in a tree (this one or another) to the end of
    // this list. A node cannot be attached below itself
    // (std::invalid_argument), nor one without a parent: its owner is not
    // known here.
    TWinXMLNode* AttachNode(TWinXMLNode* Node);

    // Take a child out without destroying it: the caller gets it, with no
    // parent; null when nothing was removed.
    std::unique_ptr<TWinXMLNode> DetachNode(int Index);
    std::unique_ptr<TWinXMLNode> DetachNode(const TWinXMLNode* Node);
    // Take a child out and destroy it; whether something was removed.
    bool DeleteNode(int Index);
    bool DeleteNode(const TWinXMLNode* Node);

    int FindNode(const std::string& TagName) const;
    int FindNode(const TWinXMLNode* Node) const;
    bool HasNode(const std::string& TagName) const { return FindNode(TagName) != -1; }
    // Index out of range throws std::out_of_range.
    TWinXMLNode* GetNode(int Index) const;
    int Count() const { return static_cast<int>(FNodes.size()); }
    // Destroys all children, last first.
    void Clear();

private:
    std::vector<std::unique_ptr<TWinXMLNode>> FNodes;
    TWinXMLNode* FNodeManager;
};

// An element: tag, text placed before its children, children, attributes.
// Destroying a node destroys its children and attributes.
class TWinXMLNode {
public:
    TWinXMLNode();
    explicit TWinXMLNode(const std::string& TagName);
    TWinXMLNode(const TWinXMLNode&) = delete;
    TWinXMLNode& operator=(const TWinXMLNode&) = delete;
    virtual ~TWinXMLNode();

    const std::string& TagName() const { return FTagName; }
    // An empty name throws std::runtime_error "Tag name cannot be empty.".
    void TagName(const std::string& Value);
    TWinXMLNode* Parent() const { return FParent; }
    const std::string& Contents() const { return FContents; }
    void Contents(const std::string& Value) { FContents = Value; }
    TWinXMLNodes& Nodes() { return FNodes; }
    const TWinXMLNodes& Nodes() const { return FNodes; }
    TWinXMLAttributes& Attributes() { return FAttributes; }
    const TWinXMLAttributes& Attributes() const { return FAttributes; }

    // The element as text. Contents and attribute values are escaped, so
    // the text is well-formed whatever they hold.
    std::string OuterXML() const;
    std::string ToString() const { return OuterXML(); }
    // Contents followed by each child's OuterXML.
    std::string InnerXML() const;

    // Takes the node out of its parent's list; the caller owns it from then
    // on. Null (and nothing changes) when the node has no parent.
    std::unique_ptr<TWinXMLNode> Detach();
    // Takes the node out of its parent's list and destroys it. A node
    // without a parent belongs to whoever made it and is left alone; the
    // result tells whether the node was destroyed.
    bool Delete();

private:
    friend class TWinXMLNodes;

    std::string FTagName;
    TWinXMLNode* FParent = nullptr;
    std::string FContents;
    TWinXMLNodes FNodes;
    TWinXMLAttributes FAttributes;
};

// Root of a tree; its tag name defaults to "xml".
class TWinXMLDocument : public TWinXMLNode {
public:
    TWinXMLDocument() : TWinXMLNode("xml") {}
    explicit TWinXMLDocument(const std::string& TagName) : TWinXMLNode(TagName) {}
};

// Holds the platform's XML document.
class TDomXMLDocument {
public:
    // A new, empty document.
    TDomXMLDocument();
    // A new document with FromString parsed into it.
    explicit TDomXMLDocument(const std::string& FromString);
    // Wraps an existing platform document (shared, as platform objects are).
    explicit TDomXMLDocument(winrt::XmlDocument FromInterface);

    const winrt::XmlDocument& DomXML() const { return FDomXML; }

    // Loads the text into the platform document. Parse errors come as
    // winrt::XmlParseError; text that is no platform string as
    // std::runtime_error "Unable to create HString for <text>".
    void Parse(const std::string& XMLDocument);
    // The platform's serialisation of the document element (empty while
    // the document has none).
    std::string Format() const;

private:
    winrt::XmlDocument FDomXML;
};

} // namespace tav
