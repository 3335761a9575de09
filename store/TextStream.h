// TextStream: a minimal COM stream over a WideString, for parsers that read
// from and write to an IStream. Read hands out the text's UTF-16 code units
// (optionally after a byte-order mark), or in byte form the low byte of each
// character; Write appends the
// written bytes to the text as UTF-16 code units. Every other stream
// operation answers E_NOTIMPL. The object is reference counted (starting at
// 1) and deletes itself when the count reaches 0.
#pragma once

#include <windows.h>
#include <objidl.h>

#include "foundation/WideString.h"

class TextStream : public IStream
{
public:
    // How Read hands out the text.
    enum Form
    {
        Utf16 = 0,           // the code units as they are
        Utf16WithMark = 1,   // FF FE, then the code units
        LowBytes = 2,        // one byte per character
    };

    // A stream holding a copy of `text`; null when it cannot be made.
    static TextStream* Create(const wchar_t* text, Form form = Utf16);

    TextStream(const TextStream&) = delete;
    TextStream& operator=(const TextStream&) = delete;

    // What was written so far, after what the stream was created with.
    const WideString& Text() const { return text; }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // ISequentialStream
    HRESULT STDMETHODCALLTYPE Read(void* data, ULONG size, ULONG* readOut) override;
    HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG size, ULONG* writtenOut) override;
    // IStream
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override;
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override;
    HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* readOut,
                                     ULARGE_INTEGER* writtenOut) override;
    HRESULT STDMETHODCALLTYPE Commit(DWORD flags) override;
    HRESULT STDMETHODCALLTYPE Revert() override;
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) override;
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) override;
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE Clone(IStream** copy) override;

private:
    explicit TextStream(Form form);
    virtual ~TextStream();

    LONG references;
    unsigned long long position;   // in bytes of the stream's form
    WideString text;
    Form form;
    unsigned char pendingByte;   // the first half of a code unit written in two pieces
    int hasPendingByte;
};
