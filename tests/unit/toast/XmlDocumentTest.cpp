// The platform XML document: loading and writing, the safety limits of the
// loader, and the node operations the toast code relies on.
#include "winrt/XmlDocument.h"

#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

using namespace winrt;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Lets any XmlParseError from LoadXml propagate to the caller, and returns the loaded document by
// value.
XmlDocument Load(const std::string& xml) {
    XmlDocument doc;
    doc.LoadXml(xml);
    return doc;
}

// Builds depth nested "a" elements. For example, Nested(3) gives "<a><a><a></a></a></a>", and
// Nested(0) gives empty text.
std::string Nested(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += "<a>";
    for (int i = 0; i < depth; ++i)
        s += "</a>";
    return s;
}

// Each case is already in the writer's form, including escapes, numeric character references, a
// comment, CDATA and a namespace prefix. GetXml must therefore reproduce the input exactly.
TEST(XmlDocument, WritesBackWhatItLoaded) {
    // Text that is already in the writer's form comes back byte for byte.
    const std::string cases[] = {
        R"(<toast><visual><binding template="ToastGeneric"/></visual></toast>)",
        R"(<toast launch="a&amp;b" x="&lt;&gt;&quot;'"><text>1 &amp; 2 &lt; 3 &gt; 0 "q" 'a'</text></toast>)",
        "<t a=\"Grüße 🎉\">Ünïcödé ✓</t>",
        "<!--c--><r><![CDATA[x<y]]><e/>tail</r>",
        "<r a=\"\"><e></e></r>",
        "<r a=\"line&#10;break&#9;tab\">cr&#13;</r>",
        "<p:r xmlns:p=\"urn:x\"><p:e p:a=\"1\"/></p:r>",
    };
    for (const auto& xml : cases) {
        SCOPED_TRACE(xml);
        XmlDocument doc = Load(xml);
        std::string expected = xml;
        // This is the only case that changes: an element with no children is written self-closing.
        if (xml == "<r a=\"\"><e></e></r>")
            expected = "<r a=\"\"><e/></r>"; // an empty element is written self-closing
        EXPECT_EQ(doc.GetXml(), expected);
        // And whatever is written loads again to the same text.
        EXPECT_EQ(Load(doc.GetXml()).GetXml(), doc.GetXml());
    }
}

TEST(XmlDocument, DropsTheDeclarationAndIgnoresItsEncoding) {
    // The text is UTF-8 whatever the declaration claims.
    XmlDocument doc = Load("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>é</a>");
    // The declaration is not written back, and é stays in UTF-8 rather than being read as
    // ISO-8859-1.
    EXPECT_EQ(doc.GetXml(), "<a>é</a>");
    EXPECT_EQ(doc.DocumentElement().InnerText(), "é");
}

// In text, each CR and each CRLF becomes one LF, so "1\r\r2\r\n3" gives "1\n\n2\n3". In attribute
// values the newline becomes a space, so "x\ny" reads as "x y".
TEST(XmlDocument, NormalisesLineEndsInText) {
    XmlDocument doc = Load("<a b=\"x\ny\">1\r\r2\r\n3</a>");
    EXPECT_EQ(doc.DocumentElement().InnerText(), "1\n\n2\n3");
    EXPECT_EQ(doc.DocumentElement().GetAttribute("b"), "x y");
}

// An empty reason makes the HasSubstr check match any message. For the NUL case only the common
// prefix and the position are required.
struct BadXml {
    const char* name;
    std::string text;
    const char* reason; // part of the message
    int line;
};

