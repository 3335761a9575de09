#include "store/MsxmlBackend.h"

#include <ole2.h>
#include <msxml2.h>
#include <string.h>
#include <wchar.h>

#include "foundation/ComScope.h"

namespace
{
// {2933BF81-7B36-11D2-B20E-00C04F983E60}
const IID DomDocumentIid = {0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
// {2933BF95-7B36-11D2-B20E-00C04F983E60}
const IID DomDocument2Iid = {0x2933BF95, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
// {2933BF80-7B36-11D2-B20E-00C04F983E60}
const IID DomNodeIid = {0x2933BF80, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

const wchar_t* const DocumentProgIds[] = {
    L"Msxml2.DOMDocument.6.0",
    L"Msxml2.DOMDocument.4.0",
    L"Msxml.DOMDocument",
};

// Deeper documents are refused while parsing.
const long MaxElementDepth = 256;

void SetProperty(IXMLDOMDocument2* document, const wchar_t* name, const VARIANT& value)
{
    BSTR property = SysAllocString(name);
    if (!property)
        return;
    // Older parsers and Wine refuse some properties; the document stays usable.
    document->setProperty(property, value);
    SysFreeString(property);
}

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
    const int close = text.FindChar(quote, start + 10);
    if (close < 0)
        return 0;
    text.Delete(start, close - start + 1);
    return 1;
}
}   // namespace

MsxmlBackend::MsxmlBackend(XmlDocument* newOwner, ComScope& newCom) : owner(newOwner), com(newCom), document(nullptr) {}

MsxmlBackend::~MsxmlBackend()
{
    Release();
}

int MsxmlBackend::Create(unsigned int flags)
{
    Release();
    for (const wchar_t* progId : DocumentProgIds)
    {
        document = static_cast<IXMLDOMDocument*>(com.CreateByProgId(progId, DomDocumentIid, nullptr, 0));
        if (document)
            break;
    }
    if (!document)
        return 0;

    document->put_async(VARIANT_FALSE);
    // External references are never fetched, whatever the flags say.
    document->put_resolveExternals(VARIANT_FALSE);
    if (flags & XmlNoValidation)
        document->put_validateOnParse(VARIANT_FALSE);

    IXMLDOMDocument2* document2 = nullptr;
    if (SUCCEEDED(document->QueryInterface(DomDocument2Iid, reinterpret_cast<void**>(&document2))) && document2)
    {
        SetProperty(document2, L"ProhibitDTD", BoolVariant((flags & XmlAllowDocumentType) == 0));
        SetProperty(document2, L"ResolveExternals", BoolVariant(false));
        VARIANT depth;
        VariantInit(&depth);
        depth.vt = VT_I4;
        depth.lVal = MaxElementDepth;
        SetProperty(document2, L"MaxElementDepth", depth);
        document2->Release();
    }
    return 1;
}

void MsxmlBackend::Release()
{
    if (document)
        document->Release();
    document = nullptr;
}

int MsxmlBackend::LoadAsStream(const WideString& text)
{
    // A byte-order mark goes in front: without one, not every parser takes
    // a document that does not start with a declaration for UTF-16.
    const wchar_t mark = 0xFEFF;
    const size_t textBytes = static_cast<size_t>(text.Length()) * sizeof(wchar_t);
    const size_t bytes = sizeof(mark) + textBytes;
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

    IStream* stream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream)) || !stream)
    {
        GlobalFree(memory);
        return 0;
    }
    // The stream reports the block's size, which may be rounded up.
    ULARGE_INTEGER size;
    size.QuadPart = bytes;
    stream->SetSize(size);

    VARIANT source;
    VariantInit(&source);
    source.vt = VT_UNKNOWN;
    source.punkVal = stream;
    VARIANT_BOOL loaded = VARIANT_FALSE;
    HRESULT hr = document->load(source, &loaded);
    stream->Release();
    return hr == S_OK && loaded == VARIANT_TRUE;
}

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
    SafeArrayDestroy(array);
    return hr == S_OK && loaded == VARIANT_TRUE;
}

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
    WideString copy;
    if (!copy.Assign(text) || copy.IsEmpty() || !RemoveEncodingAttribute(copy))
        return 0;
    return LoadEitherForm(copy);
}

int MsxmlBackend::LoadFromFile(const wchar_t* path)
{
    if (!document || !path)
        return 0;
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_BSTR;
    source.bstrVal = SysAllocString(path);
    if (!source.bstrVal)
        return 0;
    VARIANT_BOOL loaded = VARIANT_FALSE;
    HRESULT hr = document->load(source, &loaded);
    VariantClear(&source);
    return hr == S_OK && loaded == VARIANT_TRUE;
}

