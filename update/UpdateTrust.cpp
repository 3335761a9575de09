/*
 * Decides what an update file may do, from its name, its Authenticode signature and its version. A
 * publisher is first obtained as an encoded name, from the running program's own signature or from
 * written text. The open file then goes through WinVerifyTrust, and while that verification state
 * is open its signer's subject is compared with the publisher and the signer's chain is built and
 * judged. Nothing is kept between calls: the caller owns the file handle and the name buffer, and
 * results are 1 or 0, with 0 for any step that fails.
 */
#include "update/UpdateTrust.h"

#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>
#include <string.h>

#include "foundation/VersionInfo.h"
#include "foundation/WideString.h"
#include "foundation/PathName.h"
#include "update/HeldFile.h"
#include "update/TimeStamp.h"
#include "update/TrustApi.h"
#include "update/UpdateAnswer.h"

namespace
{

int HasExtension(const wchar_t* name, const wchar_t* const* list, int count)
{
    // The list entries carry their dot, so a match depends on ExtensionPart returning the dot as
    // well.
    const wchar_t* extension = ExtensionPart(name);
    for (int i = 0; i < count; ++i)
        if (CompareTextNoCase(extension, list[i]) == 0)
            return 1;
    return 0;
}

// Ties a key as written in a subject to its attribute OID and to the string type its value is
// encoded as.
struct SubjectKey
{
    const wchar_t* key;
    const char* oid;
    DWORD valueType;
};

// Keys must be upper-case letters only: EncodeSubject scans letters and folds them to upper case
// before comparing, so a key with a digit or a small letter could not match. S and ST are two
// spellings of one attribute.
const SubjectKey subjectKeys[] = {
    {L"CN", szOID_COMMON_NAME, CERT_RDN_UTF8_STRING},
    {L"O", szOID_ORGANIZATION_NAME, CERT_RDN_UTF8_STRING},
    {L"OU", szOID_ORGANIZATIONAL_UNIT_NAME, CERT_RDN_UTF8_STRING},
    {L"C", szOID_COUNTRY_NAME, CERT_RDN_PRINTABLE_STRING},
    {L"L", szOID_LOCALITY_NAME, CERT_RDN_UTF8_STRING},
    {L"S", szOID_STATE_OR_PROVINCE_NAME, CERT_RDN_UTF8_STRING},
    {L"ST", szOID_STATE_OR_PROVINCE_NAME, CERT_RDN_UTF8_STRING},
    {L"STREET", szOID_STREET_ADDRESS, CERT_RDN_UTF8_STRING},
    {L"E", szOID_RSA_emailAddr, CERT_RDN_IA5_STRING},
    {L"SERIALNUMBER", szOID_DEVICE_SERIAL_NUMBER, CERT_RDN_PRINTABLE_STRING},
};

// A name decoded to Unicode text; the decoder's memory goes with it.
struct DecodedName
{
    // Stays null when decoding fails, so callers test it before use.
    CERT_NAME_INFO* info = nullptr;
    DecodedName(const TrustApi& api, const BYTE* bytes, DWORD size)
    {
        DWORD decodedSize = 0;
        // With the alloc flag the decoder allocates the block itself and stores its address in
        // `info`. The RDN arrays and texts lie inside that one block, so a single LocalFree
        // releases them all.
        if (!api.CryptDecodeObjectEx(X509_ASN_ENCODING, X509_UNICODE_NAME, bytes, size, CRYPT_DECODE_ALLOC_FLAG,
                                     nullptr, &info, &decodedSize))
            info = nullptr;
    }
    ~DecodedName()
    {
        if (info)
            LocalFree(info);
    }
    // A copy would free the same block a second time.
    DecodedName(const DecodedName&) = delete;
    DecodedName& operator=(const DecodedName&) = delete;
};

// A value that the decoder turned into text (not an encoded blob or bytes).
int IsTextValue(DWORD valueType)
{
    // The upper bits of the type hold flags, which would upset the range test below.
    const DWORD type = valueType & CERT_RDN_TYPE_MASK;
    // The string types are numbered without a gap from numeric (3) to UTF-8 (13); encoded blobs
    // (1) and octet strings (2) fall below.
    return type >= CERT_RDN_NUMERIC_STRING && type <= CERT_RDN_UTF8_STRING;
}

// The characters of a decoded text value. Wine's decoder counts a NUL of its
// own after a UTF8String's text (Windows does not), so `utf8Terminator` says
// whether the decoder at hand does; a NUL that the certificate holds counts.
DWORD TextLength(const CERT_RDN_ATTR& attribute, int utf8Terminator)
{
    DWORD length = attribute.Value.cbData / sizeof(wchar_t);
    const wchar_t* text = reinterpret_cast<const wchar_t*>(attribute.Value.pbData);
    // With a counting decoder "a" arrives as 4 bytes, so length is 2, the last character is 0 and
    // the result is 1. Without one it arrives as 2 bytes and is left alone. Only one NUL is
    // dropped, so a further one from the certificate still counts.
    if (utf8Terminator && (attribute.dwValueType & CERT_RDN_TYPE_MASK) == CERT_RDN_UTF8_STRING && length > 0
        && text[length - 1] == 0)
        --length;
    return length;
}

// Whether the decoder counts a NUL after a UTF8String's text: it decodes the
// name CN="a" (UTF8String) to two characters.
int DecoderCountsUtf8Terminator(const TrustApi& api)
{
    static const BYTE commonNameA[] = {0x30, 0x0c, 0x31, 0x0a, 0x30, 0x08, 0x06,
                                       0x03, 0x55, 0x04, 0x03, 0x0c, 0x01, 0x61};
    DecodedName name(api, commonNameA, sizeof(commonNameA));
    // Four bytes mean one character plus a NUL, two bytes mean the character alone. A failed
    // decode gives 0, and TextLength then drops nothing.
    return name.info && name.info->cRDN == 1 && name.info->rgRDN[0].cRDNAttr == 1
        && name.info->rgRDN[0].rgRDNAttr[0].Value.cbData == 2 * sizeof(wchar_t);
}

// Two names mean the same: the same RDNs in the same order, each with the
// same attributes in the same order, of the same types, whose values are the
// same Unicode text whatever string type spells them. Nothing is folded or
// trimmed, and an embedded NUL counts like any other character.
int IsSameName(const TrustApi& api, const BYTE* bytes, DWORD size, const BYTE* otherBytes, DWORD otherSize)
{
    DecodedName name(api, bytes, size);
    DecodedName other(api, otherBytes, otherSize);
    // An empty name equals nothing, not even another empty name. Equal RDN counts also let one
    // index serve both arrays below.
    if (!name.info || !other.info || name.info->cRDN == 0 || name.info->cRDN != other.info->cRDN)
        return 0;
    const int utf8Terminator = DecoderCountsUtf8Terminator(api);
    for (DWORD i = 0; i < name.info->cRDN; ++i)
    {
        const CERT_RDN& rdn = name.info->rgRDN[i];
        const CERT_RDN& otherRdn = other.info->rgRDN[i];
        if (rdn.cRDNAttr != otherRdn.cRDNAttr)
            return 0;
        for (DWORD j = 0; j < rdn.cRDNAttr; ++j)
        {
            const CERT_RDN_ATTR& attribute = rdn.rgRDNAttr[j];
            const CERT_RDN_ATTR& otherAttribute = otherRdn.rgRDNAttr[j];
            // Values that are not text refuse the match even when their bytes are equal, since
            // TextLength and the comparison below assume UTF-16 characters.
            if (!attribute.pszObjId || !otherAttribute.pszObjId
                || lstrcmpA(attribute.pszObjId, otherAttribute.pszObjId) != 0 || !IsTextValue(attribute.dwValueType)
                || !IsTextValue(otherAttribute.dwValueType))
                return 0;
            const DWORD length = TextLength(attribute, utf8Terminator);
            // Lengths are compared first so that memcmp stays inside both values. It does not stop
            // at a NUL, so "a", NUL, "b" differs from "a".
            if (length != TextLength(otherAttribute, utf8Terminator)
                || (length > 0
                    && memcmp(attribute.Value.pbData, otherAttribute.Value.pbData, length * sizeof(wchar_t)) != 0))
                return 0;
        }
    }
    return 1;
}

// The chain of `certificate` (with the certificates of `extra`) was valid
// at `time` (null: now), ends in a trusted root, and is valid for `usage`
// under the base policy (and, for code signing, the Authenticode one); the
// certificate itself names that usage.
int ChainIsValidFor(const TrustApi& api, PCCERT_CONTEXT certificate, const char* usageOid, const FILETIME* time,
                    HCERTSTORE extra)
{
    if (!certificate)
        return 0;
    DWORD usageSize = 0;
    // Asks for the size first. The flag limits the answer to the certificate's own extension,
    // leaving out usages set as a property on this machine. The limit is the size of the stack
    // buffer below.
    if (!api.CertGetEnhancedKeyUsage(certificate, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, nullptr, &usageSize)
        || usageSize == 0 || usageSize > 4096)
        return 0;
    BYTE usageBytes[4096];
    CERT_ENHKEY_USAGE* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(usageBytes);
    if (!api.CertGetEnhancedKeyUsage(certificate, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, usage, &usageSize))
        return 0;
    // A certificate that lists no usages counts for Windows as good for all of them; here it is
    // refused, because the usage must be named.
    int named = 0;
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i)
        if (lstrcmpA(usage->rgpszUsageIdentifier[i], usageOid) == 0)
            named = 1;
    if (!named)
        return 0;

