/*
 * Implements the XmlDocument DOM on top of a libxml2 tree. Every XmlNode and XmlElement handle
 * holds a shared reference to a Storage, which owns the libxml2 document and every node that ever
 * left it, so a node is freed only when the last handle and document let go. Changes to the tree
 * go through CheckInsert, Unlink and Link: Unlink records a removed node in Storage::loose, and
 * Link splices nodes in by hand, so no libxml2 call frees a node a handle may still point at.
 * Text, names and parsed input must be UTF-8 made of XML characters, parsing refuses any DTD, and
 * element nesting is held to kMaxXmlDepth both when loading and when building. LoadXml swaps in a
 * fresh Storage, and handles taken before it stay bound to the old one.
 */
#include "winrt/XmlDocument.h"

#include "win/Unicode.h"

#include <algorithm>
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <mutex>
#include <string_view>

namespace winrt {

namespace detail {

// One libxml2 document and every node that was ever outside its tree. Such
// nodes are freed only with the storage, so a handle never dangles.
struct Storage {
    // Owned: freed by the destructor, after the loose nodes.
    xmlDocPtr doc = nullptr;
    // May hold duplicates and nodes that were put back into a tree, because CreateElement and each
    // Unlink push without checking; the destructor sorts this out.
    std::vector<xmlNodePtr> loose;

