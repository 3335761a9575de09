#include "update/TimeStamp.h"

#include <stdlib.h>
#include <string.h>

namespace
{

const DWORD Encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
const char StampAttribute[] = "1.3.6.1.4.1.311.3.3.1";   // an RFC 3161 stamp, as Authenticode holds it
const char StampContent[] = "1.2.840.113549.1.9.16.1.4";
const char MessageDigest[] = "1.2.840.113549.1.9.4";
const DWORD MaxParamBytes = 256 * 1024;

// The digests a stamp may use, by their object identifier as text and as
// it is encoded.
struct Digest
{
    const char* oid;
    BYTE encoded[9];
    DWORD encodedSize;
    const wchar_t* name;
};
const Digest digests[] = {
    {"1.3.14.3.2.26", {0x2B, 0x0E, 0x03, 0x02, 0x1A}, 5, L"SHA1"},
    {"2.16.840.1.101.3.4.2.1", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}, 9, L"SHA256"},
    {"2.16.840.1.101.3.4.2.2", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}, 9, L"SHA384"},
    {"2.16.840.1.101.3.4.2.3", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}, 9, L"SHA512"},
};

// One parameter of a message, in memory of its own.
struct Param
{
    BYTE* data = nullptr;
    DWORD size = 0;
    Param(const TrustApi& api, HCRYPTMSG message, DWORD type)
    {
        DWORD needed = 0;
        if (!api.CryptMsgGetParam(message, type, 0, nullptr, &needed) || needed == 0 || needed > MaxParamBytes)
            return;
        data = static_cast<BYTE*>(malloc(needed));
        if (data && api.CryptMsgGetParam(message, type, 0, data, &needed))
            size = needed;
    }
    ~Param() { free(data); }
    Param(const Param&) = delete;
    Param& operator=(const Param&) = delete;
};

int ReadAt(HANDLE file, DWORD offset, void* buffer, DWORD size)
{
    LARGE_INTEGER at;
    at.QuadPart = offset;
    DWORD read = 0;
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && ReadFile(file, buffer, size, &read, nullptr)
        && read == size;
}

// The signed message of a program's certificate table, decoded.
struct Signature
{
    const TrustApi& api;
    HCRYPTMSG message = nullptr;
    Signature(const TrustApi& trust, HANDLE file) : api(trust)
    {
        LARGE_INTEGER fileSize;
        DWORD header = 0;
        DWORD signatureMark = 0;
        WORD magic = 0;
        if (!GetFileSizeEx(file, &fileSize) || fileSize.QuadPart > 0x7FFFFFFF || !ReadAt(file, 0x3C, &header, 4)
            || header > 0x10000000 || !ReadAt(file, header, &signatureMark, 4) || signatureMark != 0x00004550
            || !ReadAt(file, header + 24, &magic, 2) || (magic != 0x10B && magic != 0x20B))
            return;
        // The certificate table's entry among the data directories.
        DWORD entry[2] = {};
        if (!ReadAt(file, header + 24 + (magic == 0x10B ? 96 : 112) + 4 * 8, entry, sizeof(entry)) || entry[1] < 8 + 2
            || entry[1] > MaxParamBytes * 4 || entry[0] > fileSize.QuadPart - entry[1])
            return;
        BYTE* table = static_cast<BYTE*>(malloc(entry[1]));
        DWORD length = 0;
        WORD type = 0;
        if (table && ReadAt(file, entry[0], table, entry[1]))
        {
            memcpy(&length, table, 4);
            memcpy(&type, table + 6, 2);
            // One PKCS #7 signature (WIN_CERT_TYPE_PKCS_SIGNED_DATA).
            if (type == 2 && length > 8 && length <= entry[1])
            {
                message = api.CryptMsgOpenToDecode(Encoding, 0, 0, 0, nullptr, nullptr);
                if (message && !api.CryptMsgUpdate(message, table + 8, length - 8, TRUE))
                {
                    api.CryptMsgClose(message);
                    message = nullptr;
                }
            }
        }
        free(table);
    }
    ~Signature()
    {
        if (message)
            api.CryptMsgClose(message);
    }
    Signature(const Signature&) = delete;
    Signature& operator=(const Signature&) = delete;
};

