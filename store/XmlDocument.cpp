#include "store/XmlDocument.h"

#include <stdio.h>
#include <wchar.h>

#include "foundation/DecimalText.h"
#include "foundation/File.h"

namespace
{
// Files larger than this are not taken for documents.
const unsigned long long MaxFileSize = 64ull * 1024 * 1024;

const char DocumentTypeMark[] = "<!DOCTYPE";
const int DocumentTypeMarkLength = 9;

wchar_t FoldAscii(unsigned int ch)
{
    return static_cast<wchar_t>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
}

// What SetValue looks for: the first entry of a given name, in the order
// FindChild offers them.
struct ValueSlot
{
    const wchar_t* name;
    int kind;
    XmlNode node;
    WideString actualName;
};

// Whether two interface pointers belong to one object.
int SameObject(IUnknown* first, IUnknown* second)
{
    ComPointer<IUnknown> a;
    ComPointer<IUnknown> b;
    return a.QueryFrom(first, IID_IUnknown) && b.QueryFrom(second, IID_IUnknown) && a.Get() == b.Get();
}

int FindValueSlot(int kind, XmlNode node, const WideString& name, const WideString&, void* userData, XmlDocument*)
{
    ValueSlot* slot = static_cast<ValueSlot*>(userData);
    if (name.CompareNoCase(slot->name) != 0)
        return 0;
    slot->kind = kind;
    slot->node = node;
    if (node)
        node->AddRef();
    slot->actualName.Assign(name);
    return 1;
}
}   // namespace

XmlDocument::XmlDocument() : current(nullptr), legacy(this, com), msxml(this, com), flags(0) {}

XmlDocument::~XmlDocument()
{
    Close();
}

int XmlDocument::Open(unsigned int openFlags, BackendChoice choice)
{
    Close();
    // A thread already in the multithreaded model can still create the
    // parsers, so a refused initialisation is not the end.
    com.Initialize(0);
    flags = openFlags;
    if (choice != LegacyOnly && msxml.Create(flags))
        current = &msxml;
    else if (legacy.Create(flags))
        current = &legacy;
    return current != nullptr;
}

void XmlDocument::Close()
{
    msxml.Release();
    legacy.Release();
    current = nullptr;
    com.Uninitialize();
}

int XmlDocument::HoldsDocumentType(const unsigned char* bytes, size_t count)
{
    // Zero bytes are skipped, so the mark is found in one-, two- and
    // four-byte forms alike.
    int matched = 0;
    for (size_t i = 0; i < count; ++i)
    {
        if (bytes[i] == 0)
            continue;
        if (FoldAscii(bytes[i]) == static_cast<wchar_t>(DocumentTypeMark[matched]))
        {
            if (++matched == DocumentTypeMarkLength)
                return 1;
        }
        else
            matched = FoldAscii(bytes[i]) == L'<' ? 1 : 0;
    }
    return 0;
}

int XmlDocument::HoldsDocumentType(const WideString& text)
{
    const wchar_t* characters = text.Str();
    const int length = text.Length();
    int matched = 0;
    for (int i = 0; i < length; ++i)
    {
        if (FoldAscii(characters[i]) == static_cast<wchar_t>(DocumentTypeMark[matched]))
        {
            if (++matched == DocumentTypeMarkLength)
                return 1;
        }
        else
            matched = characters[i] == L'<' ? 1 : 0;
    }
    return 0;
}

int XmlDocument::LoadFromString(const WideString& text)
{
    if (!current || text.Length() <= 0)
        return 0;
    if (!(flags & XmlAllowDocumentType) && HoldsDocumentType(text))
        return 0;
    return current->LoadFromString(text);
}

int XmlDocument::LoadFromString(const wchar_t* text)
{
    WideString copy;
    if (!text || !copy.Assign(text))
        return 0;
    return LoadFromString(copy);
}

int XmlDocument::LoadFromFile(const wchar_t* path)
{
    if (!current || !path || !*path)
        return 0;
    // Only a local file that can be read is handed to the parser; its bytes
    // are checked for a document type first.
    File file;
    if (!file.Open(path, ReadExisting))
        return 0;
    const unsigned long long size = file.Size();
    if (size == 0 || size > MaxFileSize)
        return 0;
    if (!(flags & XmlAllowDocumentType))
    {
        const void* view = file.Map(0, 0, 0, 0);
        if (!view || HoldsDocumentType(static_cast<const unsigned char*>(view), static_cast<size_t>(size)))
            return 0;
    }
    file.Close();
    return current->LoadFromFile(path);
}

int XmlDocument::SaveToFile(const wchar_t* path)
{
    return current && path && *path ? current->SaveToFile(path) : 0;
}

int XmlDocument::SaveToString(WideString& out)
{
    if (!current)
    {
        out.Assign(L"");
        return 0;
    }
    return current->SaveToString(out);
}

