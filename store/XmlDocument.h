// XmlDocument: a small, path-based view of an XML document over the XML
// parsers of the system (MSXML first, the older XML document object when no
// MSXML document can be created).
//
// A path is a backslash-separated list of names, such as
// "update\files\execute"; empty parts are skipped. Without a start node the
// first name is the root element's. Names compare without regard to case (A-Z
// only); at every step an attribute of the node reached so far comes before a
// child element of the same name. "#text" (case-sensitive, MSXML only) is the
// node's own text. The value of a path is an attribute's value or the text of
// everything inside an element.
//
// Documents are treated as untrusted input: document type declarations are
// refused unless the open flags allow them, and external references are
// never resolved.
#pragma once

#include <windows.h>

#include "foundation/ComScope.h"
#include "store/LegacyXmlBackend.h"
#include "store/MsxmlBackend.h"
#include "foundation/WideString.h"
#include "store/XmlBackend.h"

class XmlDocument
{
public:
    // Which back-end Open may use.
    enum BackendChoice
    {
        AnyBackend = 0,   // MSXML, else the legacy object
        LegacyOnly = 1,   // the legacy object alone
    };

    XmlDocument();
    ~XmlDocument();   // Close

    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // Closes an open document, initialises COM for the thread (apartment),
    // then creates an empty document with the first back-end that can.
    // 0 when none can.
    int Open(unsigned int flags, BackendChoice choice = AnyBackend);
    // Releases the document and balances the COM initialisation.
    void Close();
    int IsOpen() const { return current != nullptr; }
    // Which back-end is in use: the MSXML one, the legacy one, or null.
    const XmlBackend* Current() const { return current; }
    int UsesLegacy() const { return current == &legacy; }

    // Parses `text`: real UTF-16 text, or bytes held one per character (as
    // an HTTP answer arrives), which keep their own encoding declaration.
    // An empty text gives 0. A new load replaces the content.
    int LoadFromString(const WideString& text);
    int LoadFromString(const wchar_t* text);
    // Parses a local file; nothing else is fetched.
    int LoadFromFile(const wchar_t* path);
    int SaveToFile(const wchar_t* path);
    int SaveToString(WideString& out);
    int GetNodeXml(XmlNode node, WideString& out);

    // The value at `path` into `out`; "" and 0 when the path is not found.
    int GetValue(const wchar_t* path, WideString& out, XmlNode start = nullptr);
    // The value at `path` parsed as an unsigned decimal number; `defaultValue`
    // when the path is missing or its text does not start with a number.
    unsigned long long GetInt64(const wchar_t* path, unsigned long long defaultValue, XmlNode start = nullptr);
    // Walks `path`, creating every missing element; the last node with a
    // reference for the caller, or null.
    XmlNode FindNode(const wchar_t* path, XmlNode start = nullptr);
    // Calls `callback` for each attribute and then each child of the node at
    // `path`, until it returns 1; its last answer, or 0.
    int Enumerate(const wchar_t* path, XmlEnumCallback callback, void* userData, XmlNode start = nullptr);
    // One path step (see XmlBackend::FindChild).
    int FindChild(const wchar_t* name, XmlEnumCallback callback, void* userData, WideString& out, XmlNode& node);
    // A new element below `parent` (null: the root); the node into `out`
    // with a reference when `out` is given.
    int AppendElement(XmlNode parent, const wchar_t* name, const wchar_t* text, XmlNode* out);
    int SetText(XmlNode node, const wchar_t* text);
    int SetAttribute(XmlNode node, const wchar_t* name, const wchar_t* value);
    // Stores `value` under `name` on `node` so that GetValue of `name` below
    // `node` reads it back: an attribute of that name (ignoring case) is
    // replaced, else a child element of that name gets the text, else a new
    // child element is appended.
    int SetValue(XmlNode node, const wchar_t* name, const wchar_t* value);
    int AddProcessingInstruction(const wchar_t* target, const wchar_t* data);
    int RemoveNode(XmlNode parent, XmlNode node);

    static void ReleaseNode(XmlNode node) { ReleaseXmlNode(node); }

private:
    // Whether `bytes` (`count` of them; zero bytes are skipped, so UTF-16
    // and UTF-32 forms are seen too) hold a document type declaration.
    static int HoldsDocumentType(const unsigned char* bytes, size_t count);
    static int HoldsDocumentType(const WideString& text);

    XmlBackend* current;
    LegacyXmlBackend legacy;
    MsxmlBackend msxml;
    ComScope com;
    unsigned int flags;
};