TEST(XmlDocument, ParseErrorsSayWhereAndWhy) {
    const BadXml cases[] = {
        {"mismatched tag", "<a>\n  <b></a>", "Opening and ending tag mismatch", 2},
        {"empty text", "", "Document is empty", 1},
        {"two roots", "<a/><b/>", "Extra content at the end of the document", 1},
        {"undefined entity", "<a>&nbsp;</a>", "Entity 'nbsp' not defined", 1},
        {"unquoted attribute", "<a b=c/>", "AttValue", 1},
        {"raw ampersand", "<a>x & y</a>", "xmlParseEntityRef", 1},
        {"control character", std::string("<a>\x01</a>"), "PCDATA invalid Char value 1", 1},
        {"NUL byte", std::string("<a>\0</a>", 8), "", 1},
        {"undeclared prefix", "<p:a/>", "Namespace prefix p on a is not defined", 1},
        {"unclosed", "<toast><visual>", "Premature end of data", 1},
        {"invalid UTF-8", "<a>\n\xff</a>", "not valid UTF-8", 2},
        {"truncated UTF-8", "<a>\xC3", "not valid UTF-8", 1},
        {"encoded surrogate", "<a>\xED\xA0\x80</a>", "not valid UTF-8", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XmlDocument doc;
        try {
            doc.LoadXml(c.text);
            ADD_FAILURE() << "loaded";
        } catch (const XmlParseError& e) {
            // Syntax errors all carry E_FAIL. The size limit below uses E_FILE_TOO_LARGE instead.
            EXPECT_EQ(e.code(), E_FAIL);
            EXPECT_THAT(e.what(), HasSubstr("XML parse error at line"));
            EXPECT_THAT(e.what(), HasSubstr(c.reason));
            EXPECT_EQ(e.line(), c.line);
            EXPECT_GT(e.column(), 0);
            EXPECT_THAT(e.what(), Not(HasSubstr("\n")));
        }
    }
}

TEST(XmlDocument, FailedLoadKeepsTheOldContent) {
    XmlDocument doc = Load("<keep a=\"1\"/>");
    EXPECT_THROW(doc.LoadXml("<broken>"), XmlParseError);
    // After a failed load, the earlier content is still the document.
    EXPECT_EQ(doc.GetXml(), "<keep a=\"1\"/>");
}

TEST(XmlDocument, RefusesAnyDocumentType) {
    // No DTD means no entity definitions: nothing to expand, nothing to fetch.
    test::TempDir dir;
    const auto secret = dir.path() / "secret.txt";
    test::WriteFile(secret, "TOPSECRET");
    const std::string cases[] = {
        "<!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + secret.string() + "\">]><a>&x;</a>",
        "<!DOCTYPE a SYSTEM \"file://" + secret.string() + "\"><a/>",
        "<!DOCTYPE a SYSTEM \"http://127.0.0.1:9/x.dtd\"><a/>",
        "<!DOCTYPE a [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
        "<a>&d;&d;&d;&d;&d;&d;&d;&d;&d;</a>",
        "<!DOCTYPE a><a/>",
    };
    for (const auto& xml : cases) {
        SCOPED_TRACE(xml);
        XmlDocument doc;
        try {
            doc.LoadXml(xml);
            ADD_FAILURE() << "loaded: " << doc.GetXml();
        } catch (const XmlParseError& e) {
            EXPECT_THAT(e.what(), HasSubstr("document type declaration (DTD) is not allowed"));
            // The message must not contain the file's text, so the entity was never read.
            EXPECT_THAT(e.what(), Not(HasSubstr("TOPSECRET")));
            EXPECT_EQ(e.line(), 1);
        }
    }
}

// Exactly kMaxXmlDepth levels still load. One more level fails, with the limit of 256 in the
// message.
TEST(XmlDocument, LimitsSizeAndDepth) {
    XmlDocument doc;
    EXPECT_NO_THROW(doc.LoadXml(Nested(kMaxXmlDepth)));
    try {
        doc.LoadXml(Nested(kMaxXmlDepth + 1));
        ADD_FAILURE() << "too deep loaded";
    } catch (const XmlParseError& e) {
        EXPECT_THAT(e.what(), HasSubstr("nested deeper than 256 levels"));
    }
    try {
        // Nesting far past the limit must still end in XmlParseError.
        doc.LoadXml(Nested(100000));
        ADD_FAILURE() << "far too deep loaded";
    } catch (const XmlParseError&) {
    }

    // The text alone is kMaxXmlTextSize bytes, and the 7 bytes of "<a>" and "</a>" push the whole
    // input over the limit.
    std::string big = "<a>" + std::string(kMaxXmlTextSize, 'x') + "</a>";
    try {
        doc.LoadXml(big);
        ADD_FAILURE() << "too large loaded";
    } catch (const XmlParseError& e) {
        EXPECT_EQ(e.code(), E_FILE_TOO_LARGE);
        EXPECT_THAT(e.what(), HasSubstr("larger than 1048576 bytes"));
    }
    // The tags take 7 bytes, so this input is exactly kMaxXmlTextSize bytes and loads. The limit
    // is therefore inclusive.
    EXPECT_NO_THROW(doc.LoadXml("<a>" + std::string(kMaxXmlTextSize - 7, 'x') + "</a>"));
}

// Building with AppendChild is held to the same depth limit as loading. The loaded tree is one
// level short of the limit, and adding "b" fills that level.
TEST(XmlDocument, BuildingKeepsToTheDepthLimit) {
    XmlDocument doc = Load(Nested(kMaxXmlDepth - 1));
    XmlNode deepest = doc.SelectSingleNode("//a[not(a)]");
    ASSERT_TRUE(deepest);
    XmlElement one = doc.CreateElement("b");
    deepest.AppendChild(one); // now exactly at the limit
    EXPECT_THROW(one.AppendChild(doc.CreateElement("c")), HResultError);
    // A subtree taller than the room left is refused as a whole.
    XmlElement two = doc.CreateElement("x");
    two.AppendChild(doc.CreateElement("y"));
    // "x" with its child "y" would add two levels where none are left, so the subtree is refused
    // as a whole and not partly attached.
    EXPECT_THROW(deepest.AppendChild(two), HResultError);
    // The tree built up to the limit must still load again without error.
    EXPECT_EQ(Load(doc.GetXml()).GetXml(), doc.GetXml());
}

TEST(XmlDocument, BuildsADocumentFromNodes) {
    XmlDocument doc;
    // An empty document has no root element, and GetXml returns empty text.
    EXPECT_FALSE(doc.DocumentElement());
    EXPECT_EQ(doc.GetXml(), "");

    XmlElement toast = doc.CreateElement("toast");
    doc.AppendChild(toast);
    XmlElement text = doc.CreateElement("text");
    toast.AppendChild(text);
    text.AppendChild(doc.CreateTextNode("a<b & \"c\""));
    toast.SetAttribute("launch", "x=1&y=\"2\"");
    toast.SetAttribute("duration", "long");
    toast.SetAttribute("launch", "changed"); // keeps its place
    EXPECT_EQ(
        doc.GetXml(),
        "<toast launch=\"changed\" duration=\"long\"><text>a&lt;b &amp; \"c\"</text></toast>");
    EXPECT_EQ(toast.AttributeNames(), (std::vector<std::string>{"launch", "duration"}));
    EXPECT_EQ(doc.DocumentElement(), toast);
    EXPECT_EQ(text.ParentNode(), toast);

    // A document holds only one element child. A second element and any text at document level are
    // refused.
    EXPECT_THROW(doc.AppendChild(doc.CreateElement("second")), HResultError);
    EXPECT_THROW(doc.AppendChild(doc.CreateTextNode("loose text")), HResultError);
}

TEST(XmlDocument, AdjacentTextNodesStayApart) {
    // Appending text next to text must not merge (and free) a node that a
    // handle still points at.
    XmlDocument doc = Load("<a/>");
    XmlElement a = doc.DocumentElement();
    XmlNode first = a.AppendChild(doc.CreateTextNode("one"));
    XmlNode second = a.AppendChild(doc.CreateTextNode("two"));
    // InsertBefore returns the inserted node, and the handle keeps pointing at that node.
    XmlNode zero = a.InsertBefore(doc.CreateTextNode("zero"), first);
    EXPECT_EQ(a.ChildNodes().Size(), 3u);
    // Changing one text node leaves its neighbours alone, because the three separate nodes were
    // not merged.
    first.InnerText("1");
    EXPECT_EQ(zero.NodeValue(), "zero");
    EXPECT_EQ(second.NodeValue(), "two");
    EXPECT_EQ(a.InnerText(), "zero1two");
    EXPECT_EQ(first.NextSibling(), second);
    EXPECT_EQ(first.PreviousSibling(), zero);
}

// A removed node keeps its own subtree but no longer has a parent. AppendChild can put it back in,
// at the end of the new parent's children.
TEST(XmlDocument, RemovedNodesStayUsable) {
    XmlDocument doc = Load("<r><a x=\"1\"><b/></a><c/></r>");
    XmlElement r = doc.DocumentElement();
    XmlNode a = r.FirstChild();
    XmlNode b = a.FirstChild();
    r.RemoveChild(a);
    EXPECT_FALSE(a.ParentNode());
    EXPECT_EQ(b.ParentNode(), a);
    EXPECT_EQ(a.GetXml(), "<a x=\"1\"><b/></a>");
    EXPECT_EQ(doc.GetXml(), "<r><c/></r>");
    r.AppendChild(a); // and can go back in
    EXPECT_EQ(doc.GetXml(), "<r><c/><a x=\"1\"><b/></a></r>");

    // InnerText drops the children from the tree but not from existence.
    r.InnerText("plain");
    // The text replaces all children, yet handle b still reads its name.
    EXPECT_EQ(doc.GetXml(), "<r>plain</r>");
    EXPECT_EQ(b.NodeName(), "b");
    r.InnerText("");
    EXPECT_FALSE(r.HasChildNodes());

    // An attribute node stays readable after the attribute is removed.
    XmlDocument doc2 = Load("<e k=\"v\"/>");
    // An attribute found by XPath has no parent and no children. Its value stays readable after
    // the attribute is removed from the element.
    XmlNode attr = doc2.SelectSingleNode("/e/@k");
    ASSERT_TRUE(attr);
    EXPECT_EQ(attr.NodeType(), NodeType::AttributeNode);
    EXPECT_FALSE(attr.ParentNode());
    EXPECT_FALSE(attr.FirstChild());
    doc2.DocumentElement().RemoveAttribute("k");
    EXPECT_EQ(attr.NodeValue(), "v");
    EXPECT_EQ(doc2.GetXml(), "<e/>");
}

// Node handles keep their nodes alive after the document handle goes out of scope, and after
// LoadXml replaces the content.
TEST(XmlDocument, NodesOutliveTheirDocumentHandleAndReloads) {
    XmlElement kept;
    XmlNode loose;
    {
        XmlDocument doc = Load("<r><a>text</a></r>");
        kept = doc.SelectSingleNode("//a").AsElement();
        loose = doc.CreateElement("never-inserted");
        doc.LoadXml("<other/>");
        EXPECT_EQ(doc.GetXml(), "<other/>");
        // Nodes of the old content belong to another document now.
        EXPECT_THROW(doc.DocumentElement().AppendChild(kept), HResultError);
    }
    EXPECT_EQ(kept.InnerText(), "text");
    EXPECT_EQ(loose.NodeName(), "never-inserted");
}

// Copying an XmlDocument copies the handle, not the content. A LoadXml through one copy is seen
// through the other, and == compares which document they refer to.
TEST(XmlDocument, CopiesShareOneDocument) {
    XmlDocument a = Load("<one/>");
    XmlDocument b = a;
    b.LoadXml("<two/>");
    EXPECT_EQ(a.GetXml(), "<two/>");
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == XmlDocument());
}

