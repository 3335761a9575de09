#include "store/XmlBackend.h"

#include <oleauto.h>
#include <wchar.h>

int XmlNamesMatch(const wchar_t* wanted, const WideString& name)
{
    return wanted && name.CompareNoCase(wanted) == 0;
}

int TakeBstr(BSTR text, WideString& out)
{
    int result = out.Assign(text ? text : L"");
    SysFreeString(text);
    return result;
}

TextVariant::TextVariant(const wchar_t* text)
{
    VariantInit(&value);
    if (!text)
        return;
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(text);
}

TextVariant::~TextVariant()
{
    VariantClear(&value);
}

int XmlBackend::WalkPath(const wchar_t* path, XmlNode start, WideString& out, XmlNode& reached)
{
    reached = start;
    if (reached)
        reached->AddRef();
    out.Assign(L"");

    // The tokenizer cuts its own buffer, so it works on a copy.
    WideString parts;
    if (!parts.Assign(path ? path : L""))
    {
        ReleaseXmlNode(reached);
        return 0;
    }
    for (wchar_t* part = parts.Tokenize(1, L"\\"); part; part = parts.Tokenize(0, L"\\"))
    {
        if (!FindChild(part, nullptr, nullptr, out, reached))
        {
            ReleaseXmlNode(reached);
            out.Assign(L"");
            return 0;
        }
    }
    return 1;
}

int XmlBackend::GetValue(const wchar_t* path, WideString& out, XmlNode start)
{
    XmlNode reached = nullptr;
    int found = WalkPath(path, start, out, reached);
    // A path without any part names no value.
    if (found && reached == start)
    {
        out.Assign(L"");
        found = 0;
    }
    ReleaseXmlNode(reached);
    return found;
}

int XmlStep::WantsText(const WideString& entryName) const
{
    return callback || XmlNamesMatch(name, entryName);
}

int XmlStep::Meet(XmlEnumKind kind, XmlNode entry, const WideString& entryName, const WideString& text)
{
    if (XmlNamesMatch(name, entryName))
    {
        out.Assign(text);
        entry->AddRef();
        ReleaseXmlNode(node);
        node = entry;
        return 1;
    }
    return callback && callback(kind, entry, entryName, text, userData, document) == 1;
}

int XmlBackend::FindChild(const wchar_t* name, XmlEnumCallback callback, void* userData, WideString& out, XmlNode& node)
{
    XmlStep step = {name, callback, userData, owner, out, node};
    if (!HasDocument())
    {
        out.Assign(L"");
        return 0;
    }

    if (!node)
    {
        // Document level: the root element is the one candidate.
        WideString rootName, text;
        node = ReadRoot(step, rootName, text);
        if (!node)
        {
            out.Assign(L"");
            return 0;
        }
        const int matched = XmlNamesMatch(name, rootName);
        out.Assign(matched ? text.Str() : L"");
        if (callback)
            return callback(XmlChildElement, node, rootName, text, userData, owner);
        return matched;
    }

    if (name && wcscmp(name, L"#text") == 0 && KnowsOwnText())
        return ReadOwnText(node, out);

    // Attributes first, then every child node.
    if (MeetEntries(node, XmlAttribute, step) || MeetEntries(node, XmlChildElement, step))
        return 1;
    out.Assign(L"");
    return 0;
}

namespace
{
int IsBlank(wchar_t ch)
{
    return ch == L' ' || ch == L'\t' || ch == L'\r' || ch == L'\n';
}

// Whether the characters from 0x80 up form valid UTF-8 sequences (no
// overlong forms, no surrogates, nothing above U+10FFFF).
int FormsUtf8(const wchar_t* text, int length)
{
    int i = 0;
    while (i < length)
    {
        unsigned int lead = text[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        int follow;
        unsigned int value;
        if (lead >= 0xC2 && lead <= 0xDF)
        {
            follow = 1;
            value = lead & 0x1F;
        }
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            follow = 2;
            value = lead & 0x0F;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            follow = 3;
            value = lead & 0x07;
        }
        else
            return 0;
        if (i + follow >= length)
            return 0;
        for (int k = 1; k <= follow; ++k)
        {
            unsigned int next = text[i + k];
            if ((next & 0xC0) != 0x80)
                return 0;
            value = (value << 6) | (next & 0x3F);
        }
        if ((follow == 2 && value < 0x800) || (follow == 3 && (value < 0x10000 || value > 0x10FFFF))
            || (value >= 0xD800 && value <= 0xDFFF))
            return 0;
        i += follow + 1;
    }
    return 1;
}

// The encoding named in the declaration at the start of `text` into `out`;
// 0 when there is no declaration or it names none.
int DeclaredEncoding(const WideString& text, WideString& out)
{
    const wchar_t* start = text.Str();
    while (*start && IsBlank(*start))
        ++start;
    if (wcsncmp(start, L"<?xml", 5) != 0)
        return 0;
    const wchar_t* end = wcsstr(start, L"?>");
    const wchar_t* name = wcsstr(start, L"encoding");
    if (!end || !name || name > end)
        return 0;
    const wchar_t* cursor = name + 8;
    while (cursor < end && IsBlank(*cursor))
        ++cursor;
    if (cursor >= end || *cursor != L'=')
        return 0;
    ++cursor;
    while (cursor < end && IsBlank(*cursor))
        ++cursor;
    if (cursor >= end || (*cursor != L'"' && *cursor != L'\''))
        return 0;
    const wchar_t quote = *cursor++;
    const wchar_t* close = cursor;
    while (close < end && *close != quote)
        ++close;
    if (close >= end)
        return 0;
    return out.AssignN(cursor, static_cast<int>(close - cursor));
}
}   // namespace

int TextHoldsBytes(const WideString& text)
{
    const wchar_t* s = text.Str();
    const int length = text.Length();
    if (!s || length <= 0)
        return 0;
    int high = 0;
    for (int i = 0; i < length; ++i)
    {
        if (s[i] > 0xFF)
            return 0;
        if (s[i] >= 0x80)
            high = 1;
    }
    if (length >= 2 && ((s[0] == 0xFF && s[1] == 0xFE) || (s[0] == 0xFE && s[1] == 0xFF)))
        return 1;
    if (length >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF)
        return 1;
    int i = 0;
    while (i < length && IsBlank(s[i]))
        ++i;
    if (i >= length || s[i] != L'<')
        return 0;

    WideString encoding;
    const int declared = DeclaredEncoding(text, encoding);
    // A text that names a two-byte encoding is real text whatever it holds.
    if (declared
        && (encoding.FindNoCase(L"UTF-16") == 0 || encoding.FindNoCase(L"UCS-2") == 0
            || encoding.FindNoCase(L"UNICODE") == 0))
        return 0;
    if (!high)
        return 1;
    if (FormsUtf8(s, length))
        return 1;
    return declared && encoding.CompareNoCase(L"UTF-8") != 0 && encoding.CompareNoCase(L"UTF8") != 0;
}
