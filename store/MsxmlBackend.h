// MsxmlBackend: XmlBackend over the DOM document of MSXML (6.0, 4.0 or the
// version-independent one), created through COM and never linked.
#pragma once

#include "foundation/ComPointer.h"
#include "foundation/WideString.h"
#include "store/XmlBackend.h"

class ComScope;
struct IXMLDOMDocument;

class MsxmlBackend : public XmlBackend
{
public:
    // `owner` is handed to enumeration callbacks; `com` creates the
    // document object.
    MsxmlBackend(XmlDocument* owner, ComScope& com);
    ~MsxmlBackend() override;

    MsxmlBackend(const MsxmlBackend&) = delete;
    MsxmlBackend& operator=(const MsxmlBackend&) = delete;

    int Create(unsigned int flags) override;
    void Release() override;
    // Real text is tried as a UTF-16 stream first, then as the low bytes of
    // its characters; text that holds bytes (every character below 0x100,
    // starting like a document in byte form) is tried as bytes first. When
    // both fail, once more with the encoding attribute of the declaration
    // removed.
    int LoadFromString(const WideString& text) override;
    int LoadFromFile(const wchar_t* path) override;
    int GetNodeXml(XmlNode node, WideString& out) override;
    int SaveToString(WideString& out) override;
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
    // "#text" reads the node's own text.
    int KnowsOwnText() const override { return 1; }
    int ReadOwnText(XmlNode node, WideString& out) override;
    int MeetEntries(XmlNode node, XmlEnumKind kind, XmlStep& step) override;

private:
    // One load attempt each: the text's UTF-16 code units as a stream, or
    // the low byte of every character as a byte array.
    int LoadAsStream(const WideString& text);
    int LoadAsBytes(const WideString& text);
    // Both forms, in the order that suits the text.
    int LoadEitherForm(const WideString& text);

    ComScope& com;
    ComPointer<IXMLDOMDocument> document;
};
