// TrustApi: the signature and certificate functions of wintrust and crypt32.
// Neither library is on the system's list of known libraries, so a copy in
// the program's folder would be taken in their place if they were imported;
// they are loaded from the system folder when a trust check needs them.
#pragma once

#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>

#include "foundation/DynamicLibrary.h"

// The functions of each library: one name a function. Each becomes a member
// pointer of the same name, typed from the function's own declaration.
#define FOLVANE_WINTRUST_FUNCTIONS(F)                                                                                  \
    F(WinVerifyTrust)                                                                                                  \
    F(WTHelperProvDataFromStateData)                                                                                   \
    F(WTHelperGetProvSignerFromChain)
#define FOLVANE_CRYPT32_FUNCTIONS(F)                                                                                   \
    F(CertCloseStore)                                                                                                  \
    F(CertFreeCertificateChain)                                                                                        \
    F(CertFreeCertificateContext)                                                                                      \
    F(CertGetCertificateChain)                                                                                         \
    F(CertGetEnhancedKeyUsage)                                                                                         \
    F(CertGetSubjectCertificateFromStore)                                                                              \
    F(CertOpenStore)                                                                                                   \
    F(CertVerifyCertificateChainPolicy)                                                                                \
    F(CryptDecodeObjectEx)                                                                                             \
    F(CryptEncodeObjectEx)                                                                                             \
    F(CryptHashCertificate2)                                                                                           \
    F(CryptMsgClose)                                                                                                   \
    F(CryptMsgControl)                                                                                                 \
    F(CryptMsgGetParam)                                                                                                \
    F(CryptMsgOpenToDecode)                                                                                            \
    F(CryptMsgUpdate)

class TrustApi
{
public:
    // Loads both libraries and looks every function up.
    TrustApi();
    ~TrustApi();

    TrustApi(const TrustApi&) = delete;
    TrustApi& operator=(const TrustApi&) = delete;

    // 1 when every function below was found; until then none may be called.
    int IsReady() const { return ready; }

#define FOLVANE_TRUST_POINTER(name) decltype(&::name) name = nullptr;
    FOLVANE_WINTRUST_FUNCTIONS(FOLVANE_TRUST_POINTER)
    FOLVANE_CRYPT32_FUNCTIONS(FOLVANE_TRUST_POINTER)
#undef FOLVANE_TRUST_POINTER

private:
    DynamicLibrary wintrust;
    DynamicLibrary crypt32;
    int ready;
};