    explicit Storage(xmlDocPtr d) : doc(d) {}
    // Copying is deleted because both copies would free the same document and nodes.
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    ~Storage() {
        // Only the roots of loose subtrees are freed; a loose node that was
        // inserted again goes with its new ancestors. Pick the roots before
        // freeing anything, as freeing one may free another listed node.
        std::sort(loose.begin(), loose.end());
        // Duplicates come from a node listed more than once, e.g. CreateElement lists it, then
        // AppendChild followed by RemoveChild lists it again; each root must be freed exactly
        // once.
        loose.erase(std::unique(loose.begin(), loose.end()), loose.end());
        std::vector<xmlNodePtr> roots;
        // A listed node that has a parent now belongs to the document or to another loose subtree
        // and is freed with that tree.
        for (xmlNodePtr n : loose)
            if (n->parent == nullptr)
                roots.push_back(n);
        for (xmlNodePtr n : roots)
            xmlFreeNode(n); // frees attributes through xmlFreeProp too
        // Loose nodes are freed first because they still point at this document through their doc
        // field, which libxml2 reads while freeing them.
        xmlFreeDoc(doc);
    }
};

// Lets the file's free functions build handles from raw pointers and read their private fields.
// Node turns nullptr into a null handle, and Element does the same for any node that is not an
// element, so parent, child and sibling pointers can be passed straight through.
struct Access {
    static XmlNode Node(const std::shared_ptr<Storage>& s, xmlNodePtr n) {
        if (n == nullptr)
            return {};
        return XmlNode(s, n);
    }
    static XmlElement Element(const std::shared_ptr<Storage>& s, xmlNodePtr n) {
        if (n == nullptr || n->type != XML_ELEMENT_NODE)
            return {};
        return XmlElement(s, n);
    }
    static xmlNodePtr Raw(const XmlNode& n) { return n.node_; }
    static const std::shared_ptr<Storage>& StorageOf(const XmlNode& n) { return n.storage_; }
};

} // namespace detail

namespace {

using detail::Access;
using detail::Storage;

void InitLibxml() {
    // A function-local once_flag, so concurrent first uses run xmlInitParser exactly once per
    // process.
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

[[noreturn]] void Fail(HRESULT code, const std::string& message) {
    throw HResultError(code, message);
}

// Every libxml2 constructor call is wrapped in Check, so a null result is reported as
// E_OUTOFMEMORY rather than dereferenced.
template <class T> T* Check(T* p) {
    if (p == nullptr)
        Fail(E_OUTOFMEMORY, "Out of memory.");
    return p;
}

const xmlChar* X(const std::string& s) {
    // The pointer is valid only while s is alive and unchanged.
    return reinterpret_cast<const xmlChar*>(s.c_str());
}

std::string S(const xmlChar* s) {
    // A null libxml2 string becomes the empty string.
    return s ? reinterpret_cast<const char*>(s) : std::string();
}

// Takes ownership of a libxml2 string.
std::string Take(xmlChar* s) {
    // Copies the string before freeing it, so callers can wrap xmlNodeGetContent directly; a null
    // result gives an empty string.
    std::string r = S(s);
    xmlFree(s);
    return r;
}

// Decodes one UTF-8 sequence at text[i]; returns the code point and moves
// i past it, or returns -1 for a malformed or overlong sequence.
long NextCodePoint(std::string_view text, std::size_t& i) {
    char32_t cp = 0;
    // DecodeUtf8 returns the length of the sequence, with 0 meaning invalid. Example: for "é"
    // stored as C3 A9, cp is 0xE9 and i advances by 2.
    const std::size_t length = win::DecodeUtf8(text, i, cp);
    if (length == 0)
        return -1;
    i += length;
    return static_cast<long>(cp);
}

bool IsXmlChar(long cp) {
    // Allows tab, LF and CR but no other control character, and excludes the surrogate range and
    // U+FFFE/U+FFFF. For example, U+0001 is refused and U+FFFD is accepted.
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Offset of the first byte that is not valid UTF-8, or npos.
std::size_t InvalidUtf8At(std::string_view text) {
    // i advances only through NextCodePoint. Example: "ab\xFF" returns 2, the offset of the stray
    // byte.
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        if (NextCodePoint(text, i) < 0)
            return at;
    }
    return std::string_view::npos;
}

// Text that goes into a node must be UTF-8 made of XML characters, or the
// document could not be written out and read back.
void CheckText(const std::string& text, const char* what) {
    for (std::size_t i = 0; i < text.size();) {
        // Encoding is checked before the character set, so bad bytes report the UTF-8 message and
        // a valid but forbidden code point such as U+0001 reports the second one.
        const long cp = NextCodePoint(text, i);
        if (cp < 0)
            Fail(E_INVALIDARG, std::string(what) + " is not valid UTF-8.");
        if (!IsXmlChar(cp))
            Fail(E_INVALIDARG,
                 std::string(what) + " contains a character that XML does not allow.");
    }
}

void CheckName(const std::string& name, const char* what) {
    CheckText(name, what);
    // xmlValidateNCName returns 0 for a valid name. Colons are not allowed, so prefixed names such
    // as "a:b" are refused for new elements and attributes. The empty case is tested explicitly.
    if (name.empty() || xmlValidateNCName(X(name), 0) != 0)
        Fail(E_INVALIDARG, std::string(what) + " \"" + name + "\" is not a valid XML name.");
}

bool IsAttribute(xmlNodePtr n) {
    // An attribute node is an xmlAttr whose layout differs from xmlNode after the doc field, so
    // callers test this before reading fields such as ns or properties.
    return n->type == XML_ATTRIBUTE_NODE;
}

bool IsDocument(xmlNodePtr n) {
    // Both document kinds end the upward walks in DepthOf and count as parents in CheckInsert.
    return n->type == XML_DOCUMENT_NODE || n->type == XML_HTML_DOCUMENT_NODE;
}

// Qualified name of an element or attribute (prefix:local).
std::string QualifiedName(xmlNodePtr n) {
    // xmlAttr shares xmlNode's leading fields up to doc, but not ns's offset.
    xmlNsPtr ns = IsAttribute(n) ? reinterpret_cast<xmlAttrPtr>(n)->ns : n->ns;
    // Example: element b bound to prefix x gives "x:b"; with a default namespace (no prefix) it
    // gives just "b".
    std::string name = S(n->name);
    if (ns != nullptr && ns->prefix != nullptr)
        return S(ns->prefix) + ":" + name;
    return name;
}

xmlAttrPtr FindAttribute(xmlNodePtr element, const std::string& name) {
    // Linear search that returns the first match. The comparison is literal on prefix:local, so
    // GetAttribute("x:id") finds an attribute written as x:id, whatever namespace URI x stands
    // for.
    for (xmlAttrPtr a = element->properties; a != nullptr; a = a->next)
        if (QualifiedName(reinterpret_cast<xmlNodePtr>(a)) == name)
            return a;
    return nullptr;
}

// Replaces an attribute's value, taken verbatim (no entity parsing).
void SetAttributeValue(xmlAttrPtr attr, const std::string& value) {
    // The new text node is made before the old value is freed, so if allocation fails the
    // attribute keeps its old value.
    xmlNodePtr text = Check(xmlNewDocText(attr->doc, X(value)));
    // The old value nodes are freed at once rather than kept loose: FirstChild, ChildNodes and the
    // other child accessors never hand out an attribute's children.
    xmlFreeNodeList(attr->children);
    attr->children = attr->last = text;
    text->parent = reinterpret_cast<xmlNodePtr>(attr);
}

int DepthOf(xmlNodePtr n) {
    // Counts n and its ancestors below the document. Example: an element directly under the
    // document has depth 1, the document itself 0, and a loose node with no parent 1.
    int depth = 0;
    for (; n != nullptr && !IsDocument(n); n = n->parent)
        ++depth;
    return depth;
}

// Levels of elements in the subtree at n, n included when it is one.
int HeightOf(xmlNodePtr root) {
    // Iterative pre-order walk that descends only into elements. Example: <a><b><c/></b>t</a>
    // gives 3, and a lone text node gives 0.
    int best = 0;
    int depth = 0;
    xmlNodePtr n = root;
    while (n != nullptr) {
        if (n->type == XML_ELEMENT_NODE)
            best = std::max(best, depth + 1);
        if (n->type == XML_ELEMENT_NODE && n->children != nullptr) {
            n = n->children;
            ++depth;
            continue;
        }
        // Climbs back up until a node has a next sibling, but never past root, so root's own
        // siblings are never visited.
        while (n != root && n->next == nullptr) {
            n = n->parent;
            --depth;
        }
        if (n == root)
            break;
        n = n->next;
    }
    return best;
}

template <class F> void ForEachDescendant(xmlNodePtr root, F&& f) {
    // Visits root's descendants in document order with root itself excluded, and descends only
    // into elements.
    xmlNodePtr n = root->children;
    while (n != nullptr) {
        f(n);
        if (n->type == XML_ELEMENT_NODE && n->children != nullptr) {
            n = n->children;
            continue;
        }
        // Climbing back to root means the whole subtree is done; the walk stops there instead of
        // moving on to root's siblings.
        while (n != nullptr && n->next == nullptr) {
            n = n->parent;
            if (n == root)
                return;
        }
        if (n != nullptr)
            n = n->next;
    }
}

std::string Serialize(xmlNodePtr n) {
    // An attribute is written as one name="value" pair. Quotes and markup characters are escaped,
    // and newline, CR and tab become character references, because a parser would turn them into
    // spaces when it normalizes the value on reading.
    if (IsAttribute(n)) {
        std::string value = Take(xmlNodeGetContent(n));
        std::string out = QualifiedName(n) + "=\"";
        for (char c : value) {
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
                out += "&quot;";
                break;
            case '\n':
                out += "&#10;";
                break;
            case '\r':
                out += "&#13;";
                break;
            case '\t':
                out += "&#9;";
                break;
            default:
                out += c;
            }
        }
        return out + "\"";
    }
    // A document is written as the concatenation of its children with no XML declaration, e.g.
    // "<!--c--><toast/>".
    if (IsDocument(n)) {
        std::string out;
        for (xmlNodePtr c = n->children; c != nullptr; c = c->next)
            out += Serialize(c);
        return out;
    }
    xmlBufferPtr buf = Check(xmlBufferCreate());
    // XML_SAVE_NO_DECL leaves out the declaration; XML_SAVE_AS_XML forces XML syntax even for an
    // HTML document node.
    xmlSaveCtxtPtr save = xmlSaveToBuffer(buf, "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_AS_XML);
    if (save == nullptr) {
        xmlBufferFree(buf);
        Fail(E_OUTOFMEMORY, "Out of memory.");
    }
    const long rc = xmlSaveTree(save, n);
    // The context is closed and the buffer copied and freed before rc is checked, so a failed save
    // leaks nothing.
    xmlSaveClose(save);
    std::string out(reinterpret_cast<const char*>(xmlBufferContent(buf)),
                    static_cast<std::size_t>(xmlBufferLength(buf)));
    xmlBufferFree(buf);
    if (rc < 0)
        Fail(E_FAIL, "The node could not be written as XML.");
    return out;
}

// Puts child (not in any tree) into parent before `before`, or at the end.
// Done by hand because libxml2's own insertion merges adjacent text nodes
// and frees one of them, which would leave a handle dangling.
void Link(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr before) {
    // The caller must have unlinked child first, since its old prev/next links are overwritten
    // without being repaired. Example: with before set to the first child, child becomes
    // parent->children.
    child->parent = parent;
    if (before != nullptr) {
        child->next = before;
        child->prev = before->prev;
        if (before->prev != nullptr)
            before->prev->next = child;
        else
            parent->children = child;
        before->prev = child;
    } else {
        child->next = nullptr;
        child->prev = parent->last;
        if (parent->last != nullptr)
            parent->last->next = child;
        else
            parent->children = child;
        parent->last = child;
    }
}

void Unlink(Storage& storage, xmlNodePtr n) {
    // Does nothing for a node that is already loose, so a node is listed only when it leaves a
    // tree; nodes that were never inserted were listed when they were created.
    if (n->parent == nullptr)
        return;
    xmlUnlinkNode(n);
    storage.loose.push_back(n);
}

void CheckSameDocument(const XmlNode& a, const XmlNode& b) {
    // Compares Storage pointers, so handles from two XmlDocuments, or from before and after a
    // LoadXml, count as different documents.
    if (Access::StorageOf(a) != Access::StorageOf(b))
        Fail(E_INVALIDARG, "The node belongs to another document.");
}

// Whether parent may take child at all (type rules, cycles, depth).
void CheckInsert(xmlNodePtr parent, xmlNodePtr child) {
    // Only elements and the document take children.
    if (IsAttribute(parent) || (parent->type != XML_ELEMENT_NODE && !IsDocument(parent)))
        Fail(E_INVALIDARG, "This node cannot have children.");
    switch (child->type) {
    case XML_ELEMENT_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        break;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE:
        if (IsDocument(parent))
            Fail(E_INVALIDARG, "Text cannot be a child of the document.");
        break;
    default:
        Fail(E_INVALIDARG, "This node cannot be inserted as a child.");
    }
    // Walks up from parent; finding child there means the insertion would put a node below itself
    // and create a cycle.
    for (xmlNodePtr a = parent; a != nullptr; a = a->parent)
        if (a == child)
            Fail(E_INVALIDARG, "A node cannot be inserted below itself.");
    // The document keeps a single root element. Reinserting the current root passes, so
    // AppendChild(DocumentElement()) just moves it after any comments.
    if (IsDocument(parent) && child->type == XML_ELEMENT_NODE) {
        xmlNodePtr root = xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(parent));
        if (root != nullptr && root != child)
            Fail(E_INVALIDARG, "The document already has a root element.");
    }
    // Example: a parent at depth 3 taking a subtree of height 2 makes 5 levels, which must not
    // exceed kMaxXmlDepth.
    if (DepthOf(parent) + HeightOf(child) > kMaxXmlDepth)
        Fail(E_INVALIDARG,
             "Elements would be nested deeper than " + std::to_string(kMaxXmlDepth) + " levels.");
}

std::string OneLine(std::string message) {
    // Trailing newlines and spaces are dropped, then inner newlines become spaces, so a libxml2
    // message fits one log line.
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    std::replace(message.begin(), message.end(), '\n', ' ');
    return message;
}

// Parse state shared with the SAX callbacks.
struct ParseContext {
    // Reached from the callbacks through ctxt->_private; it lives on Parse's stack.
    bool haveError = false;
    std::string message;
    int line = 0, column = 0;
    bool doctype = false;
};

void OnParseError(void* user, xmlErrorPtr error) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(user);
    auto* pc = static_cast<ParseContext*>(ctxt->_private);
    // Keeps only the first error at level XML_ERR_ERROR or above; warnings are ignored.
    if (pc->haveError || error == nullptr || error->level < XML_ERR_ERROR)
        return;
    pc->haveError = true;
    pc->message = OneLine(S(reinterpret_cast<const xmlChar*>(error->message)));
    pc->line = error->line;
    // libxml2 puts the column of a parser error in int2.
    pc->column = error->int2;
}

// A document type declaration ends the parse: no DTD means no entity
// definitions, hence no entity expansion and no external loading.
void OnDoctype(void* user, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(user);
    auto* pc = static_cast<ParseContext*>(ctxt->_private);
    // Both the internal and external subset hooks land here; only the first position is kept.
    if (!pc->doctype) {
        pc->doctype = true;
        pc->line = xmlSAX2GetLineNumber(ctxt);
        pc->column = xmlSAX2GetColumnNumber(ctxt);
    }
    xmlStopParser(ctxt);
}

[[noreturn]] void ParseFail(const std::string& why, int line, int column) {
    std::string message = "XML parse error";
    if (line > 0)
        message += " at line " + std::to_string(line) + ", column " + std::to_string(column);
    throw XmlParseError(E_FAIL, message + ": " + why, line, column);
}

void LineColumnOf(std::string_view text, std::size_t offset, int& line, int& column) {
    line = 1;
    column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
}

xmlDocPtr Parse(const std::string& xml) {
    // The size limit is checked before the text is scanned at all.
    if (xml.size() > kMaxXmlTextSize)
        throw XmlParseError(E_FILE_TOO_LARGE,
                            "XML parse error: the text is larger than " +
                                std::to_string(kMaxXmlTextSize) + " bytes.",
                            0, 0);
    // UTF-8 is checked up front because XML_PARSE_IGNORE_ENC makes libxml2 read the bytes as
    // UTF-8; doing it here also yields the exact line and column.
    if (const std::size_t bad = InvalidUtf8At(xml); bad != std::string_view::npos) {
        int line, column;
        LineColumnOf(xml, bad, line, column);
        ParseFail("the text is not valid UTF-8.", line, column);
    }
    InitLibxml();
    xmlParserCtxtPtr ctxt = Check(xmlNewParserCtxt());
    ParseContext pc;
    // pc outlives the parser context, which is freed a few lines below.
    ctxt->_private = &pc;
    // Errors arrive through the structured hook; XML_PARSE_NOERROR and XML_PARSE_NOWARNING keep
    // libxml2 from printing them as well.
    ctxt->sax->serror = OnParseError;
    ctxt->sax->internalSubset = OnDoctype;
    ctxt->sax->externalSubset = OnDoctype;
    // The text is already UTF-8, whatever its declaration says; nothing is
    // ever fetched, and entities are never substituted.
    const int options =
        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC;
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, xml.data(), static_cast<int>(xml.size()), nullptr,
                                      "UTF-8", options);
    // Read before the context is freed.
    const bool wellFormed = ctxt->wellFormed != 0;
    xmlFreeParserCtxt(ctxt);
    // Tested before the general failure, so a document with a DOCTYPE always reports the DTD rule
    // rather than whatever error the stopped parse left behind.
    if (pc.doctype) {
        if (doc != nullptr)
            xmlFreeDoc(doc);
        ParseFail("a document type declaration (DTD) is not allowed.", pc.line, pc.column);
    }
    // Any one of three signs counts as failure: no document, not well-formed, or a recorded error.
    if (doc == nullptr || !wellFormed || pc.haveError) {
        if (doc != nullptr)
            xmlFreeDoc(doc);
        ParseFail(pc.haveError ? pc.message : "the text is not a well-formed document.", pc.line,
                  pc.column);
    }
    // libxml2 stops one level later than we allow; built trees keep to the
    // same bound, so whatever loads can be written out and loaded again.
    if (xmlNodePtr root = xmlDocGetRootElement(doc); root && HeightOf(root) > kMaxXmlDepth) {
        // Positions are given as 0, so the message carries no line or column.
        xmlFreeDoc(doc);
        ParseFail("elements are nested deeper than " + std::to_string(kMaxXmlDepth) + " levels.", 0,
                  0);
    }
    return doc;
}