    LPSTR requested[] = {const_cast<LPSTR>(usageOid)};
    CERT_CHAIN_PARA chainPara;
    ZeroMemory(&chainPara, sizeof(chainPara));
    chainPara.cbSize = sizeof(chainPara);
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = requested;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    FILETIME at;
    // Copied because the chain call takes a pointer to non-const time. Without a time `at` stays
    // unset and null is passed instead.
    if (time)
        at = *time;
    // Success means only that a chain was built; whether it is good stands in its TrustStatus. The
    // flag keeps URL retrieval to the local cache.
    if (!api.CertGetCertificateChain(nullptr, certificate, time ? &at : nullptr, extra, &chainPara,
                                     CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL, nullptr, &chain)
        || !chain)
        return 0;
    int ok = chain->TrustStatus.dwErrorStatus == CERT_TRUST_NO_ERROR;
    CERT_CHAIN_POLICY_PARA policyPara;
    ZeroMemory(&policyPara, sizeof(policyPara));
    policyPara.cbSize = sizeof(policyPara);
    CERT_CHAIN_POLICY_STATUS policyStatus;
    ZeroMemory(&policyStatus, sizeof(policyStatus));
    policyStatus.cbSize = sizeof(policyStatus);
    // The policy call returns true when the check could be carried out, and the verdict is in
    // dwError, so both are tested. A time-stamping chain skips this policy and meets the base one
    // only.
    if (ok && lstrcmpA(usageOid, szOID_PKIX_KP_CODE_SIGNING) == 0)
        ok = api.CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_AUTHENTICODE, chain, &policyPara, &policyStatus)
            && policyStatus.dwError == 0;
    if (ok)
        ok = api.CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_BASE, chain, &policyPara, &policyStatus)
            && policyStatus.dwError == 0;
    // Reached on success and refusal alike; the returns above happen before there is a chain to
    // free.
    api.CertFreeCertificateChain(chain);
    return ok;
}

