// XmlBackend: the operations that an XML parser of the system has to offer
// to XmlDocument, with what the document and its back-ends share: the open
// flags, the node handle, the enumeration callback and the path walk with
// its steps, which stand on a few primitives of each back-end. Two
// implementations exist: MsxmlBackend (the MSXML DOM document) and
// LegacyXmlBackend (the older XML document object).
#pragma once

#include <windows.h>
#include <unknwn.h>

#include "foundation/ComPointer.h"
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

// One path step under way (see XmlBackend::FindChild): what it looks for,
// whom it offers the entries to, and where its answer goes.
struct XmlStep
{
    const wchar_t* name;
    XmlEnumCallback callback;
    void* userData;
    XmlDocument* document;
    WideString& out;
    XmlNode& node;

    // Whether the text of an entry called `entryName` is looked at: by a
    // match or by the callback. Back-ends ask for text only then.
    int WantsText(const WideString& entryName) const;
    // One entry met: when its name matches (ignoring case), `out` receives
    // its text and `node` moves to it (the old reference released, a new
    // one held); otherwise the callback, when given, is offered it. 1 when
    // the step ends here: a match, or the callback's 1.
    int Meet(XmlEnumKind kind, XmlNode entry, const WideString& entryName, const WideString& text);
};

class XmlBackend
{
public:
    // `owner` is handed to enumeration callbacks.
    explicit XmlBackend(XmlDocument* owner) : owner(owner) {}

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
    // and 0 when the path is not found or has no parts.
    int GetValue(const wchar_t* path, WideString& out, XmlNode start);
    // One step of a path: looks for `name` (null: none, every entry goes to
    // the callback) among the attributes and then the children of `node`
    // (null: the document, whose one child is the root element). On a match
    // `out` receives its text and `node` is replaced by the match (the
    // reference held in `node` is released, the new one is held). Returns 1
    // for a match or the callback's 1, else 0 with `out` empty. At document
    // level `node` moves to the root whatever its name, and the callback's
    // answer is returned as it is.
    int FindChild(const wchar_t* name, XmlEnumCallback callback, void* userData, WideString& out, XmlNode& node);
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

    // The primitives a path step stands on.
    virtual int HasDocument() const = 0;
    // The root element with a reference for the caller, or null; its name
    // into `name` and, where `step` wants it, its text into `text`.
    virtual XmlNode ReadRoot(const XmlStep& step, WideString& name, WideString& text) = 0;
    // Whether the part "#text" names a node's own text; where it does not,
    // it is looked for like any other name.
    virtual int KnowsOwnText() const { return 0; }
    // The own text of `node` into `out`; 0 when the node cannot tell.
    virtual int ReadOwnText(XmlNode, WideString&) { return 0; }
    // Offers the attributes (`kind` XmlAttribute) or the children
    // (XmlChildElement) of `node` to `step` in document order until one
    // ends it; 1 then, 0 when none does or the node cannot list them. The
    // back-end holds the node it lists by a reference of its own, as a
    // match moves the step's `node` on.
    virtual int MeetEntries(XmlNode node, XmlEnumKind kind, XmlStep& step) = 0;

    XmlDocument* owner;
};

// Whether `name` is given and equals `wanted` without regard to case.
int XmlNamesMatch(const wchar_t* wanted, const WideString& name);

// Takes over a BSTR answer into `out` and frees it; null reads as "".
int TakeBstr(BSTR text, WideString& out);

// A text handed to a parser as a VARIANT holding a BSTR copy of it (a null
// text: the empty VARIANT), cleared with this owner.
struct TextVariant
{
    explicit TextVariant(const wchar_t* text);
    ~TextVariant();
    TextVariant(const TextVariant&) = delete;
    TextVariant& operator=(const TextVariant&) = delete;

    // 0 when a text was given but could not be copied.
    int IsMade() const { return value.vt != VT_BSTR || value.bstrVal != nullptr; }

    VARIANT value;
};

// Whether `text` holds bytes, one per character, rather than UTF-16 text:
// every character is below 0x100, the text starts like a document in byte
// form (a UTF-8 or UTF-16 byte-order mark as bytes, or "<" after blanks), and
// any character from 0x80 up is part of a valid UTF-8 sequence unless the
// declaration names another single-byte encoding.
int TextHoldsBytes(const WideString& text);

// Releases a node reference and nulls the pointer; null is fine.
inline void ReleaseXmlNode(XmlNode& node)
{
    ComPointer<IUnknown> given(node);   // the reference goes with the owner
    node = nullptr;
}
