#pragma once
// The XML document object of the notification platform, in the shape of
// Windows.Data.Xml.Dom: XmlDocument, XmlNode, XmlElement, XmlNodeList.
//
// Objects are references, as on the platform: copying a handle copies the
// reference, and a node keeps its document's storage alive. Nodes are never
// freed while a handle may still point at them: a node taken out of the tree
// (RemoveChild, RemoveAttribute, InnerText) or created and never inserted
// lives until its document storage goes. LoadXml gives the document new
// storage; nodes of the old content stay readable but belong to another
// document from then on.
//
// Loading is safe for hostile text: no DTD at all (so no external or
// recursive entities), no network, input size and nesting depth bounded.
// Names and texts are UTF-8; whatever a setter accepts serialises to text
// that LoadXml reads back.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct _xmlNode;

namespace winrt {

using HRESULT = std::int32_t;

inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
// HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)
inline constexpr HRESULT E_FILE_TOO_LARGE = static_cast<HRESULT>(0x800700DFu);

// A failed platform call: the HRESULT and a readable message.
class HResultError : public std::runtime_error {
public:
    HResultError(HRESULT code, const std::string& message)
        : std::runtime_error(message), code_(code) {}
    HRESULT code() const noexcept { return code_; }

private:
    HRESULT code_;
};

// LoadXml on text that is not a well-formed, acceptable document. line and
// column are 1-based, 0 when the failure has no position (size limit).
class XmlParseError : public HResultError {
public:
    XmlParseError(HRESULT code, const std::string& message, int line, int column)
        : HResultError(code, message), line_(line), column_(column) {}
    int line() const noexcept { return line_; }
    int column() const noexcept { return column_; }

private:
    int line_, column_;
};

// Larger text is refused before parsing; a toast is a few kilobytes.
inline constexpr std::size_t kMaxXmlTextSize = 1u << 20;
// Deeper nesting is refused (parsing and building alike).
inline constexpr int kMaxXmlDepth = 256;

enum class NodeType {
    Invalid = 0,
    ElementNode = 1,
    AttributeNode = 2,
    TextNode = 3,
    DataSectionNode = 4,
    EntityReferenceNode = 5,
    EntityNode = 6,
    ProcessingInstructionNode = 7,
    CommentNode = 8,
    DocumentNode = 9,
    DocumentTypeNode = 10,
    DocumentFragmentNode = 11,
    NotationNode = 12,
};

namespace detail {
struct Storage;
struct Access;
} // namespace detail

class XmlElement;
class XmlNodeList;

// Any node. A default-constructed handle is null (operator bool false);
// calling a member on it throws HResultError(E_INVALIDARG).
class XmlNode {
public:
    XmlNode() = default;

    explicit operator bool() const noexcept { return node_ != nullptr; }
    bool operator==(const XmlNode& other) const noexcept { return node_ == other.node_; }

    winrt::NodeType NodeType() const;
    // Element and attribute name (with prefix), "#text", "#comment",
    // "#cdata-section", "#document", or a processing instruction's target.
    std::string NodeName() const;
    // Text of a text, CDATA, comment, processing instruction or attribute
    // node; empty for elements and the document.
    std::string NodeValue() const;
    // All text below the node, concatenated in document order.
    std::string InnerText() const;
    // Replaces all children by one text node (an empty text: no children).
    void InnerText(const std::string& text) const;
    // The node's own markup; for the document, its children's markup.
    std::string GetXml() const;

    // Attributes have no parent and no siblings, as in the DOM.
    XmlNode ParentNode() const;
    XmlNode FirstChild() const;
    XmlNode LastChild() const;
    XmlNode PreviousSibling() const;
    XmlNode NextSibling() const;
    XmlNodeList ChildNodes() const;
    bool HasChildNodes() const;

    // Tree changes. The new child must belong to the same document and must
    // not be this node or one of its ancestors; a child that sits elsewhere
    // in the tree is moved. They return the inserted or removed node.
    XmlNode AppendChild(const XmlNode& newChild) const;
    XmlNode InsertBefore(const XmlNode& newChild, const XmlNode& referenceChild) const;
    XmlNode ReplaceChild(const XmlNode& newChild, const XmlNode& referenceChild) const;
    XmlNode RemoveChild(const XmlNode& child) const;

    // XPath 1.0, relative to this node. SelectSingleNode gives the first
    // match in document order or a null node.
    XmlNode SelectSingleNode(const std::string& xpath) const;
    XmlNodeList SelectNodes(const std::string& xpath) const;

    // The element behind this node, or a null element when it is none.
    XmlElement AsElement() const;

protected:
    XmlNode(std::shared_ptr<detail::Storage> storage, _xmlNode* node)
        : storage_(std::move(storage)), node_(node) {}
    _xmlNode* Checked() const;

    std::shared_ptr<detail::Storage> storage_;
    _xmlNode* node_ = nullptr;

    friend struct detail::Access;
};

class XmlElement : public XmlNode {
public:
    XmlElement() = default;

    std::string TagName() const;
    // The value, or an empty text when the attribute is absent.
    std::string GetAttribute(const std::string& name) const;
    bool HasAttribute(const std::string& name) const;
    // Adds the attribute at the end, or replaces the value in place.
    void SetAttribute(const std::string& name, const std::string& value) const;
    void RemoveAttribute(const std::string& name) const;
    // Attribute names in document order.
    std::vector<std::string> AttributeNames() const;
    // Descendant elements with that tag name ("*": all), document order.
    XmlNodeList GetElementsByTagName(const std::string& name) const;

private:
    using XmlNode::XmlNode;
    friend struct detail::Access;
};

// A snapshot list of nodes.
class XmlNodeList {
public:
    XmlNodeList() = default;
    explicit XmlNodeList(std::vector<XmlNode> nodes) : nodes_(std::move(nodes)) {}

    std::uint32_t Size() const noexcept { return static_cast<std::uint32_t>(nodes_.size()); }
    std::uint32_t Length() const noexcept { return Size(); }
    // A null node past the end, as Item does on the platform.
    XmlNode Item(std::uint32_t index) const;
    // Throws std::out_of_range past the end.
    XmlNode GetAt(std::uint32_t index) const;

    auto begin() const noexcept { return nodes_.begin(); }
    auto end() const noexcept { return nodes_.end(); }

private:
    std::vector<XmlNode> nodes_;
};

class XmlDocument {
public:
    // A new, empty document.
    XmlDocument();

    // Replaces the content by the parsed text. On failure the content stays
    // as it was and XmlParseError tells where and why.
    void LoadXml(const std::string& xml) const;
    // The document's markup, without an XML declaration.
    std::string GetXml() const;

    // The root element, or a null element while there is none.
    XmlElement DocumentElement() const;
    XmlElement CreateElement(const std::string& tagName) const;
    XmlNode CreateTextNode(const std::string& data) const;
    XmlNode CreateComment(const std::string& data) const;

    XmlNodeList GetElementsByTagName(const std::string& name) const;
    XmlNode SelectSingleNode(const std::string& xpath) const;
    XmlNodeList SelectNodes(const std::string& xpath) const;
    XmlNodeList ChildNodes() const;
    // Appends to the document node: at most one element, plus comments.
    XmlNode AppendChild(const XmlNode& newChild) const;
    XmlNode RemoveChild(const XmlNode& child) const;

    // The document as a node (NodeType DocumentNode).
    XmlNode AsNode() const;

    bool operator==(const XmlDocument& other) const noexcept { return state_ == other.state_; }

private:
    std::shared_ptr<detail::Storage> Current() const;

    struct State;
    std::shared_ptr<State> state_;
};

} // namespace winrt
