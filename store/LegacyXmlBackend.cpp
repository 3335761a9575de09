#include "store/LegacyXmlBackend.h"

#include <ole2.h>
#include <ocidl.h>
#include <msxml2.h>

#include "foundation/ComScope.h"
#include "foundation/File.h"
#include "store/TextStream.h"

namespace
{
// {CFC399AF-D876-11D0-9C10-00C04FC99C8E}
const CLSID XmlDocumentClass = {0xCFC399AF, 0xD876, 0x11D0, {0x9C, 0x10, 0x00, 0xC0, 0x4F, 0xC9, 0x9C, 0x8E}};
// {F52E2B61-18A1-11D1-B105-00805F49916B}
const IID XmlDocumentIid = {0xF52E2B61, 0x18A1, 0x11D1, {0xB1, 0x05, 0x00, 0x80, 0x5F, 0x49, 0x91, 0x6B}};
// {3F7F31AC-E15F-11D0-9C25-00C04FC99C8E}
const IID XmlElementIid = {0x3F7F31AC, 0xE15F, 0x11D0, {0x9C, 0x25, 0x00, 0xC0, 0x4F, 0xC9, 0x9C, 0x8E}};
// {2B8DE2FF-8D2D-11D1-B2FC-00C04FD915A9}
const IID XmlElement2Iid = {0x2B8DE2FF, 0x8D2D, 0x11D1, {0xB2, 0xFC, 0x00, 0xC0, 0x4F, 0xD9, 0x15, 0xA9}};
// {D4D4A0FC-3B73-11D1-B2B4-00C04FB92596}
const IID XmlAttributeIid = {0xD4D4A0FC, 0x3B73, 0x11D1, {0xB2, 0xB4, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0x96}};
// {7FD52380-4E07-101B-AE2D-08002B2EC713}
const IID PersistStreamInitIid = {0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};

const long ElementType = 0;   // XMLELEMTYPE_ELEMENT
const long TextType = 1;      // XMLELEMTYPE_TEXT

// Appends `child` as the last child of `parent`. Not every implementation
// takes the index -1 for "at the end"; those append at index 0.
int AddChildAtEnd(IXMLElement* parent, IXMLElement* child)
{
    if (parent->addChild(child, -1, -1) == S_OK)
        return 1;
    return parent->addChild(child, 0, -1) == S_OK;
}

VARIANT IndexVariant(long index)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = index;
    return v;
}

// The collection's item `index` asked for `iid`, or null.
void* CollectionItem(IXMLElementCollection* collection, long index, REFIID iid)
{
    VARIANT first = IndexVariant(index);
    VARIANT second;
    VariantInit(&second);
    IDispatch* item = nullptr;
    if (FAILED(collection->item(first, second, &item)) || !item)
        return nullptr;
    void* wanted = nullptr;
    if (FAILED(item->QueryInterface(iid, &wanted)))
        wanted = nullptr;
    item->Release();
    return wanted;
}

// Name and text of an element; a text element has no name.
void ElementNameAndText(IXMLElement* element, WideString& name, WideString& text, int wantText)
{
    name.Assign(L"");
    text.Assign(L"");
    long type = ElementType;
    element->get_type(&type);
    BSTR answer = nullptr;
    if (type == ElementType && SUCCEEDED(element->get_tagName(&answer)))
        TakeBstr(answer, name);
    else if (answer)
        SysFreeString(answer);
    if (wantText)
    {
        answer = nullptr;
        if (SUCCEEDED(element->get_text(&answer)))
            TakeBstr(answer, text);
        else if (answer)
            SysFreeString(answer);
    }
}
}   // namespace

LegacyXmlBackend::LegacyXmlBackend(XmlDocument* newOwner, ComScope& newCom)
    : owner(newOwner), com(newCom), document(nullptr)
{
}

LegacyXmlBackend::~LegacyXmlBackend()
{
    Release();
}

