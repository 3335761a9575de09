#include "update/UpdateTrust.h"

#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>

#include "foundation/VersionInfo.h"
#include "foundation/WideString.h"
#include "foundation/PathName.h"

namespace
{

int HasExtension(const wchar_t* name, const wchar_t* const* list, int count)
{
    const wchar_t* extension = ExtensionPart(name);
    for (int i = 0; i < count; ++i)
        if (CompareTextNoCase(extension, list[i]) == 0)
            return 1;
    return 0;
}

int NameOf(PCCERT_CONTEXT certificate, WideString& out)
{
    wchar_t name[512];
    DWORD length = CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 512);
    return length > 1 && out.Assign(name);
}

// Runs WinVerifyTrust on `path`; with `check` set, the signer's chain and
// name are judged while the verification state is open.
int VerifyAndInspect(const wchar_t* path, const wchar_t* publisher, WideString* signerOut)
{
    WINTRUST_FILE_INFO file;
    ZeroMemory(&file, sizeof(file));
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = path;

    WINTRUST_DATA data;
    ZeroMemory(&data, sizeof(data));
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    int ok = 0;
    if (data.hWVTStateData)
    {
        CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR* signer = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
        PCCERT_CONTEXT certificate =
            (signer && signer->csCertChain > 0 && signer->pasCertChain) ? signer->pasCertChain[0].pCert : nullptr;
        if (certificate)
        {
            WideString name;
            int named = NameOf(certificate, name);
            if (signerOut)
                ok = named && signerOut->Assign(name);
            else if (status == 0 && named && publisher && *publisher && wcscmp(name.Str(), publisher) == 0)
            {
                // Chain to a root this system trusts, under the Authenticode policy.
                CERT_CHAIN_PARA chainPara;
                ZeroMemory(&chainPara, sizeof(chainPara));
                chainPara.cbSize = sizeof(chainPara);
                PCCERT_CHAIN_CONTEXT chain = nullptr;
                if (CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &chainPara,
                                            CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL,
                                            nullptr, &chain)
                    && chain)
                {
                    CERT_CHAIN_POLICY_PARA policyPara;
                    ZeroMemory(&policyPara, sizeof(policyPara));
                    policyPara.cbSize = sizeof(policyPara);
                    CERT_CHAIN_POLICY_STATUS policyStatus;
                    ZeroMemory(&policyStatus, sizeof(policyStatus));
                    policyStatus.cbSize = sizeof(policyStatus);
                    if (CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_AUTHENTICODE, chain, &policyPara,
                                                         &policyStatus)
                        && policyStatus.dwError == 0
                        && CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_BASE, chain, &policyPara,
                                                            &policyStatus)
                        && policyStatus.dwError == 0)
                        ok = 1;
                    CertFreeCertificateChain(chain);
                }
            }
        }
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return ok;
}

}   // namespace

UpdateTrust::FileKind UpdateTrust::KindOf(const wchar_t* name)
{
    static const wchar_t* const programs[] = {L".exe", L".dll", L".com", L".scr", L".msi", L".ocx", L".cpl", L".sys"};
    static const wchar_t* const scripts[] = {L".bat", L".cmd", L".js", L".vbs", L".ps1", L".wsf", L".hta", L".lnk"};
    if (!name)
        return PlainData;
    if (HasExtension(name, scripts, sizeof(scripts) / sizeof(scripts[0])))
        return Script;
    if (HasExtension(name, programs, sizeof(programs) / sizeof(programs[0])))
        return Program;
    return PlainData;
}

int UpdateTrust::SignerName(const wchar_t* path, WideString& out)
{
    return path && VerifyAndInspect(path, nullptr, &out);
}

int UpdateTrust::ExpectedPublisher(WideString& out)
{
    wchar_t own[MAX_PATH];
    if (GetModuleFilePath(nullptr, own) && SignerName(own, out))
        return 1;
    return out.Assign(FOLVANE_PUBLISHER) && out.Length() > 0;
}

int UpdateTrust::IsTrusted(const wchar_t* path, const wchar_t* publisher)
{
    return path && publisher && *publisher && VerifyAndInspect(path, publisher, nullptr);
}