int XmlDocument::GetNodeXml(XmlNode node, WideString& out)
{
    if (!current)
    {
        out.Assign(L"");
        return 0;
    }
    return current->GetNodeXml(node, out);
}

int XmlDocument::GetValue(const wchar_t* path, WideString& out, XmlNode start)
{
    if (!current || !path)
    {
        out.Assign(L"");
        return 0;
    }
    return current->GetValue(path, out, start);
}

unsigned long long XmlDocument::GetInt64(const wchar_t* path, unsigned long long defaultValue, XmlNode start)
{
    WideString text;
    if (!GetValue(path, text, start))
        return defaultValue;
    unsigned long long value = 0;
    if (!ReadDecimal(text.Str(), value))
        return defaultValue;
    return value;
}

XmlNode XmlDocument::FindNode(const wchar_t* path, XmlNode start)
{
    if (!current || !path)
        return nullptr;
    WideString parts;
    if (!parts.Assign(path))
        return nullptr;
    XmlNode node = start;
    if (node)
        node->AddRef();
    int any = 0;
    for (wchar_t* part = parts.Tokenize(1, L"\\"); part; part = parts.Tokenize(0, L"\\"))
    {
        any = 1;
        WideString text;
        XmlNode probe = node;
        if (probe)
            probe->AddRef();
        if (current->FindChild(part, nullptr, nullptr, text, probe))
        {
            ReleaseXmlNode(node);
            node = probe;
            continue;
        }
        // At document level a root of another name leaves no room for one.
        const int rootTaken = !node && probe;
        ReleaseXmlNode(probe);
        XmlNode created = nullptr;
        if (rootTaken || !current->AppendElement(node, part, nullptr, &created) || !created)
        {
            ReleaseXmlNode(created);
            ReleaseXmlNode(node);
            return nullptr;
        }
        ReleaseXmlNode(node);
        node = created;
    }
    if (!any)
        ReleaseXmlNode(node);
    return node;
}

int XmlDocument::Enumerate(const wchar_t* path, XmlEnumCallback callback, void* userData, XmlNode start)
{
    return current && callback ? current->Enumerate(path, callback, userData, start) : 0;
}

int XmlDocument::FindChild(const wchar_t* name, XmlEnumCallback callback, void* userData, WideString& out,
                           XmlNode& node)
{
    if (!current)
    {
        out.Assign(L"");
        return 0;
    }
    return current->FindChild(name, callback, userData, out, node);
}

int XmlDocument::AppendElement(XmlNode parent, const wchar_t* name, const wchar_t* text, XmlNode* out)
{
    if (out)
        *out = nullptr;
    return current ? current->AppendElement(parent, name, text, out) : 0;
}

int XmlDocument::SetText(XmlNode node, const wchar_t* text)
{
    return current && node ? current->SetText(node, text) : 0;
}

int XmlDocument::SetAttribute(XmlNode node, const wchar_t* name, const wchar_t* value)
{
    return current && node ? current->SetAttribute(node, name, value) : 0;
}

int XmlDocument::SetValue(XmlNode node, const wchar_t* name, const wchar_t* value)
{
    if (!current || !node || !name || !*name)
        return 0;

    // What GetValue of `name` below `node` would read.
    WideString text;
    XmlNode found = node;
    found->AddRef();
    if (!current->FindChild(name, nullptr, nullptr, text, found))
    {
        ReleaseXmlNode(found);
        return current->AppendElement(node, name, value, nullptr);
    }

    int result;
    if (SameObject(found, node))
    {
        // An attribute that the back-end finds by name but cannot hand out.
        result = current->SetAttribute(node, name, value);
    }
    else
    {
        // Attribute or element: the walk over the entries tells which, and
        // the attribute's own spelling is kept.
        ValueSlot slot;
        slot.name = name;
        slot.kind = -1;
        slot.node = nullptr;
        XmlNode probe = node;
        probe->AddRef();
        current->FindChild(nullptr, FindValueSlot, &slot, text, probe);
        ReleaseXmlNode(probe);
        if (slot.kind == XmlAttribute)
        {
            // The new attribute takes the old one's place, and Wine's MSXML
            // frees the old one then even while references to it remain:
            // they are given up first.
            ReleaseXmlNode(slot.node);
            ReleaseXmlNode(found);
            result = current->SetAttribute(node, slot.actualName.Str(), value);
        }
        else
            result = current->SetText(found, value);
        ReleaseXmlNode(slot.node);
    }
    ReleaseXmlNode(found);
    return result;
}

int XmlDocument::AddProcessingInstruction(const wchar_t* target, const wchar_t* data)
{
    return current ? current->AddProcessingInstruction(target, data) : 0;
}

int XmlDocument::RemoveNode(XmlNode parent, XmlNode node)
{
    return current ? current->RemoveNode(parent, node) : 0;
}