void OnXPathError(void* user, xmlErrorPtr error) {
    auto* message = static_cast<std::string*>(user);
    // Keeps only the first XPath error.
    if (message->empty() && error != nullptr && error->message != nullptr)
        *message = OneLine(error->message);
}

std::vector<XmlNode> Select(const std::shared_ptr<Storage>& storage, xmlNodePtr context,
                            const std::string& xpath) {
    CheckText(xpath, "The XPath expression");
    InitLibxml();
    xmlXPathContextPtr xp = Check(xmlXPathNewContext(storage->doc));
    std::string error;
    // The context node is set so that relative expressions such as "text" are evaluated from this
    // node.
    xp->node = context;
    xp->error = OnXPathError;
    xp->userData = &error;
    xmlXPathObjectPtr result = xmlXPathEvalExpression(X(xpath), xp);
    // The context is freed right after evaluation; the error text has already been captured
    // through userData.
    xmlXPathFreeContext(xp);
    if (result == nullptr)
        Fail(E_INVALIDARG, "Invalid XPath expression \"" + xpath +
                               "\": " + (error.empty() ? "evaluation failed" : error) + ".");
    std::vector<XmlNode> nodes;
    // Expressions such as "count(//text)" yield a number or a string and are refused here.
    if (result->type != XPATH_NODESET) {
        xmlXPathFreeObject(result);
        Fail(E_INVALIDARG, "The XPath expression \"" + xpath + "\" does not select nodes.");
    }
    if (xmlNodeSetPtr set = result->nodesetval; set != nullptr) {
        // Sorting puts the nodes in document order, so SelectSingleNode returns the first match in
        // the document.
        xmlXPathNodeSetSort(set);
        for (int i = 0; i < set->nodeNr; ++i) {
            xmlNodePtr n = set->nodeTab[i];
            // Namespace nodes are copies owned by the result: not handed out.
            if (n != nullptr && n->type != XML_NAMESPACE_DECL)
                nodes.push_back(Access::Node(storage, n));
        }
    }
    xmlXPathFreeObject(result);
    return nodes;
}

