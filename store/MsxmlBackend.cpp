/*
 * Creates, loads, edits and saves an XML document through the COM interfaces of MSXML. Create
 * comes first: it makes and configures the one document object that the other methods share, and
 * Release drops it. Loading hands the parser a UTF-16 stream, a byte array or a path. Enumerate
 * relies on the inherited WalkPath and FindChild, while ReadRoot, ReadOwnText and MeetEntries are
 * the overrides that read names, texts and entries out of the DOM. Interface references stay in
 * ComPointer objects, so early returns drop them; Detach is used where a node passes to the
 * caller.
 */
#include "store/MsxmlBackend.h"

#include <ole2.h>
#include <msxml2.h>
#include <string.h>
#include <wchar.h>

#include "foundation/ComPointer.h"
#include "foundation/ComScope.h"

namespace
{
// {2933BF81-7B36-11D2-B20E-00C04F983E60}
const IID DomDocumentIid = {0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
// {2933BF95-7B36-11D2-B20E-00C04F983E60}
const IID DomDocument2Iid = {0x2933BF95, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
// {2933BF80-7B36-11D2-B20E-00C04F983E60}
const IID DomNodeIid = {0x2933BF80, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

// The order is the preference: Create stops at the first entry that yields an object.
const wchar_t* const DocumentProgIds[] = {
    L"Msxml2.DOMDocument.6.0",
    L"Msxml2.DOMDocument.4.0",
    L"Msxml.DOMDocument",
};

// Deeper documents are refused while parsing.
const long MaxElementDepth = 256;

// A failed allocation or a refused property goes unreported, so the parser then keeps its own
// default for that property.
void SetProperty(IXMLDOMDocument2* document, const wchar_t* name, const VARIANT& value)
{
    BSTR property = SysAllocString(name);
    if (!property)
        return;
    // Older parsers and Wine refuse some properties; the document stays usable.
    document->setProperty(property, value);
    SysFreeString(property);
}

// VARIANT_TRUE is -1, not 1, so the bool has to be translated rather than copied into boolVal.
VARIANT BoolVariant(bool value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

// Finds `encoding="` (or `encoding='`) and removes it with its value;
// 0 when there is none or its closing quote is missing.
int RemoveEncodingAttribute(WideString& text)
{
    int start = text.Find(L"encoding=\"");
    wchar_t quote = L'"';
    if (start < 0)
    {
        start = text.Find(L"encoding='");
        quote = L'\'';
    }
    if (start < 0)
        return 0;
    // Both search strings are 10 characters long, so start + 10 is the first character of the
    // value. In `<?xml version="1.0" encoding="UTF-8"?>` start is 20, the search begins at 30 and
    // close is 35; 35 - 20 + 1 = 16 characters go, both quotes included.
    const int close = text.FindChar(quote, start + 10);
    if (close < 0)
        return 0;
    text.Delete(start, close - start + 1);
    return 1;
}

// `node` as a DOM node with its own reference, or empty.
ComPointer<IXMLDOMNode> AsDomNode(XmlNode node)
{
    // The result has to be tested before use: it stays empty when the node does not answer the
    // query.
    ComPointer<IXMLDOMNode> domNode;
    domNode.QueryFrom(node, DomNodeIid);
    return domNode;
}

// The name and, where `step` wants it, the text of `node`.
void ReadNode(IXMLDOMNode* node, const XmlStep& step, WideString& name, WideString& text)
{
    BSTR answer = nullptr;
    node->get_nodeName(&answer);
    TakeBstr(answer, name);
    // The name must be read first because the step decides by it whether the text is needed. When
    // it is not, `text` is left as the caller passed it.
    if (step.WantsText(name))
    {
        answer = nullptr;
        node->get_text(&answer);
        TakeBstr(answer, text);
    }
}

// Offers every node of `list` (an attribute map or a child list, which ask
// alike) to `step`; 1 when one ends it.
template <typename List> int MeetEach(List* list, XmlEnumKind kind, XmlStep& step)
{
    long count = 0;
    list->get_length(&count);
    // An entry that cannot be fetched is passed over and does not end the enumeration. The count
    // is taken once, before the first entry is offered.
    for (long i = 0; i < count; ++i)
    {
        ComPointer<IXMLDOMNode> entry;
        if (FAILED(list->get_item(i, entry.Out())) || !entry)
            continue;
        // Fresh strings for each entry: ReadNode may leave `text` alone, and a shared string would
        // then still show the text of the node before.
        WideString name, text;
        ReadNode(entry.Get(), step, name, text);
        if (step.Meet(kind, entry.Get(), name, text))
            return 1;
    }
    return 0;
}
}   // namespace

MsxmlBackend::MsxmlBackend(XmlDocument* newOwner, ComScope& newCom) : XmlBackend(newOwner), com(newCom) {}

MsxmlBackend::~MsxmlBackend()
{
    Release();
}

// Returns 1 once a document object exists, even if some of the optional properties were refused. A
// document from an earlier call is dropped first, so its content is gone even when the new one
// cannot be created.
int MsxmlBackend::Create(unsigned int flags)
{
    Release();
    for (const wchar_t* progId : DocumentProgIds)
    {
        document.Attach(static_cast<IXMLDOMDocument*>(com.CreateByProgId(progId, DomDocumentIid, nullptr, 0)));
        if (document)
            break;
    }
    if (!document)
        return 0;

    // With asynchronous loading off, load returns only when parsing has ended, so the load methods
    // can rely on its result at once.
    document->put_async(VARIANT_FALSE);
    // External references are never fetched, whatever the flags say.
    document->put_resolveExternals(VARIANT_FALSE);
    if (flags & XmlNoValidation)
        document->put_validateOnParse(VARIANT_FALSE);

    ComPointer<IXMLDOMDocument2> document2;
    // setProperty belongs to IXMLDOMDocument2. A parser that offers only the older interface is
    // still accepted, without the settings below. They have to be made before loading because they
    // govern the parse.
    if (document2.QueryFrom(document.Get(), DomDocument2Iid))
    {
        // The flag permits and the property forbids, hence the inverted test: without
        // XmlAllowDocumentType the value is true and a document with a DTD is refused.
        SetProperty(document2.Get(), L"ProhibitDTD", BoolVariant((flags & XmlAllowDocumentType) == 0));
        SetProperty(document2.Get(), L"ResolveExternals", BoolVariant(false));
        VARIANT depth;
        VariantInit(&depth);
        depth.vt = VT_I4;
        depth.lVal = MaxElementDepth;
        SetProperty(document2.Get(), L"MaxElementDepth", depth);
    }
    return 1;
}

void MsxmlBackend::Release()
{
    document.Reset();
}

// Needs an existing document, which LoadFromString checks. A text of 5 characters gives a block of
// 2 + 5 * 2 = 12 bytes.
int MsxmlBackend::LoadAsStream(const WideString& text)
{
    // A byte-order mark goes in front: without one, not every parser takes
    // a document that does not start with a declaration for UTF-16.
    const wchar_t mark = 0xFEFF;
    const size_t textBytes = static_cast<size_t>(text.Length()) * sizeof(wchar_t);
    const size_t bytes = sizeof(mark) + textBytes;
    // CreateStreamOnHGlobal expects a movable block, which is why the memory has to be locked to
    // obtain a pointer for the copying.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!memory)
        return 0;
    unsigned char* data = static_cast<unsigned char*>(GlobalLock(memory));
    if (!data)
    {
        GlobalFree(memory);
        return 0;
    }
    memcpy(data, &mark, sizeof(mark));
    memcpy(data + sizeof(mark), text.Str(), textBytes);
    GlobalUnlock(memory);

    ComPointer<IStream> stream;
    // TRUE makes the stream the owner of the block, which is freed with the stream's last
    // reference. Only when no stream came into being does the block have to be freed here.
    if (FAILED(CreateStreamOnHGlobal(memory, TRUE, stream.Out())) || !stream)
    {
        GlobalFree(memory);
        return 0;
    }
    // The stream reports the block's size, which may be rounded up.
    ULARGE_INTEGER size;
    size.QuadPart = bytes;
    // Cuts the stream to the bytes written above; otherwise the parser could meet stray bytes
    // after the end of the document.
    stream->SetSize(size);

    VARIANT source;
    VariantInit(&source);
    source.vt = VT_UNKNOWN;
    // The variant only borrows the pointer. It must not be cleared with VariantClear, which would
    // release the reference that `stream` releases itself.
    source.punkVal = stream.Get();
    VARIANT_BOOL loaded = VARIANT_FALSE;
    HRESULT hr = document->load(source, &loaded);
    // A document that does not parse gives S_FALSE, which SUCCEEDED would accept, so the result is
    // compared with S_OK.
    return hr == S_OK && loaded == VARIANT_TRUE;
}

// Lets the parser work out the encoding from the bytes and the declaration, as it would for a
// file. Only the low 8 bits of a character survive: 0x00E9 becomes 0xE9, but 0x20AC becomes 0xAC.
int MsxmlBackend::LoadAsBytes(const WideString& text)
{
    const int length = text.Length();
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(length));
    if (!array)
        return 0;
    unsigned char* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, reinterpret_cast<void**>(&data))))
    {
        SafeArrayDestroy(array);
        return 0;
    }
    const wchar_t* characters = text.Str();
    for (int i = 0; i < length; ++i)
        data[i] = static_cast<unsigned char>(characters[i] & 0xFF);
    SafeArrayUnaccessData(array);

