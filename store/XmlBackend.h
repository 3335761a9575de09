// XmlBackend: the operations that an XML parser of the system has to offer
// to XmlDocument, with what the document and its back-ends share: the open
// flags, the node handle, the enumeration callback and one step of a walk.
// Two implementations exist: MsxmlBackend (the MSXML DOM document) and
// LegacyXmlBackend (the older XML document object).
#pragma once

#include <windows.h>
#include <unknwn.h>

#include "foundation/WideString.h"

class XmlDocument;

// Open flags, combinable.
enum XmlOpenFlags : unsigned int
{
    XmlNoValidation = 1,        // do not validate while parsing
    XmlNoExternals = 2,         // do not resolve external references (always the case)
    XmlAllowDocumentType = 4,   // accept documents with a document type declaration
};

// A node of the back-end in use (an element or an attribute), held by one
// reference. A null node stands for the document itself. Whoever receives a
// node from an operation releases it (XmlDocument::ReleaseNode).
typedef IUnknown* XmlNode;

// Kinds of entries offered to an XmlEnumCallback.
enum XmlEnumKind : int
{
    XmlChildElement = 0,
    XmlAttribute = 1,
};

// One entry of an enumeration or of one path step: `kind` is XmlChildElement
// or XmlAttribute, `node` the entry (valid during the call only; AddRef to
// keep it). Returning 1 stops the walk.
typedef int (*XmlEnumCallback)(int kind, XmlNode node, const WideString& name, const WideString& value, void* userData,
                               XmlDocument* document);

class XmlBackend
{
public:
    // Creates an empty document; `flags` are XmlDocument's open flags.
    virtual int Create(unsigned int flags) = 0;
    // Releases the document.
    virtual void Release() = 0;
    virtual int LoadFromString(const WideString& text) = 0;
    virtual int LoadFromFile(const wchar_t* path) = 0;
    // The markup of `node` (null: the document).
    virtual int GetNodeXml(XmlNode node, WideString& out) = 0;
    virtual int SaveToString(WideString& out) = 0;
    virtual int SaveToFile(const wchar_t* path) = 0;
    // The text at `path` below `start` (null: the document) into `out`; ""
    // and 0 when the path is not found or has no parts. Both back-ends walk
    // the path with their own FindChild.
    virtual int GetValue(const wchar_t* path, WideString& out, XmlNode start);
    // One step of a path: looks for `name` (null: none, every entry goes to
    // the callback) among the attributes and then the children of `node`
    // (null: the document, whose one child is the root element). On a match
    // `out` receives its text and `node` is replaced by the match (the
    // reference held in `node` is released, the new one is held). Returns 1
    // for a match or the callback's 1, else 0 with `out` empty.
    virtual int FindChild(const wchar_t* name, XmlEnumCallback callback, void* userData, WideString& out,
                          XmlNode& node) = 0;
    // Calls `callback` for every attribute, then every child, of the node
    // at `path`; the callback's last answer, or 0.
    virtual int Enumerate(const wchar_t* path, XmlEnumCallback callback, void* userData, XmlNode start) = 0;
    // A new element `name` with `text` (may be null) appended to `parent`
    // (null: as the document's root); the new node into `out` (may be null).
    virtual int AppendElement(XmlNode parent, const wchar_t* name, const wchar_t* text, XmlNode* out) = 0;
    virtual int SetText(XmlNode node, const wchar_t* text) = 0;
    virtual int SetAttribute(XmlNode node, const wchar_t* name, const wchar_t* value) = 0;
    virtual int AddProcessingInstruction(const wchar_t* target, const wchar_t* data) = 0;
    virtual int RemoveNode(XmlNode parent, XmlNode node) = 0;
    virtual ~XmlBackend() {}

protected:
    // The shared path walk: every part of `path` (split at backslashes,
    // empty parts skipped) looked up with FindChild from `start`. On success
    // `reached` holds the last node with a reference (null when the path has
    // no parts and `start` is null) and `out` its text. On failure `reached`
    // is null and `out` empty.
    int WalkPath(const wchar_t* path, XmlNode start, WideString& out, XmlNode& reached);
    // One entry met by FindChild: when its name matches `name` (ignoring
    // case), `out` receives its text and `node` moves to it (the old
    // reference released, a new one held); otherwise the callback, when
    // given, is offered it. 1 when the step ends here: a match, or the
    // callback's 1.
    static int MeetEntry(XmlEnumKind kind, XmlNode entry, const WideString& entryName, const WideString& text,
                         const wchar_t* name, XmlEnumCallback callback, void* userData, XmlDocument* document,
                         WideString& out, XmlNode& node);
};

// Whether `name` is given and equals `wanted` without regard to case.
int XmlNamesMatch(const wchar_t* wanted, const WideString& name);

// Takes over a BSTR answer into `out` and frees it; null reads as "".
int TakeBstr(BSTR text, WideString& out);

// Whether `text` holds bytes, one per character, rather than UTF-16 text:
// every character is below 0x100, the text starts like a document in byte
// form (a UTF-8 or UTF-16 byte-order mark as bytes, or "<" after blanks), and
// any character from 0x80 up is part of a valid UTF-8 sequence unless the
// declaration names another single-byte encoding.
int TextHoldsBytes(const WideString& text);

// Releases a node reference and nulls the pointer; null is fine.
inline void ReleaseXmlNode(XmlNode& node)
{
    if (node)
        node->Release();
    node = nullptr;
}
