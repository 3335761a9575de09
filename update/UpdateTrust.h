// UpdateTrust: whether a downloaded file may be installed or run. A file
// passes only when WinVerifyTrust accepts its Authenticode signature, the
// signer's chain is valid now, ends in a trusted root and is valid for code
// signing (the signer's own certificate names that usage), and the signer's
// subject means the expected publisher's: the same parts in the same order,
// of the same types, with the same text in whatever string type it is
// written.
#pragma once

#include <windows.h>

// An encoded X.500 name (DER), such as a certificate's subject.
struct PublisherName
{
    enum
    {
        MaxBytes = 1024
    };
    BYTE bytes[MaxBytes];
    DWORD size;   // 0: none
};

class UpdateTrust
{
public:
    // What a file's name says about it.
    enum FileKind
    {
        PlainData = 0,   // an inert data type, installed without a signature
        Program = 1,     // anything else: installed only when signed
        Script = 2,      // refused in an update, signed or not
    };

    // By extension, without regard to case. Only .txt .ini .xml .json .png
    // .bmp .ico .gif .jpg .dat are plain data.
    static FileKind KindOf(const wchar_t* name);

    // Encodes a subject written as Windows shows one, most specific part
    // first: "CN=Brindlecote, O=Brindlecote Ltd, C=GB" (keys CN, O, OU, C,
    // L, S, ST, STREET, E, SERIALNUMBER; values without "," "+" "=" quotes
    // or backslashes). The parts are encoded last first, as a certificate
    // holds them: C as a printable string, E as IA5, the rest as UTF-8.
    // 0 for anything else.
    static int EncodeSubject(const wchar_t* text, PublisherName& out);
    // The subject of the running program's signer, or, for a program that
    // carries no signature, the publisher the build names. 0 when none is
    // known.
    static int ExpectedPublisher(PublisherName& out);
    // The subject of the first signer of the open file `file` (its path in
    // `path`), read from the signature without judging it. 0 without one.
    static int SignerSubject(HANDLE file, const wchar_t* path, PublisherName& out);
    // 1 when the open file `file` (at `path`) passes every check for
    // `publisher`. The file is read through `file` only.
    static int IsTrusted(HANDLE file, const wchar_t* path, const PublisherName& publisher);
    // 1 unless `target` is the running program's own file and the held file
    // at `path` is not a newer release: its version block's FileVersion must
    // be newer than the running program's own, and a file without one is
    // none. Signed old releases stay signed, so the signature alone would let
    // anyone who can answer bring one back.
    static int IsNoDowngrade(const wchar_t* path, const wchar_t* target);
    // 1 when the version blocks of both files hold a FileVersion and that of
    // `path` is the newer one.
    static int IsNewerRelease(const wchar_t* path, const wchar_t* than);
    // The same for a file opened here, with the publisher written as a subject.
    static int IsTrusted(const wchar_t* path, const wchar_t* subject);
};
