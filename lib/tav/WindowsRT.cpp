/*
 * Builds a small element tree whose nodes own their children and write themselves out as escaped
 * XML text. It also wraps the platform's XML document that such text is loaded into. A TWinXMLNode
 * holds a TWinXMLNodes list that owns each child through unique_ptr and records the node as that
 * child's parent. Attach, detach and delete move ownership between lists and the caller while
 * keeping each parent pointer in step. OuterXML recurses through InnerXML down the tree, and
 * CheckHString vets text before TDomXMLDocument::Parse hands it to the platform.
 */
#include "tav/WindowsRT.h"

#include "win/Unicode.h"

#include <algorithm>

namespace tav {

namespace {

// Markup characters are escaped so that a text can never end an element
// or open a new one; quotes only matter inside attribute values. Line
// breaks stay as they are (the parser turns CR into LF, as the system does).
void AppendEscaped(std::string& out, const std::string& text, bool attribute) {
    // Works byte by byte, so multi-byte UTF-8 sequences pass through unchanged and only the ASCII
    // markup characters are replaced. Example: a<b & "c" gives a&lt;b &amp; "c" as contents, and
    // a&lt;b &amp; &quot;c&quot; as an attribute value.
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            if (attribute) {
                out += "&quot;";
                break;
            }
            // Outside an attribute a double quote cannot close anything, so it is copied as it is.
            out += c;
            break;
        default:
            out += c;
        }
    }
}

} // namespace

std::string WinBooleanToString(TWinBoolean value) {
    switch (value) {
    case TWinBoolean::WinDefault:
        return "default";
    case TWinBoolean::WinFalse:
        return "false";
    case TWinBoolean::WinTrue:
        return "true";
    }
    // Reached only for a value outside the three enumerators, such as one cast from an integer.
    throw ENotificationUnknownCardinal();
}

void CheckHString(const std::string& s) {
    // Only the check is made here; the caller passes the string on unchanged.
    if (!win::IsValidUtf8(s))
        throw std::runtime_error("Unable to create HString for " + s);
}

// ---- TWinXMLAttributes --------------------------------------------------------

void TWinXMLAttributes::SetAttribute(const std::string& Tag, const std::string& Value) {
    // Setting an existing tag keeps its position, so attributes are written in the order of their
    // first insertion.
    const int index = FindAttribute(Tag);
    if (index != -1)
        FAttributes[static_cast<std::size_t>(index)].Value = Value;
    else
        FAttributes.push_back({Tag, Value});
}

int TWinXMLAttributes::FindAttribute(const std::string& ATag) const {
    for (std::size_t i = 0; i < FAttributes.size(); ++i)
        if (FAttributes[i].Tag == ATag)
            return static_cast<int>(i);
    // -1 is the not-found value every caller tests for; DeleteAttribute by tag passes it on to the
    // index overload, which turns it into false.
    return -1;
}

const std::string& TWinXMLAttributes::GetAttribute(int Index) const {
    if (Index < 0 || Index >= Count())
        throw std::out_of_range("Attribute index out of range.");
    return FAttributes[static_cast<std::size_t>(Index)].Value;
}

const std::string& TWinXMLAttributes::GetAttributeTag(int Index) const {
    if (Index < 0 || Index >= Count())
        throw std::out_of_range("Attribute index out of range.");
    return FAttributes[static_cast<std::size_t>(Index)].Tag;
}

std::string TWinXMLAttributes::GetAttribute(const std::string& Tag) const {
    const int index = FindAttribute(Tag);
    // An absent tag and a tag with an empty value give the same result; HasAttribute tells the two
    // apart.
    return index == -1 ? std::string() : FAttributes[static_cast<std::size_t>(index)].Value;
}

bool TWinXMLAttributes::DeleteAttribute(int Index) {
    if (Index < 0 || Index >= Count())
        return false;
    FAttributes.erase(FAttributes.begin() + Index);
    return true;
}

bool TWinXMLAttributes::DeleteAttribute(const std::string& ATag) {
    return DeleteAttribute(FindAttribute(ATag));
}

// ---- TWinXMLNodes -------------------------------------------------------------

TWinXMLNode* TWinXMLNodes::AddNode(const std::string& TagName) {
    return AttachNode(std::make_unique<TWinXMLNode>(TagName));
}

TWinXMLNode* TWinXMLNodes::AttachNode(std::unique_ptr<TWinXMLNode> Node) {
    if (!Node)
        throw std::invalid_argument("No node to attach.");
    if (Node->FParent != nullptr)
        throw std::invalid_argument("The node already has a parent.");
    // Walks up from the list's owner through every ancestor. If the node is among them, attaching
    // would make it its own descendant and turn the parent chain into a loop. Example: attaching
    // root R to the list of its grandchild G finds R two steps up from G.
    for (const TWinXMLNode* a = FNodeManager; a != nullptr; a = a->FParent)
        if (a == Node.get())
            throw std::invalid_argument("A node cannot be attached below itself.");
    // Set before the push so the node never sits in this list without pointing back at its owner.
    Node->FParent = FNodeManager;
    FNodes.push_back(std::move(Node));
    return FNodes.back().get();
}