IXMLDOMNode* MsxmlBackend::AsDomNode(XmlNode node)
{
    IXMLDOMNode* domNode = nullptr;
    if (!node || FAILED(node->QueryInterface(DomNodeIid, reinterpret_cast<void**>(&domNode))))
        return nullptr;
    return domNode;
}

int MsxmlBackend::GetNodeXml(XmlNode node, WideString& out)
{
    out.Assign(L"");
    if (!document)
        return 0;
    if (!node)
        return SaveToString(out);
    IXMLDOMNode* domNode = AsDomNode(node);
    if (!domNode)
        return 0;
    BSTR xml = nullptr;
    HRESULT hr = domNode->get_xml(&xml);
    domNode->Release();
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
    VARIANT target;
    VariantInit(&target);
    target.vt = VT_BSTR;
    target.bstrVal = SysAllocString(path);
    if (!target.bstrVal)
        return 0;
    HRESULT hr = document->save(target);
    VariantClear(&target);
    return hr == S_OK;
}

int MsxmlBackend::FindChild(const wchar_t* name, XmlEnumCallback callback, void* userData, WideString& out,
                            XmlNode& node)
{
    if (!document)
    {
        out.Assign(L"");
        return 0;
    }

    if (!node)
    {
        // Document level: the root element is the one candidate.
        IXMLDOMElement* root = nullptr;
        if (FAILED(document->get_documentElement(&root)) || !root)
        {
            out.Assign(L"");
            return 0;
        }
        WideString rootName, text;
        BSTR answer = nullptr;
        root->get_nodeName(&answer);
        TakeBstr(answer, rootName);
        const int matched = XmlNamesMatch(name, rootName);
        if (matched || callback)
        {
            answer = nullptr;
            root->get_text(&answer);
            TakeBstr(answer, text);
        }
        out.Assign(matched ? text.Str() : L"");
        node = root;   // the reference of get_documentElement moves into `node`
        if (callback)
            return callback(XmlChildElement, node, rootName, text, userData, owner);
        return matched;
    }

    if (name && wcscmp(name, L"#text") == 0)
    {
        IXMLDOMNode* domNode = AsDomNode(node);
        if (!domNode)
            return 0;
        BSTR answer = nullptr;
        domNode->get_text(&answer);
        domNode->Release();
        TakeBstr(answer, out);
        return 1;
    }

    IXMLDOMNode* domNode = AsDomNode(node);
    if (!domNode)
    {
        out.Assign(L"");
        return 0;
    }

    // Attributes first, then every child node.
    int result = 0;
    int done = 0;
    IXMLDOMNamedNodeMap* attributes = nullptr;
    if (SUCCEEDED(domNode->get_attributes(&attributes)) && attributes)
    {
        long count = 0;
        attributes->get_length(&count);
        for (long i = 0; i < count && !done; ++i)
        {
            IXMLDOMNode* attribute = nullptr;
            if (FAILED(attributes->get_item(i, &attribute)) || !attribute)
                continue;
            WideString entryName, text;
            BSTR answer = nullptr;
            attribute->get_nodeName(&answer);
            TakeBstr(answer, entryName);
            // The text is asked for only where someone looks at it.
            if (callback || XmlNamesMatch(name, entryName))
            {
                answer = nullptr;
                attribute->get_text(&answer);
                TakeBstr(answer, text);
            }
            if (MeetEntry(XmlAttribute, attribute, entryName, text, name, callback, userData, owner, out, node))
                result = done = 1;
            attribute->Release();
        }
        attributes->Release();
    }

    IXMLDOMNodeList* children = nullptr;
    if (!done && SUCCEEDED(domNode->get_childNodes(&children)) && children)
    {
        long count = 0;
        children->get_length(&count);
        for (long i = 0; i < count && !done; ++i)
        {
            IXMLDOMNode* child = nullptr;
            if (FAILED(children->get_item(i, &child)) || !child)
                continue;
            WideString entryName, text;
            BSTR answer = nullptr;
            child->get_nodeName(&answer);
            TakeBstr(answer, entryName);
            if (callback || XmlNamesMatch(name, entryName))
            {
                answer = nullptr;
                child->get_text(&answer);
                TakeBstr(answer, text);
            }
            if (MeetEntry(XmlChildElement, child, entryName, text, name, callback, userData, owner, out, node))
                result = done = 1;
            child->Release();
        }
        children->Release();
    }
    domNode->Release();

    if (!result)
        out.Assign(L"");
    return result;
}