std::vector<XmlNode> ElementsByTagName(const std::shared_ptr<Storage>& storage, xmlNodePtr root,
                                       const std::string& name) {
    std::vector<XmlNode> nodes;
    ForEachDescendant(root, [&](xmlNodePtr n) {
        // "*" matches every element; any other name is compared literally against prefix:local.
        if (n->type == XML_ELEMENT_NODE && (name == "*" || QualifiedName(n) == name))
            nodes.push_back(Access::Node(storage, n));
    });
    return nodes;
}

std::shared_ptr<Storage> NewStorage(xmlDocPtr doc) {
    // If allocating the Storage throws, doc is freed here, so ownership of doc passes in whether
    // or not this call succeeds.
    try {
        return std::make_shared<Storage>(doc);
    } catch (...) {
        xmlFreeDoc(doc);
        throw;
    }
}

} // namespace

// ---- XmlNode ----------------------------------------------------------------

xmlNodePtr XmlNode::Checked() const {
    // A null handle throws E_INVALIDARG instead of being dereferenced; every accessor goes through
    // this.
    if (node_ == nullptr)
        Fail(E_INVALIDARG, "The node is null.");
    return node_;
}

NodeType XmlNode::NodeType() const {
    // Maps libxml2 node kinds onto NodeType; kinds not listed, such as namespace declarations, map
    // to Invalid.
    switch (Checked()->type) {
    case XML_ELEMENT_NODE:
        return NodeType::ElementNode;
    case XML_ATTRIBUTE_NODE:
        return NodeType::AttributeNode;
    case XML_TEXT_NODE:
        return NodeType::TextNode;
    case XML_CDATA_SECTION_NODE:
        return NodeType::DataSectionNode;
    case XML_ENTITY_REF_NODE:
        return NodeType::EntityReferenceNode;
    case XML_ENTITY_NODE:
    case XML_ENTITY_DECL:
        return NodeType::EntityNode;
    case XML_PI_NODE:
        return NodeType::ProcessingInstructionNode;
    case XML_COMMENT_NODE:
        return NodeType::CommentNode;
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
        return NodeType::DocumentNode;
    case XML_DOCUMENT_TYPE_NODE:
    case XML_DTD_NODE:
        return NodeType::DocumentTypeNode;
    case XML_DOCUMENT_FRAG_NODE:
        return NodeType::DocumentFragmentNode;
    case XML_NOTATION_NODE:
        return NodeType::NotationNode;
    default:
        return NodeType::Invalid;
    }
}