TWinXMLNode* TWinXMLNodes::AttachNode(TWinXMLNode* Node) {
    if (Node == nullptr)
        throw std::invalid_argument("No node to attach.");
    if (Node->FParent == nullptr)
        throw std::invalid_argument("A node without a parent is attached by handing it over.");
    // Check before detaching, so a refused move leaves the tree as it was.
    for (const TWinXMLNode* a = FNodeManager; a != nullptr; a = a->FParent)
        if (a == Node)
            throw std::invalid_argument("A node cannot be attached below itself.");
    // Detach takes ownership back from the old parent's list, and the owning overload then appends
    // the node. A node already in this list is thereby moved to its end: children A, B, C with A
    // attached again give B, C, A.
    return AttachNode(Node->Detach());
}

std::unique_ptr<TWinXMLNode> TWinXMLNodes::DetachNode(int Index) {
    if (Index < 0 || Index >= Count())
        return nullptr;
    // The owner is moved out before the slot is erased, so erasing does not destroy the node.
    auto node = std::move(FNodes[static_cast<std::size_t>(Index)]);
    FNodes.erase(FNodes.begin() + Index);
    // Clearing the parent lets the owning AttachNode accept this node again later.
    node->FParent = nullptr;
    return node;
}

std::unique_ptr<TWinXMLNode> TWinXMLNodes::DetachNode(const TWinXMLNode* Node) {
    return DetachNode(FindNode(Node));
}

bool TWinXMLNodes::DeleteNode(int Index) {
    // The detached node is a temporary destroyed at the end of this statement, and that is what
    // deletes it.
    return DetachNode(Index) != nullptr;
}

bool TWinXMLNodes::DeleteNode(const TWinXMLNode* Node) {
    return DetachNode(Node) != nullptr;
}

int TWinXMLNodes::FindNode(const std::string& TagName) const {
    for (std::size_t i = 0; i < FNodes.size(); ++i)
        if (FNodes[i]->TagName() == TagName)
            return static_cast<int>(i);
    return -1;
}

int TWinXMLNodes::FindNode(const TWinXMLNode* Node) const {
    for (std::size_t i = 0; i < FNodes.size(); ++i)
        if (FNodes[i].get() == Node)
            return static_cast<int>(i);
    return -1;
}

TWinXMLNode* TWinXMLNodes::GetNode(int Index) const {
    if (Index < 0 || Index >= Count())
        throw std::out_of_range("Node index out of range.");
    return FNodes[static_cast<std::size_t>(Index)].get();
}

void TWinXMLNodes::Clear() {
    // Popping from the back destroys the last child first, and each child's own list clears its
    // children the same way.
    while (!FNodes.empty())
        FNodes.pop_back();
}

// ---- TWinXMLNode --------------------------------------------------------------

TWinXMLNode::TWinXMLNode() : TWinXMLNode("node") {}

// FNodes is given this node, so every child attached through it records this node as its parent.
// The setter is used so that an empty name throws here too.
TWinXMLNode::TWinXMLNode(const std::string& TagName) : FNodes(this) {
    this->TagName(TagName);
}

TWinXMLNode::~TWinXMLNode() = default;

void TWinXMLNode::TagName(const std::string& Value) {
    if (Value.empty())
        throw std::runtime_error("Tag name cannot be empty.");
    FTagName = Value;
}

std::string TWinXMLNode::InnerXML() const {
    std::string inner;
    // Contents always come before the children, so a node cannot place text between two children.
    AppendEscaped(inner, FContents, false);
    for (int i = 0; i < FNodes.Count(); ++i)
        inner += FNodes.GetNode(i)->OuterXML();
    return inner;
}

std::string TWinXMLNode::OuterXML() const {
    // Built first because an empty inner text selects the self-closing form. Example: tag text
    // with attribute id=1 and nothing inside gives <text id="1"/>; with contents Hi it gives <text
    // id="1">Hi</text>.
    const std::string inner = InnerXML();
    std::string out = "<" + FTagName;
    for (int i = 0; i < FAttributes.Count(); ++i) {
        out += ' ';
        out += FAttributes.GetAttributeTag(i);
        out += "=\"";
        AppendEscaped(out, FAttributes.GetAttribute(i), true);
        out += '"';
    }
    if (inner.empty())
        return out + "/>";
    return out + ">" + inner + "</" + FTagName + ">";
}

std::unique_ptr<TWinXMLNode> TWinXMLNode::Detach() {
    if (FParent == nullptr)
        return nullptr;
    // Passing this finds the node by identity in the parent's list, not by its tag name.
    return FParent->FNodes.DetachNode(this);
}

bool TWinXMLNode::Delete() {
    if (FParent == nullptr)
        return false;
    // On success nothing may be read from this node once the call returns, because the node no
    // longer exists.
    return FParent->FNodes.DeleteNode(this); // destroys this
}

// ---- TDomXMLDocument ----------------------------------------------------------

TDomXMLDocument::TDomXMLDocument() = default;

TDomXMLDocument::TDomXMLDocument(const std::string& FromString) {
    Parse(FromString);
}

TDomXMLDocument::TDomXMLDocument(winrt::XmlDocument FromInterface)
    : FDomXML(std::move(FromInterface)) {}

void TDomXMLDocument::Parse(const std::string& XMLDocument) {
    // Checked first, so text that is not valid UTF-8 raises std::runtime_error before it reaches
    // the platform document.
    CheckHString(XMLDocument);
    FDomXML.LoadXml(XMLDocument);
}

std::string TDomXMLDocument::Format() const {
    const auto root = FDomXML.DocumentElement();
    return root ? root.GetXml() : std::string();
}

} // namespace tav
