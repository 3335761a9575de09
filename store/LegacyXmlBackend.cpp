#include "store/LegacyXmlBackend.h"

#include <ole2.h>
#include <ocidl.h>
#include <msxml2.h>

#include "foundation/ComPointer.h"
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

// The collection's item `index` asked for the interface of `out`'s type
// (`iid`) into `out`; 0 when there is none.
template <typename T> int CollectionItem(IXMLElementCollection* collection, long index, REFIID iid, ComPointer<T>& out)
{
    VARIANT first = IndexVariant(index);
    VARIANT second;
    VariantInit(&second);
    out.Reset();
    ComPointer<IDispatch> item;
    if (FAILED(collection->item(first, second, item.Out())) || !item)
        return 0;
    return out.QueryFrom(item.Get(), iid);
}

// `node` as an element with its own reference, or empty.
ComPointer<IXMLElement> AsElement(XmlNode node)
{
    ComPointer<IXMLElement> element;
    element.QueryFrom(node, XmlElementIid);
    return element;
}

// The name and, where `step` wants it, the text of an element; a text
// element has no name.
void ReadElement(IXMLElement* element, const XmlStep& step, WideString& name, WideString& text)
{
    long type = ElementType;
    element->get_type(&type);
    BSTR answer = nullptr;
    if (type == ElementType && SUCCEEDED(element->get_tagName(&answer)))
        TakeBstr(answer, name);
    else if (answer)
        SysFreeString(answer);
    if (step.WantsText(name))
    {
        answer = nullptr;
        if (SUCCEEDED(element->get_text(&answer)))
            TakeBstr(answer, text);
        else if (answer)
            SysFreeString(answer);
    }
}

// The name and, where `step` wants it, the value of an attribute.
void ReadAttribute(IXMLAttribute* attribute, const XmlStep& step, WideString& name, WideString& text)
{
    BSTR answer = nullptr;
    attribute->get_name(&answer);
    TakeBstr(answer, name);
    if (step.WantsText(name))
    {
        answer = nullptr;
        attribute->get_value(&answer);
        TakeBstr(answer, text);
    }
}

// Offers every item of `collection` (attributes or child elements, as
// `kind` says) to `step`; 1 when one ends it.
int MeetEach(IXMLElementCollection* collection, XmlEnumKind kind, XmlStep& step)
{
    long count = 0;
    collection->get_length(&count);
    for (long i = 0; i < count; ++i)
    {
        WideString name, text;
        ComPointer<IXMLAttribute> attribute;
        ComPointer<IXMLElement> child;
        XmlNode entry = nullptr;
        if (kind == XmlAttribute && CollectionItem(collection, i, XmlAttributeIid, attribute))
        {
            ReadAttribute(attribute.Get(), step, name, text);
            entry = attribute.Get();
        }
        else if (kind == XmlChildElement && CollectionItem(collection, i, XmlElementIid, child))
        {
            ReadElement(child.Get(), step, name, text);
            entry = child.Get();
        }
        if (entry && step.Meet(kind, entry, name, text))
            return 1;
    }
    return 0;
}

// An attribute looked up by its name where the element lists none: there
// is no attribute node to hand out, so the step ends on the element.
int MeetNamedAttribute(IXMLElement* element, XmlStep& step)
{
    BSTR attributeName = SysAllocString(step.name);
    VARIANT value;
    VariantInit(&value);
    int found = 0;
    if (attributeName && element->getAttribute(attributeName, &value) == S_OK && value.vt == VT_BSTR)
    {
        step.out.Assign(value.bstrVal ? value.bstrVal : L"");
        found = 1;
    }
    VariantClear(&value);
    SysFreeString(attributeName);
    return found;
}
}   // namespace

LegacyXmlBackend::LegacyXmlBackend(XmlDocument* newOwner, ComScope& newCom) : XmlBackend(newOwner), com(newCom) {}

LegacyXmlBackend::~LegacyXmlBackend()
{
    Release();
}

int LegacyXmlBackend::Create(unsigned int flags)
{
    Release();
    document.Attach(static_cast<IXMLDocument*>(com.CreateObject(XmlDocumentClass, XmlDocumentIid, nullptr, 0)));
    prolog.Assign(L"");
    return document ? 1 : 0;
}

void LegacyXmlBackend::Release()
{
    document.Reset();
}