std::string XmlNode::NodeName() const {
    xmlNodePtr n = Checked();
    // Uses DOM-style names. The default case covers processing instructions (their target) and
    // entity references (the entity's name).
    switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
        return QualifiedName(n);
    case XML_TEXT_NODE:
        return "#text";
    case XML_CDATA_SECTION_NODE:
        return "#cdata-section";
    case XML_COMMENT_NODE:
        return "#comment";
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
        return "#document";
    default:
        return S(n->name);
    }
}

std::string XmlNode::NodeValue() const {
    xmlNodePtr n = Checked();
    // Only these kinds carry a value; elements and the document return an empty string.
    switch (n->type) {
    case XML_ATTRIBUTE_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        return Take(xmlNodeGetContent(n));
    default:
        return {};
    }
}

std::string XmlNode::InnerText() const {
    xmlNodePtr n = Checked();
    // For a document this is the root element's text, or empty when there is no root; for an
    // element, xmlNodeGetContent joins all the descendant text.
    if (IsDocument(n)) {
        xmlNodePtr root = xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(n));
        return root ? Take(xmlNodeGetContent(root)) : std::string();
    }
    return Take(xmlNodeGetContent(n));
}

void XmlNode::InnerText(const std::string& text) const {
    xmlNodePtr n = Checked();
    CheckText(text, "The text");
    switch (n->type) {
    case XML_ELEMENT_NODE: {
        // The text node is made before any children are removed, so an allocation failure leaves
        // them in place. An empty string leaves the element with no children.
        xmlNodePtr textNode = text.empty() ? nullptr : Check(xmlNewDocText(n->doc, X(text)));
        // Children are unlinked into loose rather than freed, so handles to them remain valid.
        while (n->children != nullptr)
            Unlink(*storage_, n->children);
        if (textNode != nullptr)
            Link(n, textNode, nullptr);
        return;
    }
    case XML_ATTRIBUTE_NODE:
        SetAttributeValue(reinterpret_cast<xmlAttrPtr>(n), text);
        return;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
        if (n->type == XML_CDATA_SECTION_NODE && text.find("]]>") != std::string::npos)
            Fail(E_INVALIDARG, "A CDATA section cannot contain \"]]>\".");
        // The content is stored as given, with no entity parsing.
        xmlNodeSetContent(n, X(text));
        return;
    default:
        Fail(E_INVALIDARG, "The text of this node cannot be set.");
    }
}

