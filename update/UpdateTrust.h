// UpdateTrust: whether a downloaded file may be installed or run. A file
// passes only when WinVerifyTrust accepts its Authenticode signature, the
// signer's certificate chain passes the Authenticode chain policy up to a
// trusted root, and the signer's subject name is the expected publisher.
#pragma once

#include <windows.h>

class WideString;

class UpdateTrust
{
public:
    // What a file's name says about it.
    enum FileKind
    {
        PlainData = 0,     // installed without a signature check
        Program = 1,       // something Windows runs: must be signed
        Script = 2,        // refused in an update
    };

    // By extension, without regard to case.
    static FileKind KindOf(const wchar_t* name);
    // The signer of the running program, or, for a program that carries no
    // signature, the publisher the build names. 0 when none is known.
    static int ExpectedPublisher(WideString& out);
    // The subject name of the first signer of `path` into `out`, read from
    // the signature without judging it. 0 when the file carries none.
    static int SignerName(const wchar_t* path, WideString& out);
    // 1 when `path` passes all three checks for `publisher`.
    static int IsTrusted(const wchar_t* path, const wchar_t* publisher);
};