// A piece of DER: the bytes left to read.
struct Der
{
    const BYTE* at;
    DWORD left;
};

// Takes the next element, which must have `tag`; its content into `content`.
int Take(Der& in, BYTE tag, Der* content)
{
    if (in.left < 2 || in.at[0] != tag)
        return 0;
    DWORD length = in.at[1];
    DWORD head = 2;
    if (length & 0x80)
    {
        const DWORD bytes = length & 0x7F;
        if (bytes == 0 || bytes > 3 || in.left < 2 + bytes)
            return 0;
        length = 0;
        for (DWORD i = 0; i < bytes; ++i)
            length = (length << 8) | in.at[2 + i];
        head += bytes;
    }
    if (length > in.left - head)
        return 0;
    if (content)
        *content = {in.at + head, length};
    in.at += head + length;
    in.left -= head + length;
    return 1;
}

// 1 when `data` hashed with the digest `name` gives exactly `expected`.
int HashIs(const TrustApi& api, const wchar_t* name, const BYTE* data, DWORD size, const BYTE* expected,
           DWORD expectedSize)
{
    BYTE hash[64];
    DWORD hashSize = sizeof(hash);
    return name && api.CryptHashCertificate2(name, 0, nullptr, data, size, hash, &hashSize) && hashSize == expectedSize
        && memcmp(hash, expected, hashSize) == 0;
}

// A GeneralizedTime "YYYYMMDDHHMMSS[.f…]Z" as a file time.
int ReadTime(const Der& text, FILETIME* out)
{
    if (text.left < 15 || text.at[text.left - 1] != 'Z')
        return 0;
    unsigned int parts[6] = {};
    const int widths[6] = {4, 2, 2, 2, 2, 2};
    DWORD at = 0;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < widths[i]; ++j, ++at)
        {
            if (text.at[at] < '0' || text.at[at] > '9')
                return 0;
            parts[i] = parts[i] * 10 + (text.at[at] - '0');
        }
    if (at != text.left - 1 && text.at[at] != '.')
        return 0;
    SYSTEMTIME system = {};
    system.wYear = static_cast<WORD>(parts[0]);
    system.wMonth = static_cast<WORD>(parts[1]);
    system.wDay = static_cast<WORD>(parts[2]);
    system.wHour = static_cast<WORD>(parts[3]);
    system.wMinute = static_cast<WORD>(parts[4]);
    system.wSecond = static_cast<WORD>(parts[5]);
    return SystemTimeToFileTime(&system, out) != FALSE;
}

}   // namespace

TimeStamp::TimeStamp() : api(), message(nullptr), store(nullptr), signer(nullptr), time() {}

TimeStamp::~TimeStamp()
{
    Close();
}

void TimeStamp::Close()
{
    if (signer)
        api.CertFreeCertificateContext(signer);
    if (store)
        api.CertCloseStore(store, 0);
    if (message)
        api.CryptMsgClose(message);
    signer = nullptr;
    store = nullptr;
    message = nullptr;
}

int TimeStamp::Read(HANDLE file)
{
    Close();
    if (api.IsReady() && Decode(file))
        return 1;
    Close();
    return 0;
}