int LegacyXmlBackend::Create(unsigned int flags)
{
    Release();
    document = static_cast<IXMLDocument*>(com.CreateObject(XmlDocumentClass, XmlDocumentIid, nullptr, 0));
    prolog.Assign(L"");
    return document != nullptr;
}

void LegacyXmlBackend::Release()
{
    if (document)
        document->Release();
    document = nullptr;
}

int LegacyXmlBackend::LoadStream(const wchar_t* text, int lowBytes)
{
    IPersistStreamInit* persist = nullptr;
    if (FAILED(document->QueryInterface(PersistStreamInitIid, reinterpret_cast<void**>(&persist))) || !persist)
        return 0;
    int result = 0;
    TextStream* stream = TextStream::Create(text, lowBytes ? TextStream::LowBytes : TextStream::Utf16WithMark);
    if (stream)
    {
        result = persist->Load(stream) == S_OK;
        stream->Release();
    }
    persist->Release();
    return result;
}

int LegacyXmlBackend::LoadFromString(const WideString& text)
{
    if (!document || text.Length() <= 0)
        return 0;
    if (TextHoldsBytes(text) && LoadStream(text.Str(), 1))
        return 1;
    return LoadStream(text.Str(), 0);
}

int LegacyXmlBackend::LoadFromFile(const wchar_t* path)
{
    if (!document || !path)
        return 0;
    BSTR url = SysAllocString(path);
    if (!url)
        return 0;
    HRESULT hr = document->put_URL(url);
    SysFreeString(url);
    return hr == S_OK;
}

int LegacyXmlBackend::GetNodeXml(XmlNode, WideString& out)
{
    out.Assign(L"");
    return 0;
}

int LegacyXmlBackend::SaveToString(WideString& out)
{
    out.Assign(L"");
    if (!document)
        return 0;
    IPersistStreamInit* persist = nullptr;
    if (FAILED(document->QueryInterface(PersistStreamInitIid, reinterpret_cast<void**>(&persist))) || !persist)
        return 0;
    int result = 0;
    TextStream* stream = TextStream::Create(L"");
    if (stream)
    {
        result = persist->Save(stream, TRUE) == S_OK && out.Assign(stream->Text());
        stream->Release();
    }
    persist->Release();
    return result;
}

int LegacyXmlBackend::SaveToFile(const wchar_t* path)
{
    WideString text;
    if (!path || !SaveToString(text))
        return 0;
    const char* narrow = text.ToNarrow(0);
    if (!narrow)
        return 0;
    File file;
    if (!file.Open(path, CreateWrite))
        return 0;
    const DWORD size = static_cast<DWORD>(strlen(narrow));
    int result = size == 0 || file.Write(size, narrow);
    file.Close();
    return result;
}

IXMLElement* LegacyXmlBackend::AsElement(XmlNode node)
{
    IXMLElement* element = nullptr;
    if (!node || FAILED(node->QueryInterface(XmlElementIid, reinterpret_cast<void**>(&element))))
        return nullptr;
    return element;
}