// Runs WinVerifyTrust on the open file; with `publisher` the signer is
// judged while the verification state is open, otherwise its subject is
// copied to `subjectOut`.
int VerifyAndInspect(HANDLE handle, const wchar_t* path, const PublisherName* publisher, PublisherName* subjectOut)
{
    TrustApi api;
    if (!api.IsReady())
        return 0;
    WINTRUST_FILE_INFO file;
    ZeroMemory(&file, sizeof(file));
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = path;
    // With the handle given, WinVerifyTrust reads the file the caller already holds open instead
    // of opening the path again.
    file.hFile = handle;

    WINTRUST_DATA data;
    ZeroMemory(&data, sizeof(data));
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    // Keeps the provider's data alive in hWVTStateData after the call, until the closing call at
    // the end.
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // INVALID_HANDLE_VALUE as the window says that no user is there to interact with.
    LONG status = api.WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    int ok = 0;
    if (data.hWVTStateData)
    {
        CRYPT_PROVIDER_DATA* provider = api.WTHelperProvDataFromStateData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR* signer = provider ? api.WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
        // Element 0 of the chain is the signer's own certificate; its issuers follow.
        PCCERT_CONTEXT certificate =
            (signer && signer->csCertChain > 0 && signer->pasCertChain) ? signer->pasCertChain[0].pCert : nullptr;
        if (certificate && certificate->pCertInfo)
        {
            CERT_NAME_BLOB& subject = certificate->pCertInfo->Subject;
            if (subjectOut)
            {
                // A subject that does not fit is refused, not cut, as a shortened encoding would
                // no longer be a name.
                if (subject.cbData > 0 && subject.cbData <= PublisherName::MaxBytes)
                {
                    CopyMemory(subjectOut->bytes, subject.pbData, subject.cbData);
                    subjectOut->size = subject.cbData;
                    ok = 1;
                }
            }
            else if (status == 0 && publisher && publisher->size > 0)
            {
                // With a valid time stamp the signer is judged at its time,
                // without one now.
                TimeStamp stamp;
                const FILETIME* signedAt = nullptr;
                // The stamp's own signer must pass for time stamping at the stamped time. If it
                // does not, the file is not refused for that: signedAt stays null and the signer
                // must be valid now. A signing certificate that expired after a valid stamp
                // therefore still passes. `signedAt` points into `stamp`, which must outlive its
                // use.
                if (stamp.Read(handle)
                    && ChainIsValidFor(api, stamp.Signer(), szOID_PKIX_KP_TIMESTAMP_SIGNING, &stamp.Time(),
                                       stamp.Certificates()))
                    signedAt = &stamp.Time();
                // The name is compared first, so a foreign signer costs no chain building. The
                // certificate's store is passed along to help find the intermediates.
                ok = IsSameName(api, subject.pbData, subject.cbData, publisher->bytes, publisher->size)
                    && ChainIsValidFor(api, certificate, szOID_PKIX_KP_CODE_SIGNING, signedAt, certificate->hCertStore);
            }
        }
    }
    // Frees the provider data, including `certificate` and its subject, so all judging and copying
    // comes before it. It also runs when verification failed.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    api.WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return ok;
}

}   // namespace

