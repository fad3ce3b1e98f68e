// Fuzz target of the toast XML. Any bytes are tried two ways:
//  - as a document: LoadXml either fails with XmlParseError or gives a tree
//    whose text loads again to the same text, and whose nodes can all be
//    read and changed without harm;
//  - as a value put into a toast: the toast either fails to generate (the
//    value is no XML text) or carries the value through unchanged, so no
//    value can add markup of its own.
#include "tav/WindowsRT.ToastContent.h"
#include "winrt/XmlDocument.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

void FuzzDocument(const std::string& text) {
    winrt::XmlDocument doc;
    try {
        doc.LoadXml(text);
    } catch (const winrt::XmlParseError&) {
        Check(doc.GetXml().empty()); // a failed load leaves the document alone
        return;
    }
    const std::string xml = doc.GetXml();
    winrt::XmlDocument again;
    again.LoadXml(xml); // must not throw
    Check(again.GetXml() == xml);

    // Read every element and attribute, then change them through the API;
    // the result must still be a document that loads.
    for (const auto& node : doc.GetElementsByTagName("*")) {
        auto element = node.AsElement();
        Check(static_cast<bool>(element));
        for (const auto& name : element.AttributeNames()) {
            Check(element.HasAttribute(name));
            element.SetAttribute(name, element.GetAttribute(name) + "&<\"'>");
        }
        (void)element.InnerText();
        (void)node.ChildNodes();
    }
    if (auto root = doc.DocumentElement()) {
        auto copy = doc.CreateElement("fuzz-copy");
        copy.SetAttribute("text", root.InnerText());
        copy.AppendChild(doc.CreateTextNode(root.InnerText()));
        if (auto first = root.FirstChild())
            root.RemoveChild(first);
        try {
            root.AppendChild(copy);
        } catch (const winrt::HResultError&) {
            // only when the root already sits at the depth limit
        }
        Check(root.SelectNodes("//node()").Size() >= 1);
    }
    // Built text loads; an empty text node is the one thing that does not
    // come back (<a></a> reads as <a/>), so compare from the second round.
    winrt::XmlDocument changed, stable;
    changed.LoadXml(doc.GetXml());
    stable.LoadXml(changed.GetXml());
    Check(stable.GetXml() == changed.GetXml());
}

// What the parser makes of text and attribute values: CR LF and CR become
// LF; in attributes every white-space character becomes a space.
std::string NormaliseText(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            out += '\n';
            if (i + 1 < s.size() && s[i + 1] == '\n')
                ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string NormaliseAttribute(const std::string& s) {
    std::string out = NormaliseText(s);
    for (char& c : out)
        if (c == '\n' || c == '\t')
            c = ' ';
    return out;
}

void FuzzToastValue(const std::string& value) {
    tav::TToastContentBuilder builder;
    builder.AddText(tav::TToastValueString::Create(value))
        .AddHeroImage(tav::TToastValueString::Create(value), value)
        .AddButton(value, tav::TActivationType::Foreground, value)
        .SetLaunchURI(value);
    std::unique_ptr<tav::TDomXMLDocument> document;
    try {
        document = builder.GenerateXML();
    } catch (const winrt::XmlParseError&) {
        return; // a character XML does not allow
    } catch (const std::runtime_error&) {
        return; // not UTF-8
    }
    const auto& dom = document->DomXML();
    // Exactly the elements the builder wrote: nothing came in with the value.
    Check(dom.GetElementsByTagName("*").Size() == 7);
    Check(document->Format() == builder.OuterXML() ||
          value.find_first_of("\r\n\t") != std::string::npos);
    Check(dom.SelectSingleNode("/toast/visual/binding/text").InnerText() == NormaliseText(value));
    const std::string attribute = NormaliseAttribute(value);
    auto image = dom.SelectSingleNode("/toast/visual/binding/image").AsElement();
    Check(image.GetAttribute("src") == attribute && image.GetAttribute("alt") == attribute);
    auto action = dom.SelectSingleNode("/toast/actions/action").AsElement();
    Check(action.GetAttribute("content") == attribute);
    Check(dom.DocumentElement().GetAttribute("launch") == attribute);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    FuzzDocument(bytes);
    FuzzToastValue(bytes);
    return 0;
}