int LegacyXmlBackend::FindChild(const wchar_t* name, XmlEnumCallback callback, void* userData, WideString& out,
                                XmlNode& node)
{
    if (!document)
    {
        out.Assign(L"");
        return 0;
    }

    if (!node)
    {
        IXMLElement* root = nullptr;
        if (FAILED(document->get_root(&root)) || !root)
        {
            out.Assign(L"");
            return 0;
        }
        WideString rootName, text;
        ElementNameAndText(root, rootName, text, 1);
        const int matched = XmlNamesMatch(name, rootName);
        out.Assign(matched ? text.Str() : L"");
        node = root;
        if (callback)
            return callback(XmlChildElement, node, rootName, text, userData, owner);
        return matched;
    }

    IXMLElement* element = AsElement(node);
    if (!element)
    {
        out.Assign(L"");
        return 0;
    }

    int result = 0;
    int done = 0;

    // Attributes in order where the object lists them; otherwise only a
    // named lookup is possible.
    IXMLElement2* element2 = nullptr;
    IXMLElementCollection* attributes = nullptr;
    if (SUCCEEDED(element->QueryInterface(XmlElement2Iid, reinterpret_cast<void**>(&element2))) && element2)
    {
        if (FAILED(element2->get_attributes(&attributes)))
            attributes = nullptr;
        element2->Release();
    }
    if (attributes)
    {
        long count = 0;
        attributes->get_length(&count);
        for (long i = 0; i < count && !done; ++i)
        {
            IXMLAttribute* attribute = static_cast<IXMLAttribute*>(CollectionItem(attributes, i, XmlAttributeIid));
            if (!attribute)
                continue;
            WideString entryName, text;
            BSTR answer = nullptr;
            attribute->get_name(&answer);
            TakeBstr(answer, entryName);
            answer = nullptr;
            attribute->get_value(&answer);
            TakeBstr(answer, text);
            if (MeetEntry(XmlAttribute, attribute, entryName, text, name, callback, userData, owner, out, node))
                result = done = 1;
            attribute->Release();
        }
        attributes->Release();
    }
    else if (name)
    {
        BSTR attributeName = SysAllocString(name);
        VARIANT value;
        VariantInit(&value);
        if (attributeName && element->getAttribute(attributeName, &value) == S_OK && value.vt == VT_BSTR)
        {
            // No attribute node to hand out: the walk stays on the element.
            out.Assign(value.bstrVal ? value.bstrVal : L"");
            result = done = 1;
        }
        VariantClear(&value);
        SysFreeString(attributeName);
    }

    IXMLElementCollection* children = nullptr;
    if (!done && SUCCEEDED(element->get_children(&children)) && children)
    {
        long count = 0;
        children->get_length(&count);
        for (long i = 0; i < count && !done; ++i)
        {
            IXMLElement* child = static_cast<IXMLElement*>(CollectionItem(children, i, XmlElementIid));
            if (!child)
                continue;
            WideString entryName, text;
            ElementNameAndText(child, entryName, text, 1);
            if (MeetEntry(XmlChildElement, child, entryName, text, name, callback, userData, owner, out, node))
                result = done = 1;
            child->Release();
        }
        children->Release();
    }
    element->Release();

    if (!result)
        out.Assign(L"");
    return result;
}

int LegacyXmlBackend::Enumerate(const wchar_t* path, XmlEnumCallback callback, void* userData, XmlNode start)
{
    if (!document || !callback)
        return 0;
    WideString text;
    XmlNode reached = nullptr;
    if (!WalkPath(path, start, text, reached))
        return 0;
    int result = 0;
    // An empty path enumerates nothing.
    if (reached && reached != start)
        result = FindChild(nullptr, callback, userData, text, reached);
    ReleaseXmlNode(reached);
    return result;
}

IXMLElement* LegacyXmlBackend::NewElement(long type, const wchar_t* name)
{
    VARIANT kind = IndexVariant(type);
    VARIANT tag;
    VariantInit(&tag);
    if (name)
    {
        tag.vt = VT_BSTR;
        tag.bstrVal = SysAllocString(name);
        if (!tag.bstrVal)
            return nullptr;
    }
    IXMLElement* element = nullptr;
    if (FAILED(document->createElement(kind, tag, &element)))
        element = nullptr;
    if (element && type == ElementType)
    {
        // Some implementations leave the name out; such an element could
        // never be found again.
        BSTR given = nullptr;
        if (FAILED(element->get_tagName(&given)) || !given || !*given)
        {
            if (tag.vt == VT_BSTR)
                element->put_tagName(tag.bstrVal);
            SysFreeString(given);
            given = nullptr;
            element->get_tagName(&given);
        }
        if (!given || !*given)
        {
            element->Release();
            element = nullptr;
        }
        SysFreeString(given);
    }
    VariantClear(&tag);
    return element;
}

