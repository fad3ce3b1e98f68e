// The node tree the toast is assembled in, and the document wrapper.
#include "tav/WindowsRT.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace tav;

namespace {

// The default tag is "node" and a document's root is "xml". Contents and attribute values escape
// &, <, > and quotes. Attributes print in insertion order (b before a), and child elements follow
// the text contents.
TEST(WinXMLNode, WritesElements) {
    TWinXMLNode node;
    EXPECT_EQ(node.TagName(), "node");
    EXPECT_EQ(node.OuterXML(), "<node/>");
    EXPECT_EQ(TWinXMLDocument().OuterXML(), "<xml/>");

    node.Contents("text & <more>");
    node.Attributes().SetAttribute("b", "2");
    node.Attributes().SetAttribute("a", "\"1\"");
    node.Nodes().AddNode("child")->Contents("x");
    node.Nodes().AddNode("empty");
    EXPECT_EQ(node.InnerXML(), "text &amp; &lt;more&gt;<child>x</child><empty/>");
    EXPECT_EQ(node.OuterXML(), "<node b=\"2\" a=\"&quot;1&quot;\">text &amp; &lt;more&gt;"
                               "<child>x</child><empty/></node>");
    EXPECT_EQ(node.ToString(), node.OuterXML());

    // Attributes alone keep an element self-closing; an empty value stays.
    TWinXMLNode bare("e");
    bare.Attributes().SetAttribute("v", "");
    EXPECT_EQ(bare.OuterXML(), "<e v=\"\"/>");
}

// A rejected tag name throws with this exact message and keeps the previous tag. AddNode("")
// throws without adding a child.
TEST(WinXMLNode, RefusesAnEmptyTagName) {
    TWinXMLNode node;
    try {
        node.TagName("");
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Tag name cannot be empty.");
    }
    EXPECT_EQ(node.TagName(), "node");
    EXPECT_THROW(node.Nodes().AddNode(""), std::runtime_error);
    EXPECT_EQ(node.Nodes().Count(), 0);
    node.TagName("renamed");
    EXPECT_EQ(node.OuterXML(), "<renamed/>");
}

// SetAttribute on an existing tag replaces the value and keeps its position. Index lookups out of
// range throw out_of_range, while tag lookups return "" or -1. DeleteAttribute returns false when
// nothing was removed, and later entries shift down after a removal.
TEST(WinXMLAttributes, KeepOrderAndUniqueTags) {
    TWinXMLAttributes a;
    a.SetAttribute("x", "1");
    a.SetAttribute("y", "2");
    a.SetAttribute("z", "3");
    a.SetAttribute("x", "changed"); // in place
    a.SetAttribute("X", "other");   // tags are case-sensitive
    ASSERT_EQ(a.Count(), 4);
    EXPECT_EQ(a.GetAttributeTag(0), "x");
    EXPECT_EQ(a.GetAttribute(0), "changed");
    EXPECT_EQ(a.GetAttribute("X"), "other");
    EXPECT_EQ(a.GetAttribute("missing"), "");
    EXPECT_EQ(a.FindAttribute("z"), 2);
    EXPECT_EQ(a.FindAttribute("Z"), -1);
    EXPECT_TRUE(a.HasAttribute("y"));
    EXPECT_THROW(a.GetAttribute(4), std::out_of_range);
    EXPECT_THROW(a.GetAttributeTag(-1), std::out_of_range);

    EXPECT_TRUE(a.DeleteAttribute("y"));
    EXPECT_FALSE(a.DeleteAttribute("y"));
    EXPECT_FALSE(a.DeleteAttribute(7));
    EXPECT_TRUE(a.DeleteAttribute(0));
    ASSERT_EQ(a.Count(), 2);
    EXPECT_EQ(a.GetAttributeTag(0), "z");
    EXPECT_EQ(a.GetAttributeTag(1), "X");
}

// FindNode by tag returns the first match. Delete on a child removes it from its parent's list.
TEST(WinXMLNodes, FindGetAndDelete) {
    TWinXMLNode root("r");
    auto& nodes = root.Nodes();
    TWinXMLNode* a = nodes.AddNode("a");
    TWinXMLNode* b = nodes.AddNode("b");
    TWinXMLNode* a2 = nodes.AddNode("a");
    EXPECT_EQ(a->Parent(), &root);
    EXPECT_EQ(nodes.FindNode("a"), 0); // the first one
    EXPECT_EQ(nodes.FindNode(a2), 2);
    EXPECT_EQ(nodes.FindNode("A"), -1);
    EXPECT_TRUE(nodes.HasNode("b"));
    EXPECT_EQ(nodes.GetNode(1), b);
    EXPECT_THROW(nodes.GetNode(3), std::out_of_range);

    EXPECT_TRUE(nodes.DeleteNode(b));
    EXPECT_FALSE(nodes.DeleteNode(5));
    EXPECT_EQ(root.OuterXML(), "<r><a/><a/></r>");
    EXPECT_TRUE(a2->Delete());
    EXPECT_EQ(root.OuterXML(), "<r><a/></r>");

    // A parentless node is its owner's to free.
    TWinXMLNode alone;
    EXPECT_FALSE(alone.Delete());
    EXPECT_EQ(alone.Detach(), nullptr);
}

// Detach hands ownership to the caller as a unique_ptr and clears Parent. AttachNode takes either
// a unique_ptr or a pointer to a node that already sits in a tree, which it moves out of its old
// list.
TEST(WinXMLNodes, DetachAndAttachMoveOwnership) {
    TWinXMLNode left("left"), right("right");
    TWinXMLNode* child = left.Nodes().AddNode("c");
    child->Nodes().AddNode("g");

    std::unique_ptr<TWinXMLNode> taken = child->Detach();
    ASSERT_EQ(taken.get(), child);
    EXPECT_EQ(child->Parent(), nullptr);
    EXPECT_EQ(left.Nodes().Count(), 0);
    EXPECT_EQ(right.Nodes().AttachNode(std::move(taken)), child);
    EXPECT_EQ(child->Parent(), &right);

    // Moving a node that sits in a tree: out of the old list, into the new.
    EXPECT_EQ(left.Nodes().AttachNode(child), child);
    EXPECT_EQ(child->Parent(), &left);
    EXPECT_EQ(right.OuterXML(), "<right/>");
    EXPECT_EQ(left.OuterXML(), "<left><c><g/></c></left>");

    // Re-attaching to the same parent moves it to the end.
    left.Nodes().AddNode("d");
    left.Nodes().AttachNode(child);
    EXPECT_EQ(left.OuterXML(), "<left><d/><c><g/></c></left>");

    // DetachNode by index returns the child with no parent, or null when the index is out of
    // range.
    auto detached = left.Nodes().DetachNode(0);
    ASSERT_TRUE(detached);
    EXPECT_EQ(detached->TagName(), "d");
    EXPECT_EQ(detached->Parent(), nullptr);
    EXPECT_EQ(left.Nodes().DetachNode(9), nullptr);
}

// Attaching a node under itself or under its own descendant throws invalid_argument. So does
// passing a parentless node by raw pointer or a null unique_ptr, and each refusal leaves the tree
// unchanged.
TEST(WinXMLNodes, RefuseToAttachANodeBelowItself) {
    TWinXMLNode root("r");
    TWinXMLNode* a = root.Nodes().AddNode("a");
    TWinXMLNode* b = a->Nodes().AddNode("b");
    EXPECT_THROW(b->Nodes().AttachNode(a), std::invalid_argument);
    EXPECT_THROW(a->Nodes().AttachNode(a), std::invalid_argument);
    // A node whose owner is unknown cannot be taken by pointer.
    TWinXMLNode stack("s");
    EXPECT_THROW(root.Nodes().AttachNode(&stack), std::invalid_argument);
    EXPECT_THROW(root.Nodes().AttachNode(std::unique_ptr<TWinXMLNode>()), std::invalid_argument);
    EXPECT_EQ(root.OuterXML(), "<r><a><b/></a></r>");
}

// Records its tag when destroyed.
class TracedNode : public TWinXMLNode {
public:
    // Logs its tag in the destructor, so the log shows destruction order. The referenced log must
    // outlive the node.
    TracedNode(const std::string& tag, std::vector<std::string>& log)
        : TWinXMLNode(tag), log_(log) {}
    ~TracedNode() override { log_.push_back(TagName()); }

private:
    std::vector<std::string>& log_;
};

// Clear destroys children from last to first, and each parent before its own children ("2" before
// "2.1"). DeleteNode destroys the node at once.
TEST(WinXMLNodes, ClearDestroysLastFirstAndParentsOwnChildren) {
    std::vector<std::string> log;
    {
        TWinXMLNode root("r");
        root.Nodes().AttachNode(std::make_unique<TracedNode>("1", log));
        auto* two = root.Nodes().AttachNode(std::make_unique<TracedNode>("2", log));
        root.Nodes().AttachNode(std::make_unique<TracedNode>("3", log));
        two->Nodes().AttachNode(std::make_unique<TracedNode>("2.1", log));
        root.Nodes().Clear();
        EXPECT_EQ(log, (std::vector<std::string>{"3", "2", "2.1", "1"}));
        EXPECT_EQ(root.Nodes().Count(), 0);

        root.Nodes().AttachNode(std::make_unique<TracedNode>("kept", log));
        log.clear();
        EXPECT_TRUE(root.Nodes().DeleteNode(0));
        EXPECT_EQ(log, (std::vector<std::string>{"kept"}));
        root.Nodes().AttachNode(std::make_unique<TracedNode>("last", log));
    }
    EXPECT_EQ(log.back(), "last"); // destroyed with its parent
}

// Format outputs only the root element, dropping the declaration and the comment. A failed parse
// throws XmlParseError and keeps the previous content.
TEST(DomXMLDocument, ParsesAndFormats) {
    TDomXMLDocument empty;
    EXPECT_EQ(empty.Format(), "");

    TDomXMLDocument doc("<?xml version=\"1.0\"?><!--note--><toast a=\"1\"><text>x</text></toast>");
    EXPECT_EQ(doc.Format(), "<toast a=\"1\"><text>x</text></toast>"); // the element only
    doc.Parse("<other/>");
    EXPECT_EQ(doc.Format(), "<other/>");

    // Wrapping shares the platform document.
    TDomXMLDocument wrapped(doc.DomXML());
    wrapped.Parse("<shared/>");
    EXPECT_EQ(doc.Format(), "<shared/>");

    EXPECT_THROW(doc.Parse("<a><b></a>"), winrt::XmlParseError);
    EXPECT_EQ(doc.Format(), "<shared/>");
    EXPECT_THROW(TDomXMLDocument("not xml"), winrt::XmlParseError);
}

// Text that cannot be converted to a platform string is rejected before the parser runs: the error
// is a runtime_error naming the input, not an HResultError. CheckHString applies the same
// conversion test on its own.
TEST(DomXMLDocument, TextThatIsNoPlatformString) {
    TDomXMLDocument doc;
    const std::string bad = "<a>\xC3\x28</a>";
    try {
        doc.Parse(bad);
        ADD_FAILURE() << "parsed";
    } catch (const winrt::HResultError&) {
        ADD_FAILURE() << "reached the parser";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to create HString for " + bad);
    }
    EXPECT_NO_THROW(CheckHString("plain ü €"));
    EXPECT_THROW(CheckHString("\xE2\x82"), std::runtime_error);
}

} // namespace
