// TimeStamp: the time at which a signature was made, as an RFC 3161 time
// stamp in the signature proves it. A signing certificate ends, the
// signature does not: with a valid stamp the signer is judged at the stamp's
// time, as Authenticode does.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include "update/TrustApi.h"

class TimeStamp
{
public:
    TimeStamp();
    ~TimeStamp();   // Close

    TimeStamp(const TimeStamp&) = delete;
    TimeStamp& operator=(const TimeStamp&) = delete;

    // Reads the first signer's RFC 3161 stamp from the signature of the
    // program open as `file` (read through that handle). 1 only when the stamp is whole: its own signature
    // verifies with a certificate it carries, it covers exactly this
    // signer's signature, and its time is not in the future. Whether its
    // signer may stamp at all (its chain, for time stamping, at Time) is the
    // caller's to judge, through Signer and Certificates.
    int Read(HANDLE file);
    void Close();

    const FILETIME& Time() const { return time; }
    // The stamp's signer, and the certificates the stamp carries; null
    // before a successful Read.
    PCCERT_CONTEXT Signer() const { return signer; }
    HCERTSTORE Certificates() const { return store; }

private:
    int Decode(HANDLE file);

    TrustApi api;   // declared first: the handles below go before it
    HCRYPTMSG message;
    HCERTSTORE store;
    PCCERT_CONTEXT signer;
    FILETIME time;
};