// Every invalid tree change throws HResultError and leaves the document as it was, which the last
// line checks.
TEST(XmlDocument, RefusesBrokenTrees) {
    XmlDocument doc = Load("<r><a><b/></a></r>");
    XmlElement r = doc.DocumentElement();
    XmlNode a = r.FirstChild();
    XmlNode b = a.FirstChild();
    EXPECT_THROW(b.AppendChild(a), HResultError); // cycle
    EXPECT_THROW(a.AppendChild(a), HResultError); // itself
    EXPECT_THROW(r.RemoveChild(b), HResultError); // not a child
    // r is the root, not a child of b, so it cannot be the reference node.
    EXPECT_THROW(b.InsertBefore(doc.CreateElement("x"), r), HResultError);
    EXPECT_THROW(XmlNode().NodeName(), HResultError); // null handle
    XmlDocument other = Load("<o/>");
    // A node from another document cannot be appended.
    EXPECT_THROW(r.AppendChild(other.DocumentElement()), HResultError);
    EXPECT_EQ(doc.GetXml(), "<r><a><b/></a></r>");
}

// Element names must be valid XML names without a prefix. Values must not hold characters that XML
// cannot carry or bytes that are invalid UTF-8, and a comment must not contain "--".
TEST(XmlDocument, RefusesNamesAndTextsItCouldNotWrite) {
    XmlDocument doc = Load("<r/>");
    XmlElement r = doc.DocumentElement();
    for (const std::string bad : {"", "1a", "a b", "a:b", "<x>", "\xff"})
        EXPECT_THROW(doc.CreateElement(bad), HResultError) << bad;
    EXPECT_THROW(r.SetAttribute("a b", "v"), HResultError);
    EXPECT_THROW(r.SetAttribute("xmlns", "urn:x"), HResultError);
    EXPECT_THROW(r.SetAttribute("ok", std::string("\x01")), HResultError);
    EXPECT_THROW(r.SetAttribute("ok", "\xC3"), HResultError);
    EXPECT_THROW(doc.CreateTextNode(std::string("a\0b", 3)), HResultError);
    EXPECT_THROW(doc.CreateComment("a--b"), HResultError);
    // The message quotes the rejected name in full, and the code is E_INVALIDARG.
    try {
        doc.CreateElement("a b");
    } catch (const HResultError& e) {
        EXPECT_EQ(e.code(), E_INVALIDARG);
        EXPECT_STREQ(e.what(), "The element name \"a b\" is not a valid XML name.");
    }
    EXPECT_EQ(doc.GetXml(), "<r/>");
}

