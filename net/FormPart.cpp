/*
 * Builds the pieces of a multipart body and keeps their bytes ready in an INTERNET_BUFFERSW
 * record. Text pieces are formatted as wide text and then narrowed; file pieces are mapped, so
 * that the record points straight at the view. A piece therefore has to outlive the request that
 * sends its record. Format can run again with another boundary, which changes the record's pointer
 * and length.
 */
#include "net/FormPart.h"

#include <new>
#include <string.h>

#include "foundation/PathName.h"

const wchar_t FormPart::DefaultBoundary[] = L"-----------------------------1234567890123";

FormPart::FormPart() : kind(Text), next(nullptr)
{
    memset(&buffer, 0, sizeof(buffer));
    // WinINet checks this size to know the record's layout; the zeroed Next ends the chain until
    // another part is linked.
    buffer.dwStructSize = sizeof(INTERNET_BUFFERSW);
}

FormPart::~FormPart()
{
    file.Close();
}

FormPart* FormPart::CreateText(unsigned int kind, const wchar_t* name, const wchar_t* value, const wchar_t* boundary)
{
    // FileContent is refused too, because Format would return 1 for it and leave a part without
    // bytes.
    if (kind != Text && kind != FileHeader && kind != Closing && kind != LineBreak)
        return nullptr;
    FormPart* part = new (std::nothrow) FormPart;
    if (!part)
        return nullptr;
    part->kind = kind;
    if (!part->name.Assign(name ? name : L"") || !part->value.Assign(value ? value : L"") || !part->Format(boundary))
    {
        delete part;
        return nullptr;
    }
    return part;
}

FormPart* FormPart::CreateFile(const wchar_t* path)
{
    if (!path)
        return nullptr;
    FormPart* part = new (std::nothrow) FormPart;
    if (!part)
        return nullptr;
    part->kind = FileContent;
    if (!part->file.Open(path, ReadExisting, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE))
    {
        delete part;
        return nullptr;
    }
    unsigned long long size = part->file.Size();
    // dwBufferLength is a DWORD, so 4,294,967,295 bytes is the largest file one record can
    // describe.
    if (size > 0xFFFFFFFFull)
    {
        delete part;
        return nullptr;
    }
    // An empty file cannot be mapped; it simply adds no bytes.
    if (size > 0)
    {
        void* view = part->file.Map(0, 0, 0, 0);
        if (!view)
        {
            delete part;
            return nullptr;
        }
        part->buffer.lpvBuffer = view;
    }
    part->buffer.dwBufferLength = static_cast<DWORD>(size);
    return part;
}

void FormPart::FreeChain(FormPart* first)
{
    while (first)
    {
        FormPart* next = first->next;
        delete first;
        first = next;
    }
}

int FormPart::Format(const wchar_t* boundary)
{
    if (kind == FileContent)
        return 1;
    int ok = 0;
    switch (kind)
    {
    case Text:
        // With boundary X, name a and value b this gives 52 bytes: 5 for the boundary line, 40 for
        // the header, 4 for its two line ends, 3 for the value and its line end.
        ok = text.Format(L"--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n", boundary, name.Str(),
                         value.Str());
        break;
    case FileHeader:
        ok = text.Format(L"--%s\r\nContent-Disposition: form-data; name=\"%s\"; filename=\"%s\"\r\n"
                         L"Content-Type: application/octet-stream\r\n\r\n",
                         boundary, name.Str(), FileNamePart(value.Str()));
        break;
    case Closing:
        ok = text.Format(L"--%s--\r\n", boundary);
        break;
    case LineBreak:
        ok = text.Assign(L"\r\n");
        break;
    default:
        return 0;
    }
    if (!ok)
        return 0;
    char* bytes = text.ToNarrow(0);
    if (!bytes)
        return 0;
    buffer.lpvBuffer = bytes;
    buffer.dwBufferLength = static_cast<DWORD>(strlen(bytes));
    return 1;
}

int FormPart::Contains(const char* bytes, size_t length) const
{
    const char* data = static_cast<const char*>(buffer.lpvBuffer);
    size_t size = buffer.dwBufferLength;
    if (!data || length == 0 || size < length)
        return 0;
    const char first = bytes[0];
    for (size_t i = 0; i + length <= size; ++i)
    {
        // Just the starts where the pattern still fits are searched: with size 10, length 4 and i
        // 0 that is 10 - 4 - 0 + 1 = 7 bytes, positions 0 to 6. After a mismatch the search goes
        // on one byte past the hit.
        const void* hit = memchr(data + i, first, size - length - i + 1);
        if (!hit)
            return 0;
        i = static_cast<size_t>(static_cast<const char*>(hit) - data);
        if (memcmp(data + i, bytes, length) == 0)
            return 1;
    }
    return 0;
}