std::string XmlNode::GetXml() const {
    return Serialize(Checked());
}

XmlNode XmlNode::ParentNode() const {
    xmlNodePtr n = Checked();
    // Attributes report no parent, children or siblings through these accessors, even though
    // libxml2 links an attribute to its element.
    return IsAttribute(n) ? XmlNode() : Access::Node(storage_, n->parent);
}

XmlNode XmlNode::FirstChild() const {
    xmlNodePtr n = Checked();
    return IsAttribute(n) ? XmlNode() : Access::Node(storage_, n->children);
}

XmlNode XmlNode::LastChild() const {
    xmlNodePtr n = Checked();
    return IsAttribute(n) ? XmlNode() : Access::Node(storage_, n->last);
}

XmlNode XmlNode::PreviousSibling() const {
    xmlNodePtr n = Checked();
    return IsAttribute(n) ? XmlNode() : Access::Node(storage_, n->prev);
}

XmlNode XmlNode::NextSibling() const {
    xmlNodePtr n = Checked();
    return IsAttribute(n) ? XmlNode() : Access::Node(storage_, n->next);
}

XmlNodeList XmlNode::ChildNodes() const {
    xmlNodePtr n = Checked();
    std::vector<XmlNode> nodes;
    // A snapshot: later changes to the tree do not update the returned list.
    if (!IsAttribute(n))
        for (xmlNodePtr c = n->children; c != nullptr; c = c->next)
            nodes.push_back(Access::Node(storage_, c));
    return XmlNodeList(std::move(nodes));
}

bool XmlNode::HasChildNodes() const {
    xmlNodePtr n = Checked();
    return !IsAttribute(n) && n->children != nullptr;
}

XmlNode XmlNode::AppendChild(const XmlNode& newChild) const {
    // A null reference node means insertion at the end.
    return InsertBefore(newChild, XmlNode());
}