int LegacyXmlBackend::AppendElement(XmlNode parent, const wchar_t* name, const wchar_t* text, XmlNode* out)
{
    if (out)
        *out = nullptr;
    if (!document || !name || !*name)
        return 0;

    if (!parent)
    {
        // The object cannot take a root element by itself: load one.
        WideString markup;
        if (!markup.Format(L"%s<%s></%s>", prolog.Str(), name, name) || !LoadStream(markup.Str(), 0))
            return 0;
        IXMLElement* root = nullptr;
        if (FAILED(document->get_root(&root)) || !root)
            return 0;
        if (text && *text && !SetText(root, text))
        {
            root->Release();
            return 0;
        }
        if (out)
            *out = root;
        else
            root->Release();
        return 1;
    }

    IXMLElement* container = AsElement(parent);
    if (!container)
        return 0;
    IXMLElement* element = NewElement(ElementType, name);
    int result = element && AddChildAtEnd(container, element);
    if (result && text)
    {
        IXMLElement* content = NewElement(TextType, nullptr);
        BSTR value = SysAllocString(text);
        result = content && value && content->put_text(value) == S_OK && AddChildAtEnd(element, content);
        SysFreeString(value);
        if (content)
            content->Release();
    }
    container->Release();
    if (result && out)
        *out = element;
    else if (element)
        element->Release();
    return result;
}

int LegacyXmlBackend::SetText(XmlNode node, const wchar_t* text)
{
    IXMLElement* element = document ? AsElement(node) : nullptr;
    if (!element)
        return 0;
    // Remove every child, last first, then add one text element.
    IXMLElementCollection* children = nullptr;
    if (SUCCEEDED(element->get_children(&children)) && children)
    {
        long count = 0;
        children->get_length(&count);
        for (long i = count - 1; i >= 0; --i)
        {
            IXMLElement* child = static_cast<IXMLElement*>(CollectionItem(children, i, XmlElementIid));
            if (child)
            {
                element->removeChild(child);
                child->Release();
            }
        }
        children->Release();
    }
    int result = 0;
    IXMLElement* content = NewElement(TextType, nullptr);
    BSTR value = SysAllocString(text ? text : L"");
    if (content && value && content->put_text(value) == S_OK)
        result = AddChildAtEnd(element, content);
    SysFreeString(value);
    if (content)
        content->Release();
    element->Release();
    return result;
}

int LegacyXmlBackend::SetAttribute(XmlNode node, const wchar_t* name, const wchar_t* value)
{
    IXMLElement* element = document && name && *name ? AsElement(node) : nullptr;
    if (!element)
        return 0;
    BSTR attributeName = SysAllocString(name);
    VARIANT content;
    VariantInit(&content);
    content.vt = VT_BSTR;
    content.bstrVal = SysAllocString(value ? value : L"");
    int result = attributeName && content.bstrVal && element->setAttribute(attributeName, content) == S_OK;
    VariantClear(&content);
    SysFreeString(attributeName);
    element->Release();
    return result;
}

int LegacyXmlBackend::AddProcessingInstruction(const wchar_t* target, const wchar_t* data)
{
    if (!document || !target || !*target)
        return 0;
    if (data)
        return prolog.Format(L"<?%s %s?>", target, data);
    return prolog.Format(L"<?%s?>", target);
}

int LegacyXmlBackend::RemoveNode(XmlNode parent, XmlNode node)
{
    if (!document)
        return 0;
    if (!parent)
    {
        LoadStream(L"", 0);
        return 1;
    }
    IXMLElement* container = AsElement(parent);
    IXMLElement* child = AsElement(node);
    int result = container && child && container->removeChild(child) == S_OK;
    if (child)
        child->Release();
    if (container)
        container->Release();
    return result;
}