    VARIANT source;
    VariantInit(&source);
    source.vt = VT_ARRAY | VT_UI1;
    source.parray = array;
    VARIANT_BOOL loaded = VARIANT_FALSE;
    HRESULT hr = document->load(source, &loaded);
    // The variant merely points at the array, so it is destroyed here once, after load has
    // finished with it and whatever the outcome.
    SafeArrayDestroy(array);
    return hr == S_OK && loaded == VARIANT_TRUE;
}

// The second form is tried only when the first fails, because || stops at the first success.
int MsxmlBackend::LoadEitherForm(const WideString& text)
{
    if (TextHoldsBytes(text))
        return LoadAsBytes(text) || LoadAsStream(text);
    return LoadAsStream(text) || LoadAsBytes(text);
}

int MsxmlBackend::LoadFromString(const WideString& text)
{
    if (!document || text.Length() <= 0)
        return 0;
    if (LoadEitherForm(text))
        return 1;
    // The parser can refuse a text whose declaration names an encoding other than the one its
    // bytes are in, for example "UTF-8" over UTF-16 units. The caller's text is const, so the
    // attribute is cut from a copy. Without such an attribute a second round would only repeat the
    // first, and the method gives up.
    WideString copy;
    if (!copy.Assign(text) || copy.IsEmpty() || !RemoveEncodingAttribute(copy))
        return 0;
    return LoadEitherForm(copy);
}

