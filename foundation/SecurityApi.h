// SecurityApi: OptionalApi plus the security-descriptor functions of advapi32.
#pragma once

#include <windows.h>
#include <sddl.h>

#include "foundation/OptionalApi.h"

class SecurityApi : public OptionalApi
{
public:
    SecurityApi();   // loads advapi32
    ~SecurityApi();

    // Self-relative security descriptor built from an SDDL string (revision 1)
    // in a heap block that the caller releases with free(); null when the
    // function is missing, the conversion fails or the descriptor is empty.
    PSECURITY_DESCRIPTOR CreateSecurityDescriptor(const wchar_t* sddl);

    // Wrappers of the system functions of the same name; FALSE when missing.
    BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision);
    BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL daclPresent, PACL dacl, BOOL daclDefaulted);

private:
    typedef decltype(&::ConvertStringSecurityDescriptorToSecurityDescriptorW) ConvertSddlFunction;
    typedef decltype(&::InitializeSecurityDescriptor) InitializeSecurityDescriptorFunction;
    typedef decltype(&::SetSecurityDescriptorDacl) SetSecurityDescriptorDaclFunction;

    DynamicLibrary advapi32;
    ConvertSddlFunction convertStringSecurityDescriptor;
    InitializeSecurityDescriptorFunction initializeSecurityDescriptor;
    SetSecurityDescriptorDaclFunction setSecurityDescriptorDacl;
};