XmlNode XmlNode::InsertBefore(const XmlNode& newChild, const XmlNode& referenceChild) const {
    xmlNodePtr parent = Checked();
    xmlNodePtr child = newChild.Checked();
    CheckSameDocument(*this, newChild);
    xmlNodePtr before = nullptr;
    if (referenceChild) {
        CheckSameDocument(*this, referenceChild);
        before = referenceChild.node_;
        if (before->parent != parent || IsAttribute(before))
            Fail(E_INVALIDARG, "The reference node is not a child of this node.");
        // Inserting a node before itself is a no-op. Returning early matters, because unlinking
        // child here would also remove the reference node.
        if (before == child)
            return newChild;
    }
    CheckInsert(parent, child);
    // Moves a node that is already in a tree. Unlink lists it as loose, and the destructor skips
    // it while it has a parent.
    Unlink(*storage_, child);
    Link(parent, child, before);
    return newChild;
}

XmlNode XmlNode::ReplaceChild(const XmlNode& newChild, const XmlNode& referenceChild) const {
    xmlNodePtr parent = Checked();
    xmlNodePtr old = referenceChild.Checked();
    CheckSameDocument(*this, referenceChild);
    if (old->parent != parent || IsAttribute(old))
        Fail(E_INVALIDARG, "The node to replace is not a child of this node.");
    xmlNodePtr child = newChild.Checked();
    CheckSameDocument(*this, newChild);
    // Replacing a node with itself changes nothing.
    if (child == old)
        return referenceChild;
    // The old root may be replaced by another element.
    if (IsDocument(parent) && old->type == XML_ELEMENT_NODE && child->type == XML_ELEMENT_NODE) {
        for (xmlNodePtr a = parent; a != nullptr; a = a->parent)
            if (a == child)
                Fail(E_INVALIDARG, "A node cannot be inserted below itself.");
        if (HeightOf(child) > kMaxXmlDepth)
            Fail(E_INVALIDARG, "Elements would be nested deeper than " +
                                   std::to_string(kMaxXmlDepth) + " levels.");
    } else {
        CheckInsert(parent, child);
    }
    Unlink(*storage_, child);
    // The new node is linked before the old one and the old one is unlinked afterwards, so the
    // position is kept. The old node stays alive in loose and referenceChild can still be used.
    Link(parent, child, old);
    Unlink(*storage_, old);
    return referenceChild;
}

XmlNode XmlNode::RemoveChild(const XmlNode& child) const {
    xmlNodePtr parent = Checked();
    xmlNodePtr c = child.Checked();
    CheckSameDocument(*this, child);
    if (c->parent != parent || IsAttribute(c))
        Fail(E_INVALIDARG, "The node is not a child of this node.");
    // The removed node is kept in loose and can be inserted again later.
    Unlink(*storage_, c);
    return child;
}

XmlNode XmlNode::SelectSingleNode(const std::string& xpath) const {
    auto nodes = Select(storage_, Checked(), xpath);
    // The first match in document order, or a null handle when nothing matches.
    return nodes.empty() ? XmlNode() : nodes.front();
}

XmlNodeList XmlNode::SelectNodes(const std::string& xpath) const {
    return XmlNodeList(Select(storage_, Checked(), xpath));
}

XmlElement XmlNode::AsElement() const {
    // Returns a null handle for a non-element or a null handle, without throwing.
    return Access::Element(storage_, node_);
}

// ---- XmlElement -------------------------------------------------------------

std::string XmlElement::TagName() const {
    return QualifiedName(Checked());
}

std::string XmlElement::GetAttribute(const std::string& name) const {
    // A missing attribute returns an empty string, which cannot be told apart from an empty value;
    // HasAttribute makes the difference.
    xmlAttrPtr a = FindAttribute(Checked(), name);
    return a ? Take(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a))) : std::string();
}

bool XmlElement::HasAttribute(const std::string& name) const {
    return FindAttribute(Checked(), name) != nullptr;
}

void XmlElement::SetAttribute(const std::string& name, const std::string& value) const {
    xmlNodePtr n = Checked();
    // The value is checked before the lookup. An existing attribute is found by its literal name,
    // prefix included, and only its value changes.
    CheckText(value, "The attribute value");
    if (xmlAttrPtr a = FindAttribute(n, name)) {
        SetAttributeValue(a, value);
        return;
    }
    // Only new attributes go through CheckName, so a name with a colon cannot be added here.
    CheckName(name, "The attribute name");
    if (name == "xmlns")
        Fail(E_INVALIDARG, "A namespace declaration cannot be set as an attribute.");
    // The attribute is created with no value and then set through SetAttributeValue, so the value
    // is taken verbatim.
    SetAttributeValue(Check(xmlNewProp(n, X(name), nullptr)), value);
}