int MsxmlBackend::LoadFromFile(const wchar_t* path)
{
    if (!document || !path)
        return 0;
    TextVariant source(path);
    if (!source.IsMade())
        return 0;
    VARIANT_BOOL loaded = VARIANT_FALSE;
    HRESULT hr = document->load(source.value, &loaded);
    return hr == S_OK && loaded == VARIANT_TRUE;
}

// A null node stands for the whole document. `out` is emptied first, so a node that cannot be used
// does not leave old text behind.
int MsxmlBackend::GetNodeXml(XmlNode node, WideString& out)
{
    out.Assign(L"");
    if (!document)
        return 0;
    if (!node)
        return SaveToString(out);
    ComPointer<IXMLDOMNode> domNode = AsDomNode(node);
    if (!domNode)
        return 0;
    BSTR xml = nullptr;
    HRESULT hr = domNode->get_xml(&xml);
    // TakeBstr comes first in the condition so that it runs even when get_xml reported a failure.
    return TakeBstr(xml, out) && SUCCEEDED(hr);
}

int MsxmlBackend::SaveToString(WideString& out)
{
    out.Assign(L"");
    if (!document)
        return 0;
    BSTR xml = nullptr;
    HRESULT hr = document->get_xml(&xml);
    return TakeBstr(xml, out) && SUCCEEDED(hr);
}