// GetAttribute returns the unescaped value, and a missing name gives empty text. Removing a
// missing attribute does nothing, and a new attribute goes after the existing ones.
TEST(XmlDocument, AttributesByName) {
    XmlDocument doc = Load("<r b=\"2\" a=\"&amp;1\"/>");
    XmlElement r = doc.DocumentElement();
    EXPECT_EQ(r.GetAttribute("a"), "&1");
    EXPECT_EQ(r.GetAttribute("missing"), "");
    EXPECT_TRUE(r.HasAttribute("b"));
    EXPECT_FALSE(r.HasAttribute("B")); // names are case-sensitive
    r.SetAttribute("c", "");
    r.RemoveAttribute("b");
    r.RemoveAttribute("missing");
    // SetAttribute takes its value as plain text, so the "&amp;" given here is escaped again when
    // written.
    r.SetAttribute("a", "&amp; stays text");
    EXPECT_EQ(doc.GetXml(), "<r a=\"&amp;amp; stays text\" c=\"\"/>");
    EXPECT_EQ(r.GetAttribute("a"), "&amp; stays text");
}

TEST(XmlDocument, FindsNodes) {
    XmlDocument doc =
        Load("<toast><visual><binding template=\"ToastGeneric\"><text>A</text><text>B</text>"
             "<image src=\"i.png\"/></binding></visual><actions><action content=\"View\"/>"
             "<action content=\"Ignore\"/></actions></toast>");
    auto texts = doc.GetElementsByTagName("text");
    ASSERT_EQ(texts.Size(), 2u);
    EXPECT_EQ(texts.GetAt(0).InnerText(), "A");
    EXPECT_EQ(texts.Item(1).InnerText(), "B");
    // Item returns a null node past the end, while GetAt throws std::out_of_range.
    EXPECT_FALSE(texts.Item(2));
    EXPECT_THROW(texts.GetAt(2), std::out_of_range);
    // "*" matches every element: toast, visual, binding, two texts, image, actions and two
    // actions, which makes 9.
    EXPECT_EQ(doc.GetElementsByTagName("*").Size(), 9u);
    EXPECT_EQ(doc.GetElementsByTagName("none").Size(), 0u);

    XmlNode binding = doc.SelectSingleNode("/toast/visual/binding[@template='ToastGeneric']");
    ASSERT_TRUE(binding);
    EXPECT_EQ(binding.AsElement().TagName(), "binding");
    // XPath paths are also evaluated relative to a node, here the binding.
    EXPECT_EQ(binding.SelectSingleNode("text[2]").InnerText(), "B");
    EXPECT_EQ(binding.SelectSingleNode("image/@src").NodeValue(), "i.png");
    EXPECT_FALSE(doc.SelectSingleNode("//header"));
    auto actions = doc.SelectNodes("//action/@content");
    ASSERT_EQ(actions.Size(), 2u);
    EXPECT_EQ(actions.GetAt(1).NodeValue(), "Ignore");
    EXPECT_EQ(doc.DocumentElement().AsElement().GetElementsByTagName("action").Size(), 2u);

    // "/" selects the document node itself. A text node has no element view, but it does have the
    // name "#text".
    EXPECT_EQ(doc.SelectSingleNode("/").NodeType(), NodeType::DocumentNode);
    EXPECT_FALSE(doc.SelectSingleNode("//text/text()").AsElement());
    EXPECT_EQ(doc.SelectSingleNode("//text/text()").NodeName(), "#text");

    // A malformed expression gives E_INVALIDARG, and the message quotes the expression.
    try {
        doc.SelectSingleNode("//[");
        ADD_FAILURE() << "bad XPath accepted";
    } catch (const HResultError& e) {
        EXPECT_EQ(e.code(), E_INVALIDARG);
        EXPECT_THAT(e.what(), HasSubstr("Invalid XPath expression \"//[\""));
    }
    // An expression that evaluates to a number rather than a set of nodes is refused.
    EXPECT_THROW(doc.SelectNodes("count(//text)"), HResultError);
}

// ReplaceChild returns the old node and puts the new one in its place. Replacing through the
// document's AsNode swaps the root, and the old root keeps its subtree.
TEST(XmlDocument, ReplaceChildSwapsInPlace) {
    XmlDocument doc = Load("<r><a/><b/><c/></r>");
    XmlElement r = doc.DocumentElement();
    XmlNode b = r.SelectSingleNode("b");
    XmlElement x = doc.CreateElement("x");
    EXPECT_EQ(r.ReplaceChild(x, b), b);
    EXPECT_EQ(doc.GetXml(), "<r><a/><x/><c/></r>");
    // The root itself may be replaced.
    XmlElement root2 = doc.CreateElement("root2");
    doc.AsNode().ReplaceChild(root2, r);
    EXPECT_EQ(doc.GetXml(), "<root2/>");
    EXPECT_EQ(r.GetXml(), "<r><a/><x/><c/></r>");
}

} // namespace
