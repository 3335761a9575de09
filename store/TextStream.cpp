/*
 * An in-memory IStream over a text, for COM code that reads or writes bytes. Read turns the text
 * into bytes in the chosen form and advances a position; Write joins bytes into UTF-16 units and
 * appends them to the same text. The two share the text but not the position, and the remaining
 * stream operations answer E_NOTIMPL. The object is reference-counted and deletes itself at the
 * last Release.
 */
#include "store/TextStream.h"

#include <new>

#include "foundation/ComPointer.h"

// Returns null when memory runs out, either for the object or for its copy of the text. A null
// `initial` starts the stream empty.
TextStream* TextStream::Create(const wchar_t* initial, Form form)
{
    ComPointer<TextStream> stream(new (std::nothrow) TextStream(form));
    if (!stream || !stream->text.Assign(initial ? initial : L""))
        return nullptr;
    return stream.Detach();
}

// The count starts at 1, the reference of whoever creates the object.
TextStream::TextStream(Form readForm) : references(1), position(0), form(readForm), pendingByte(0), hasPendingByte(0) {}

TextStream::~TextStream() {}

HRESULT STDMETHODCALLTYPE TextStream::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IStream))
    {
        *object = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE TextStream::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&references));
}

ULONG STDMETHODCALLTYPE TextStream::Release()
{
    // The count is kept in a local because no member may be touched after the delete.
    LONG left = InterlockedDecrement(&references);
    if (left == 0)
        delete this;
    return static_cast<ULONG>(left);
}

HRESULT STDMETHODCALLTYPE TextStream::Read(void* data, ULONG size, ULONG* readOut)
{
    if (readOut)
        *readOut = 0;
    if (!data && size)
        return STG_E_INVALIDPOINTER;
    const unsigned long long length = static_cast<unsigned long long>(text.Length());
    const unsigned long long markBytes = form == Utf16WithMark ? 2 : 0;
    // Size of the whole stream in bytes. For "AB" it is 2 as LowBytes and 2 + 2 * 2 = 6 as
    // Utf16WithMark: FF FE 41 00 42 00.
    const unsigned long long total = form == LowBytes ? length : markBytes + length * sizeof(wchar_t);
    // At or past the end the count is 0, and the call still answers S_OK; a reader recognises the
    // end by the short count.
    unsigned long long count = position < total ? total - position : 0;
    if (count > size)
        count = size;
    unsigned char* target = static_cast<unsigned char*>(data);
    const wchar_t* characters = text.Str();
    for (unsigned long long i = 0; i < count; ++i)
    {
        const unsigned long long at = position + i;
        if (form == LowBytes)
            target[i] = static_cast<unsigned char>(characters[at] & 0xFF);
        else if (at < markBytes)
            target[i] = at == 0 ? 0xFF : 0xFE;
        else
        {
            // Each unit gives its low byte first. In "AB" with a mark, byte 4 has offset 2: unit
            // 1, even, so the low byte 0x42.
            const unsigned long long offset = at - markBytes;
            const wchar_t unit = characters[offset / 2];
            target[i] = static_cast<unsigned char>((offset & 1) ? (unit >> 8) : (unit & 0xFF));
        }
    }
    position += count;
    if (readOut)
        *readOut = static_cast<ULONG>(count);
    return S_OK;
}

// Appends to the text wherever reading stands, and takes the bytes as UTF-16 with the low byte
// first, whatever the read form is.
HRESULT STDMETHODCALLTYPE TextStream::Write(const void* data, ULONG size, ULONG* writtenOut)
{
    if (writtenOut)
        *writtenOut = 0;
    if (!data && size)
        return STG_E_INVALIDPOINTER;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (ULONG i = 0; i < size; ++i)
    {
        // A unit may be split between two calls, so an odd byte waits in pendingByte. Writing 41
        // and later 00 adds one "A"; until then the text does not show it.
        if (!hasPendingByte)
        {
            pendingByte = bytes[i];
            hasPendingByte = 1;
            continue;
        }
        const wchar_t unit = static_cast<wchar_t>(pendingByte | (bytes[i] << 8));
        hasPendingByte = 0;
        // A zero code unit cannot be kept in the text; it is dropped.
        if (unit && !text.AppendChar(unit))
            return STG_E_MEDIUMFULL;
    }
    // Counts every byte accepted, including a waiting one and those of dropped zero units.
    if (writtenOut)
        *writtenOut = size;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TextStream::Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TextStream::SetSize(ULARGE_INTEGER)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TextStream::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TextStream::Commit(DWORD)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TextStream::Revert()
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TextStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TextStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TextStream::Stat(STATSTG*, DWORD)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TextStream::Clone(IStream**)
{
    return E_NOTIMPL;
}