int MsxmlBackend::SaveToFile(const wchar_t* path)
{
    if (!document || !path)
        return 0;
    TextVariant target(path);
    if (!target.IsMade())
        return 0;
    return document->save(target.value) == S_OK;
}

int MsxmlBackend::HasDocument() const
{
    return document ? 1 : 0;
}

// Requires a document; it is not checked here. The returned node carries a reference that passes
// to the caller.
XmlNode MsxmlBackend::ReadRoot(const XmlStep& step, WideString& name, WideString& text)
{
    ComPointer<IXMLDOMElement> root;
    // An empty document has no root, and MSXML then answers S_FALSE with a null pointer. FAILED
    // does not catch that, so the pointer is tested as well.
    if (FAILED(document->get_documentElement(root.Out())) || !root)
        return nullptr;
    ReadNode(root.Get(), step, name, text);
    return root.Detach();
}

// For an element, get_text also includes the text of its descendants. The result 1 means that the
// node was usable, even if its text is empty.
int MsxmlBackend::ReadOwnText(XmlNode node, WideString& out)
{
    ComPointer<IXMLDOMNode> domNode = AsDomNode(node);
    if (!domNode)
        return 0;
    BSTR answer = nullptr;
    domNode->get_text(&answer);
    TakeBstr(answer, out);
    return 1;
}

// Kinds other than XmlAttribute go through the child nodes. Nodes that cannot have attributes give
// a null map with a success code, hence the extra pointer test.
int MsxmlBackend::MeetEntries(XmlNode node, XmlEnumKind kind, XmlStep& step)
{
    ComPointer<IXMLDOMNode> domNode = AsDomNode(node);
    if (!domNode)
        return 0;
    if (kind == XmlAttribute)
    {
        ComPointer<IXMLDOMNamedNodeMap> attributes;
        return SUCCEEDED(domNode->get_attributes(attributes.Out())) && attributes
            && MeetEach(attributes.Get(), kind, step);
    }
    ComPointer<IXMLDOMNodeList> children;
    return SUCCEEDED(domNode->get_childNodes(children.Out())) && children && MeetEach(children.Get(), kind, step);
}

int MsxmlBackend::Enumerate(const wchar_t* path, XmlEnumCallback callback, void* userData, XmlNode start)
{
    if (!document || !callback)
        return 0;
    WideString text;
    XmlNode reached = nullptr;
    if (!WalkPath(path, start, text, reached))
        return 0;
    // WalkPath leaves a reference in `reached`, which must last until FindChild is done and is
    // then released here.
    int result = FindChild(nullptr, callback, userData, text, reached);
    ReleaseXmlNode(reached);
    return result;
}

// The element is completed before it is attached, so a failure on the way leaves the tree
// unchanged. A null `text` adds no text at all.
int MsxmlBackend::AppendElement(XmlNode parent, const wchar_t* name, const wchar_t* text, XmlNode* out)
{
    if (out)
        *out = nullptr;
    if (!document || !name || !*name)
        return 0;
    BSTR tag = SysAllocString(name);
    if (!tag)
        return 0;
    ComPointer<IXMLDOMElement> element;
    HRESULT hr = document->createElement(tag, element.Out());
    SysFreeString(tag);
    if (FAILED(hr) || !element)
        return 0;
    if (text)
    {
        BSTR content = SysAllocString(text);
        hr = content ? element->put_text(content) : E_OUTOFMEMORY;
        // SysFreeString accepts null, so the failed allocation needs no branch of its own.
        SysFreeString(content);
        if (FAILED(hr))
            return 0;
    }

    ComPointer<IXMLDOMNode> target;
    if (parent)
    {
        // A parent that was given but is no DOM node ends the call; falling through would append
        // the element to the document instead.
        target = AsDomNode(parent);
        if (!target)
            return 0;
    }
    ComPointer<IXMLDOMNode> added;
    // Without a parent the element becomes the document element. A document can hold just one, so
    // a second such call fails.
    hr = target ? target->appendChild(element.Get(), added.Out()) : document->appendChild(element.Get(), added.Out());
    if (hr != S_OK || !added)
        return 0;
    if (out)
        *out = added.Detach();
    return 1;
}

