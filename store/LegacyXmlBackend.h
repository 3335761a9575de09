// LegacyXmlBackend: XmlBackend over the system's older XML document object
// (IXMLDocument), used when no MSXML DOM document can be created. It reads
// and writes through a TextStream; "#text" path parts and node markup are not
// supported.
#pragma once

#include "foundation/ComPointer.h"
#include "foundation/WideString.h"
#include "store/XmlBackend.h"

class ComScope;
struct IXMLDocument;
struct IXMLElement;

class LegacyXmlBackend : public XmlBackend
{
public:
    // `owner` is handed to enumeration callbacks; `com` creates the
    // document object.
    LegacyXmlBackend(XmlDocument* owner, ComScope& com);
    ~LegacyXmlBackend() override;

    LegacyXmlBackend(const LegacyXmlBackend&) = delete;
    LegacyXmlBackend& operator=(const LegacyXmlBackend&) = delete;

    int Create(unsigned int flags) override;
    void Release() override;
    // Text that holds bytes is read as bytes first, other text as UTF-16.
    int LoadFromString(const WideString& text) override;
    int LoadFromFile(const wchar_t* path) override;
    int GetNodeXml(XmlNode node, WideString& out) override;   // not supported: 0
    int SaveToString(WideString& out) override;
    // The saved text in the ANSI code page, in a newly created file.
    int SaveToFile(const wchar_t* path) override;
    int Enumerate(const wchar_t* path, XmlEnumCallback callback, void* userData, XmlNode start) override;
    int AppendElement(XmlNode parent, const wchar_t* name, const wchar_t* text, XmlNode* out) override;
    int SetText(XmlNode node, const wchar_t* text) override;
    int SetAttribute(XmlNode node, const wchar_t* name, const wchar_t* value) override;
    int AddProcessingInstruction(const wchar_t* target, const wchar_t* data) override;
    int RemoveNode(XmlNode parent, XmlNode node) override;

protected:
    int HasDocument() const override;
    XmlNode ReadRoot(const XmlStep& step, WideString& name, WideString& text) override;
    int MeetEntries(XmlNode node, XmlEnumKind kind, XmlStep& step) override;

private:
    // Loads the document from a TextStream over `text`.
    int LoadStream(const wchar_t* text, int lowBytes);
    // A new element of `type` (0 element, 1 text) named `name` (may be null).
    ComPointer<IXMLElement> NewElement(long type, const wchar_t* name);

    ComScope& com;
    ComPointer<IXMLDocument> document;
    WideString prolog;
};