int LegacyXmlBackend::LoadStream(const wchar_t* text, int lowBytes)
{
    ComPointer<IPersistStreamInit> persist;
    if (!persist.QueryFrom(document.Get(), PersistStreamInitIid))
        return 0;
    ComPointer<TextStream> stream(
        TextStream::Create(text, lowBytes ? TextStream::LowBytes : TextStream::Utf16WithMark));
    return stream && persist->Load(stream.Get()) == S_OK;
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
    ComPointer<IPersistStreamInit> persist;
    if (!persist.QueryFrom(document.Get(), PersistStreamInitIid))
        return 0;
    ComPointer<TextStream> stream(TextStream::Create(L""));
    return stream && persist->Save(stream.Get(), TRUE) == S_OK && out.Assign(stream->Text());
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

int LegacyXmlBackend::HasDocument() const
{
    return document ? 1 : 0;
}

XmlNode LegacyXmlBackend::ReadRoot(const XmlStep& step, WideString& name, WideString& text)
{
    ComPointer<IXMLElement> root;
    if (FAILED(document->get_root(root.Out())) || !root)
        return nullptr;
    ReadElement(root.Get(), step, name, text);
    return root.Detach();
}

int LegacyXmlBackend::MeetEntries(XmlNode node, XmlEnumKind kind, XmlStep& step)
{
    ComPointer<IXMLElement> element = AsElement(node);
    if (!element)
        return 0;
    if (kind == XmlChildElement)
    {
        ComPointer<IXMLElementCollection> children;
        return SUCCEEDED(element->get_children(children.Out())) && children && MeetEach(children.Get(), kind, step);
    }
    // Attributes in order where the object lists them; otherwise only a
    // named lookup is possible.
    ComPointer<IXMLElementCollection> attributes;
    {
        ComPointer<IXMLElement2> element2;
        if (element2.QueryFrom(element.Get(), XmlElement2Iid) && FAILED(element2->get_attributes(attributes.Out())))
            attributes.Detach();   // a failed call hands out nothing to release
    }
    if (attributes)
        return MeetEach(attributes.Get(), kind, step);
    return step.name && MeetNamedAttribute(element.Get(), step);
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

ComPointer<IXMLElement> LegacyXmlBackend::NewElement(long type, const wchar_t* name)
{
    VARIANT kind = IndexVariant(type);
    TextVariant tag(name);
    ComPointer<IXMLElement> element;
    if (!tag.IsMade())
        return element;
    if (FAILED(document->createElement(kind, tag.value, element.Out())))
        element.Detach();   // a failed call hands out nothing to release
    if (element && type == ElementType)
    {
        // Some implementations leave the name out; such an element could
        // never be found again.
        BSTR given = nullptr;
        if (FAILED(element->get_tagName(&given)) || !given || !*given)
        {
            if (name)
                element->put_tagName(tag.value.bstrVal);
            SysFreeString(given);
            given = nullptr;
            element->get_tagName(&given);
        }
        if (!given || !*given)
            element.Reset();
        SysFreeString(given);
    }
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
        ComPointer<IXMLElement> root;
        if (FAILED(document->get_root(root.Out())) || !root)
            return 0;
        if (text && *text && !SetText(root.Get(), text))
            return 0;
        if (out)
            *out = root.Detach();
        return 1;
    }

    ComPointer<IXMLElement> container = AsElement(parent);
    if (!container)
        return 0;
    ComPointer<IXMLElement> element = NewElement(ElementType, name);
    int result = element && AddChildAtEnd(container.Get(), element.Get());
    if (result && text)
    {
        ComPointer<IXMLElement> content = NewElement(TextType, nullptr);
        BSTR value = SysAllocString(text);
        result = content && value && content->put_text(value) == S_OK && AddChildAtEnd(element.Get(), content.Get());
        SysFreeString(value);
    }
    if (result && out)
        *out = element.Detach();
    return result;
}

int LegacyXmlBackend::SetText(XmlNode node, const wchar_t* text)
{
    if (!document)
        return 0;
    ComPointer<IXMLElement> element = AsElement(node);
    if (!element)
        return 0;
    // Remove every child, last first, then add one text element.
    ComPointer<IXMLElementCollection> children;
    if (SUCCEEDED(element->get_children(children.Out())) && children)
    {
        long count = 0;
        children->get_length(&count);
        for (long i = count - 1; i >= 0; --i)
        {
            ComPointer<IXMLElement> child;
            if (CollectionItem(children.Get(), i, XmlElementIid, child))
                element->removeChild(child.Get());
        }
    }
    int result = 0;
    ComPointer<IXMLElement> content = NewElement(TextType, nullptr);
    BSTR value = SysAllocString(text ? text : L"");
    if (content && value && content->put_text(value) == S_OK)
        result = AddChildAtEnd(element.Get(), content.Get());
    SysFreeString(value);
    return result;
}

int LegacyXmlBackend::SetAttribute(XmlNode node, const wchar_t* name, const wchar_t* value)
{
    if (!document || !name || !*name)
        return 0;
    ComPointer<IXMLElement> element = AsElement(node);
    if (!element)
        return 0;
    BSTR attributeName = SysAllocString(name);
    TextVariant content(value ? value : L"");
    int result = attributeName && content.IsMade() && element->setAttribute(attributeName, content.value) == S_OK;
    SysFreeString(attributeName);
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
    ComPointer<IXMLElement> container = AsElement(parent);
    ComPointer<IXMLElement> child = AsElement(node);
    return container && child && container->removeChild(child.Get()) == S_OK;
}