int MsxmlBackend::Enumerate(const wchar_t* path, XmlEnumCallback callback, void* userData, XmlNode start)
{
    if (!document || !callback)
        return 0;
    WideString text;
    XmlNode reached = nullptr;
    if (!WalkPath(path, start, text, reached))
        return 0;
    int result = FindChild(nullptr, callback, userData, text, reached);
    ReleaseXmlNode(reached);
    return result;
}

int MsxmlBackend::AppendElement(XmlNode parent, const wchar_t* name, const wchar_t* text, XmlNode* out)
{
    if (out)
        *out = nullptr;
    if (!document || !name || !*name)
        return 0;
    BSTR tag = SysAllocString(name);
    if (!tag)
        return 0;
    IXMLDOMElement* element = nullptr;
    HRESULT hr = document->createElement(tag, &element);
    SysFreeString(tag);
    if (FAILED(hr) || !element)
        return 0;
    if (text)
    {
        BSTR content = SysAllocString(text);
        hr = content ? element->put_text(content) : E_OUTOFMEMORY;
        SysFreeString(content);
        if (FAILED(hr))
        {
            element->Release();
            return 0;
        }
    }

    IXMLDOMNode* target = parent ? AsDomNode(parent) : nullptr;
    if (!target && parent)
    {
        element->Release();
        return 0;
    }
    IXMLDOMNode* added = nullptr;
    hr = target ? target->appendChild(element, &added) : document->appendChild(element, &added);
    if (target)
        target->Release();
    element->Release();
    if (hr != S_OK || !added)
    {
        if (added)
            added->Release();
        return 0;
    }
    if (out)
        *out = added;
    else
        added->Release();
    return 1;
}

int MsxmlBackend::SetText(XmlNode node, const wchar_t* text)
{
    IXMLDOMNode* domNode = document ? AsDomNode(node) : nullptr;
    if (!domNode)
        return 0;
    BSTR content = SysAllocString(text ? text : L"");
    HRESULT hr = content ? domNode->put_text(content) : E_OUTOFMEMORY;
    SysFreeString(content);
    domNode->Release();
    return SUCCEEDED(hr);
}

int MsxmlBackend::SetAttribute(XmlNode node, const wchar_t* name, const wchar_t* value)
{
    if (!document || !name || !*name)
        return 0;
    IXMLDOMNode* domNode = AsDomNode(node);
    if (!domNode)
        return 0;
    IXMLDOMNamedNodeMap* attributes = nullptr;
    HRESULT hr = domNode->get_attributes(&attributes);
    domNode->Release();
    if (hr != S_OK || !attributes)
        return 0;

    int result = 0;
    BSTR attributeName = SysAllocString(name);
    IXMLDOMAttribute* attribute = nullptr;
    if (attributeName && SUCCEEDED(document->createAttribute(attributeName, &attribute)) && attribute)
    {
        BSTR content = SysAllocString(value ? value : L"");
        if (content && SUCCEEDED(attribute->put_text(content)))
        {
            IXMLDOMNode* replaced = nullptr;
            result = SUCCEEDED(attributes->setNamedItem(attribute, &replaced));
            if (replaced)
                replaced->Release();
        }
        SysFreeString(content);
        attribute->Release();
    }
    SysFreeString(attributeName);
    attributes->Release();
    return result;
}

int MsxmlBackend::AddProcessingInstruction(const wchar_t* target, const wchar_t* data)
{
    if (!document || !target || !*target)
        return 0;
    BSTR targetText = SysAllocString(target);
    BSTR dataText = SysAllocString(data ? data : L"");
    int result = 0;
    IXMLDOMProcessingInstruction* instruction = nullptr;
    if (targetText && dataText && SUCCEEDED(document->createProcessingInstruction(targetText, dataText, &instruction))
        && instruction)
    {
        IXMLDOMNode* added = nullptr;
        result = document->appendChild(instruction, &added) == S_OK;
        if (added)
            added->Release();
        instruction->Release();
    }
    SysFreeString(targetText);
    SysFreeString(dataText);
    return result;
}

int MsxmlBackend::RemoveNode(XmlNode parent, XmlNode node)
{
    if (!document)
        return 0;
    IXMLDOMNode* child = AsDomNode(node);
    if (!child)
        return 0;
    IXMLDOMNode* container = parent ? AsDomNode(parent) : nullptr;
    IXMLDOMNode* removed = nullptr;
    HRESULT hr = E_FAIL;
    if (container)
        hr = container->removeChild(child, &removed);
    else if (!parent)
        hr = document->removeChild(child, &removed);
    if (container)
        container->Release();
    if (removed)
        removed->Release();
    child->Release();
    return hr == S_OK;
}