// Anything unlisted, such as "setup.exe", a name without an extension or a null name, becomes
// Program and so needs a signature. An inert type must be added to `data` to be installed without
// one.
UpdateTrust::FileKind UpdateTrust::KindOf(const wchar_t* name)
{
    static const wchar_t* const data[] = {L".txt", L".ini", L".xml", L".json", L".png",
                                          L".bmp", L".ico", L".gif", L".jpg",  L".dat"};
    static const wchar_t* const scripts[] = {L".bat", L".cmd", L".js", L".vbs", L".ps1", L".wsf", L".hta", L".lnk"};
    if (!name)
        return Program;
    if (HasExtension(name, scripts, sizeof(scripts) / sizeof(scripts[0])))
        return Script;
    if (HasExtension(name, data, sizeof(data) / sizeof(data[0])))
        return PlainData;
    return Program;
}

int UpdateTrust::EncodeSubject(const wchar_t* text, PublisherName& out)
{
    // Cleared first so that each failure below leaves "none" in `out`.
    out.size = 0;
    if (!text)
        return 0;
    enum
    {
        MaxParts = 16
    };
    CERT_RDN_ATTR attributes[MaxParts];
    CERT_RDN rdns[MaxParts];
    // Owns the text that `attributes` points to, so it must live until the encoding call.
    WideString values[MaxParts];
    int count = 0;
    const wchar_t* p = text;
    for (;;)
    {
        while (*p == L' ')
            ++p;
        const wchar_t* keyStart = p;
        while ((*p >= L'A' && *p <= L'Z') || (*p >= L'a' && *p <= L'z'))
            ++p;
        const SubjectKey* key = nullptr;
        for (const SubjectKey& candidate : subjectKeys)
        {
            // The whole length must agree, or "ST" would also match "S" and the start of "STREET".
            const int length = lstrlenW(candidate.key);
            if (p - keyStart != length)
                continue;
            int same = 1;
            // Clearing bit 0x20 turns 'c' (0x63) into 'C' (0x43). This works because the scan
            // above let only ASCII letters through.
            for (int i = 0; same && i < length; ++i)
                same = (keyStart[i] & ~0x20) == candidate.key[i];
            if (same)
                key = &candidate;
        }
        while (*p == L' ')
            ++p;
        // Also catches empty text and a trailing comma, which both leave an empty key here, and a
        // seventeenth part.
        if (!key || *p != L'=' || count >= MaxParts)
            return 0;
        ++p;
        while (*p == L' ')
            ++p;
        const wchar_t* valueStart = p;
        while (*p && *p != L',')
        {
            // These characters would need quoting or escaping in a written subject, which this
            // parser does not do.
            if (*p < 32 || wcschr(L"+=\"\\<>;#", *p))
                return 0;
            ++p;
        }
        const wchar_t* valueEnd = p;
        // Drops spaces before the comma but keeps inner ones: "CN=A B , C=GB" gives "A B" and
        // "GB".
        while (valueEnd > valueStart && valueEnd[-1] == L' ')
            --valueEnd;
        if (valueEnd == valueStart || !values[count].AssignN(valueStart, static_cast<int>(valueEnd - valueStart)))
            return 0;
        CERT_RDN_ATTR& attribute = attributes[count];
        attribute.pszObjId = const_cast<LPSTR>(key->oid);
        attribute.dwValueType = key->valueType;
        attribute.Value.pbData = reinterpret_cast<BYTE*>(const_cast<wchar_t*>(values[count].Str()));
        // In bytes and without the terminator, which would otherwise become part of the encoded
        // name.
        attribute.Value.cbData = static_cast<DWORD>(values[count].Length() * sizeof(wchar_t));
        ++count;
        if (!*p)
            break;
        ++p;   // the comma
    }
    // Written most specific first; encoded the other way round.
    for (int i = 0; i < count; ++i)
    {
        rdns[i].cRDNAttr = 1;
        // For "CN=A, C=GB" count is 2: rdns[0] takes attributes[1] (C) and rdns[1] takes
        // attributes[0] (CN). IsSameName compares by position, so this order matters.
        rdns[i].rgRDNAttr = &attributes[count - 1 - i];
    }
    TrustApi api;
    if (!api.IsReady())
        return 0;
    CERT_NAME_INFO name;
    name.cRDN = static_cast<DWORD>(count);
    name.rgRDN = rdns;
    // Goes in as the buffer's capacity and comes back as the bytes written; a name that does not
    // fit fails the call.
    DWORD size = PublisherName::MaxBytes;
    if (!api.CryptEncodeObjectEx(X509_ASN_ENCODING, X509_UNICODE_NAME, &name, 0, nullptr, out.bytes, &size))
        return 0;
    out.size = size;
    return 1;
}