void XmlElement::RemoveAttribute(const std::string& name) const {
    xmlNodePtr n = Checked();
    // A missing name is silently ignored; the removed attribute is kept in loose.
    if (xmlAttrPtr a = FindAttribute(n, name))
        Unlink(*storage_, reinterpret_cast<xmlNodePtr>(a));
}

std::vector<std::string> XmlElement::AttributeNames() const {
    std::vector<std::string> names;
    // Attributes come out in the element's own order. Namespace declarations are kept outside
    // properties and are not listed.
    for (xmlAttrPtr a = Checked()->properties; a != nullptr; a = a->next)
        names.push_back(QualifiedName(reinterpret_cast<xmlNodePtr>(a)));
    return names;
}

XmlNodeList XmlElement::GetElementsByTagName(const std::string& name) const {
    return XmlNodeList(ElementsByTagName(storage_, Checked(), name));
}

// ---- XmlNodeList ------------------------------------------------------------

XmlNode XmlNodeList::Item(std::uint32_t index) const {
    // Returns a null handle out of range, where GetAt throws std::out_of_range.
    return index < nodes_.size() ? nodes_[index] : XmlNode();
}

XmlNode XmlNodeList::GetAt(std::uint32_t index) const {
    if (index >= nodes_.size())
        throw std::out_of_range("XmlNodeList index " + std::to_string(index) + " is out of range.");
    return nodes_[index];
}

// ---- XmlDocument ------------------------------------------------------------

struct XmlDocument::State {
    // Shared by every copy of the XmlDocument, so a LoadXml through one copy is seen by all of
    // them, while node handles keep the Storage they were made from.
    std::shared_ptr<Storage> storage;
};

XmlDocument::XmlDocument() : state_(std::make_shared<State>()) {
    InitLibxml();
    // Starts as an empty version "1.0" document with no root element.
    state_->storage = NewStorage(Check(xmlNewDoc(X("1.0"))));
}

std::shared_ptr<Storage> XmlDocument::Current() const {
    // Returns a copy of the pointer, so the storage a method works on stays alive for the whole
    // call.
    return state_->storage;
}

void XmlDocument::LoadXml(const std::string& xml) const {
    // Parse throws before the assignment, so a failed load keeps the previous content.
    state_->storage = NewStorage(Parse(xml));
}

std::string XmlDocument::GetXml() const {
    return AsNode().GetXml();
}

XmlElement XmlDocument::DocumentElement() const {
    auto s = Current();
    return Access::Element(s, xmlDocGetRootElement(s->doc));
}

XmlElement XmlDocument::CreateElement(const std::string& tagName) const {
    CheckName(tagName, "The element name");
    auto s = Current();
    // The element belongs to the document but has no parent; it is listed as loose at once, so it
    // is freed even if never inserted.
    xmlNodePtr n = Check(xmlNewDocNode(s->doc, nullptr, X(tagName), nullptr));
    s->loose.push_back(n);
    return Access::Element(s, n);
}

XmlNode XmlDocument::CreateTextNode(const std::string& data) const {
    CheckText(data, "The text");
    auto s = Current();
    xmlNodePtr n = Check(xmlNewDocText(s->doc, X(data)));
    s->loose.push_back(n);
    return Access::Node(s, n);
}

XmlNode XmlDocument::CreateComment(const std::string& data) const {
    CheckText(data, "The comment");
    // Either would end the comment early or break it once written out; for example, "a-" would be
    // written as "<!--a--->".
    if (data.find("--") != std::string::npos || (!data.empty() && data.back() == '-'))
        Fail(E_INVALIDARG, "A comment cannot contain \"--\" or end with \"-\".");
    auto s = Current();
    xmlNodePtr n = Check(xmlNewDocComment(s->doc, X(data)));
    s->loose.push_back(n);
    return Access::Node(s, n);
}

XmlNodeList XmlDocument::GetElementsByTagName(const std::string& name) const {
    auto s = Current();
    // The search starts at the document node because ForEachDescendant leaves out its own root;
    // this way the root element is included.
    return XmlNodeList(ElementsByTagName(s, reinterpret_cast<xmlNodePtr>(s->doc), name));
}

XmlNode XmlDocument::SelectSingleNode(const std::string& xpath) const {
    return AsNode().SelectSingleNode(xpath);
}

XmlNodeList XmlDocument::SelectNodes(const std::string& xpath) const {
    return AsNode().SelectNodes(xpath);
}

XmlNodeList XmlDocument::ChildNodes() const {
    return AsNode().ChildNodes();
}

XmlNode XmlDocument::AppendChild(const XmlNode& newChild) const {
    return AsNode().AppendChild(newChild);
}

XmlNode XmlDocument::RemoveChild(const XmlNode& child) const {
    return AsNode().RemoveChild(child);
}

XmlNode XmlDocument::AsNode() const {
    auto s = Current();
    // A handle on the document node itself, through which the node-level operations above are
    // reused.
    return Access::Node(s, reinterpret_cast<xmlNodePtr>(s->doc));
}

} // namespace winrt