int TimeStamp::Decode(HANDLE file)
{
    // The signature as the file holds it (the system's own decoding of a
    // program's signature need not keep the unsigned attributes).
    Signature signature(api, file);
    if (!signature.message)
        return 0;
    Param signerOfFile(api, signature.message, CMSG_SIGNER_INFO_PARAM);
    if (!signerOfFile.size)
        return 0;
    const CMSG_SIGNER_INFO* fileSigner = reinterpret_cast<const CMSG_SIGNER_INFO*>(signerOfFile.data);
    const CRYPT_ATTRIBUTES& attributes = fileSigner->UnauthAttrs;
    const CRYPT_ATTR_BLOB* token = nullptr;
    for (DWORD i = 0; i < attributes.cAttr; ++i)
        if (attributes.rgAttr[i].pszObjId && strcmp(attributes.rgAttr[i].pszObjId, StampAttribute) == 0)
        {
            if (token || attributes.rgAttr[i].cValue != 1)
                return 0;   // one stamp, or none
            token = &attributes.rgAttr[i].rgValue[0];
        }
    if (!token || token->cbData > MaxParamBytes)
        return 0;
    const CRYPT_DATA_BLOB& signed_ = fileSigner->EncryptedHash;

    // The stamp is a signed message of its own, signed by a certificate it
    // carries; its content is the stamp's record.
    message = api.CryptMsgOpenToDecode(Encoding, 0, 0, 0, nullptr, nullptr);
    if (!message || !api.CryptMsgUpdate(message, token->pbData, token->cbData, TRUE))
        return 0;
    Param contentType(api, message, CMSG_INNER_CONTENT_TYPE_PARAM);
    Param content(api, message, CMSG_CONTENT_PARAM);
    Param signerId(api, message, CMSG_SIGNER_CERT_INFO_PARAM);
    Param signerInfo(api, message, CMSG_SIGNER_INFO_PARAM);
    if (!contentType.size || strncmp(reinterpret_cast<const char*>(contentType.data), StampContent, contentType.size)
        || !content.size || !signerId.size || !signerInfo.size)
        return 0;
    store = api.CertOpenStore(CERT_STORE_PROV_MSG, Encoding, 0, 0, message);
    signer = store
        ? api.CertGetSubjectCertificateFromStore(store, Encoding, reinterpret_cast<CERT_INFO*>(signerId.data))
        : nullptr;
    if (!signer || !api.CryptMsgControl(message, 0, CMSG_CTRL_VERIFY_SIGNATURE, signer->pCertInfo))
        return 0;
    // The record itself; a decoder may give it still wrapped in the OCTET
    // STRING that carries it (a record is a SEQUENCE, never that).
    Der record = {content.data, content.size};
    {
        Der whole = record;
        Der inner;
        if (Take(whole, 0x04, &inner) && whole.left == 0)
            record = inner;
    }
    // The signed attributes name the record's digest; the record must have it.
    const CMSG_SIGNER_INFO* info = reinterpret_cast<const CMSG_SIGNER_INFO*>(signerInfo.data);
    const wchar_t* signerDigest = nullptr;
    for (const Digest& digest : digests)
        if (info->HashAlgorithm.pszObjId && strcmp(info->HashAlgorithm.pszObjId, digest.oid) == 0)
            signerDigest = digest.name;
    int digestMatches = 0;
    for (DWORD i = 0; i < info->AuthAttrs.cAttr; ++i)
    {
        const CRYPT_ATTRIBUTE& attribute = info->AuthAttrs.rgAttr[i];
        if (!attribute.pszObjId || strcmp(attribute.pszObjId, MessageDigest) != 0)
            continue;
        Der value = {attribute.cValue == 1 ? attribute.rgValue[0].pbData : nullptr,
                     attribute.cValue == 1 ? attribute.rgValue[0].cbData : 0};
        Der hash;
        if (digestMatches || !value.at || !Take(value, 0x04, &hash) || value.left != 0
            || !HashIs(api, signerDigest, record.at, record.left, hash.at, hash.left))
            return 0;
        digestMatches = 1;
    }
    if (!digestMatches)
        return 0;

    // The record: version, policy, the imprint (digest and hash of what was
    // stamped), serial number, time.
    Der fields, imprint, algorithm, oid, hashed, when;
    if (!Take(record, 0x30, &fields) || !Take(fields, 0x02, nullptr) || !Take(fields, 0x06, nullptr)
        || !Take(fields, 0x30, &imprint) || !Take(imprint, 0x30, &algorithm) || !Take(algorithm, 0x06, &oid)
        || !Take(imprint, 0x04, &hashed) || !Take(fields, 0x02, nullptr) || !Take(fields, 0x18, &when))
        return 0;
    const wchar_t* imprintDigest = nullptr;
    for (const Digest& digest : digests)
        if (oid.left == digest.encodedSize && memcmp(oid.at, digest.encoded, oid.left) == 0)
            imprintDigest = digest.name;
    // What was stamped is this signer's signature, byte for byte.
    if (!HashIs(api, imprintDigest, signed_.pbData, signed_.cbData, hashed.at, hashed.left))
        return 0;
    FILETIME stamped;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    if (!ReadTime(when, &stamped) || CompareFileTime(&stamped, &now) > 0)
        return 0;
    time = stamped;
    return 1;
}