int UpdateTrust::SignerSubject(HANDLE file, const wchar_t* path, PublisherName& out)
{
    out.size = 0;
    return file && path && VerifyAndInspect(file, path, nullptr, &out);
}

int UpdateTrust::ExpectedPublisher(PublisherName& out)
{
    wchar_t own[MAX_PATH];
    if (GetModuleFilePath(nullptr, own))
    {
        // Sharing for delete lets the program file be renamed or removed meanwhile; write access
        // is not shared.
        HANDLE file =
            CreateFileW(own, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE)
        {
            const int signedProgram = SignerSubject(file, own, out);
            CloseHandle(file);
            if (signedProgram)
                return 1;
        }
    }
    // Reached when the own path, the open or the signer's subject is not to be had.
    return EncodeSubject(FOLVANE_PUBLISHER, out);
}

int UpdateTrust::IsTrusted(HANDLE file, const wchar_t* path, const PublisherName& publisher)
{
    // The null last argument makes VerifyAndInspect judge the signer instead of copying its
    // subject.
    return file && path && publisher.size > 0 && VerifyAndInspect(file, path, &publisher, nullptr);
}

int UpdateTrust::IsNoDowngrade(const wchar_t* path, const wchar_t* target)
{
    wchar_t own[MAX_PATH];
    if (!path || !target || !GetModuleFilePath(nullptr, own))
        return 0;
    // A target other than the running program passes without a look at versions.
    return CompareTextNoCase(own, target) != 0 || IsNewerRelease(path, own);
}

int UpdateTrust::IsNewerRelease(const wchar_t* path, const wchar_t* than)
{
    unsigned int major = 0, minor = 0, thanMajor = 0, thanMinor = 0;
    // Either file lacking a version gives 0. Major and minor alone are compared, so releases that
    // differ only in later parts do not count as newer.
    return path && than && GetFileVersion(path, &major, &minor, nullptr)
        && GetFileVersion(than, &thanMajor, &thanMinor, nullptr)
        && UpdateAnswer::IsNewer(major, minor, thanMajor, thanMinor);
}

int UpdateTrust::IsTrusted(const wchar_t* path, const wchar_t* subject)
{
    PublisherName publisher;
    HeldFile file;
    wchar_t full[MAX_PATH];
    // For a buffer that is too small the call returns the size needed, which is why the length is
    // checked against MAX_PATH below.
    const DWORD length = path ? GetFullPathNameW(path, MAX_PATH, full, nullptr) : 0;
    // The order matters: `publisher` and the open handle must be ready before the other overload
    // uses them, and `file` stays in scope until it has answered.
    return length > 0 && length < MAX_PATH && EncodeSubject(subject, publisher) && file.Open(full)
        && IsTrusted(file.Handle(), full, publisher);
}