// Replaces the content of the node; on an element this removes its child elements too. A null text
// empties it.
int MsxmlBackend::SetText(XmlNode node, const wchar_t* text)
{
    if (!document)
        return 0;
    ComPointer<IXMLDOMNode> domNode = AsDomNode(node);
    if (!domNode)
        return 0;
    BSTR content = SysAllocString(text ? text : L"");
    HRESULT hr = content ? domNode->put_text(content) : E_OUTOFMEMORY;
    SysFreeString(content);
    return SUCCEEDED(hr);
}

int MsxmlBackend::SetAttribute(XmlNode node, const wchar_t* name, const wchar_t* value)
{
    if (!document || !name || !*name)
        return 0;
    ComPointer<IXMLDOMNamedNodeMap> attributes;
    {
        ComPointer<IXMLDOMNode> domNode = AsDomNode(node);
        if (!domNode || domNode->get_attributes(attributes.Out()) != S_OK || !attributes)
            return 0;
    }

    int result = 0;
    BSTR attributeName = SysAllocString(name);
    ComPointer<IXMLDOMAttribute> attribute;
    if (attributeName && SUCCEEDED(document->createAttribute(attributeName, attribute.Out())) && attribute)
    {
        BSTR content = SysAllocString(value ? value : L"");
        if (content && SUCCEEDED(attribute->put_text(content)))
        {
            ComPointer<IXMLDOMNode> replaced;
            // setNamedItem replaces an attribute of the same name. The old one comes back in
            // `replaced` and is dropped.
            result = SUCCEEDED(attributes->setNamedItem(attribute.Get(), replaced.Out()));
        }
        SysFreeString(content);
    }
    SysFreeString(attributeName);
    return result;
}

// The instruction is appended at the end of the document, so an XML declaration has to be added
// before the document element.
int MsxmlBackend::AddProcessingInstruction(const wchar_t* target, const wchar_t* data)
{
    if (!document || !target || !*target)
        return 0;
    BSTR targetText = SysAllocString(target);
    BSTR dataText = SysAllocString(data ? data : L"");
    int result = 0;
    ComPointer<IXMLDOMProcessingInstruction> instruction;
    if (targetText && dataText
        && SUCCEEDED(document->createProcessingInstruction(targetText, dataText, instruction.Out())) && instruction)
    {
        ComPointer<IXMLDOMNode> added;
        result = document->appendChild(instruction.Get(), added.Out()) == S_OK;
    }
    // Both strings are allocated before either is tested, so this one place frees them on success
    // and on failure.
    SysFreeString(targetText);
    SysFreeString(dataText);
    return result;
}

int MsxmlBackend::RemoveNode(XmlNode parent, XmlNode node)
{
    if (!document)
        return 0;
    ComPointer<IXMLDOMNode> child = AsDomNode(node);
    if (!child)
        return 0;
    ComPointer<IXMLDOMNode> container;
    if (parent)
        container = AsDomNode(parent);
    ComPointer<IXMLDOMNode> removed;
    // Stays E_FAIL when a parent was given but is no DOM node; the document is used only when the
    // caller passed no parent.
    HRESULT hr = E_FAIL;
    if (container)
        hr = container->removeChild(child.Get(), removed.Out());
    else if (!parent)
        hr = document->removeChild(child.Get(), removed.Out());
    return hr == S_OK;
}
