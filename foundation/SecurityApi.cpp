/*
 * Reaches three security-descriptor functions of advapi32 through pointers that start null and are
 * looked up by Resolve inside each wrapper. The constructor loads the library and the destructor
 * frees it, so the pointers serve only while the object lives. A failed lookup gives null or
 * FALSE.
 */
#include "foundation/SecurityApi.h"

#include <stdlib.h>
#include <string.h>

namespace
{
const wchar_t Advapi32Name[] = L"advapi32.dll";
}

SecurityApi::SecurityApi()
    : convertStringSecurityDescriptor(nullptr), initializeSecurityDescriptor(nullptr),
      setSecurityDescriptorDacl(nullptr)
{
    advapi32.Load(Advapi32Name);
}

SecurityApi::~SecurityApi()
{
    advapi32.Free();
}

PSECURITY_DESCRIPTOR SecurityApi::CreateSecurityDescriptor(const wchar_t* sddl)
{
    if (!sddl)
        return nullptr;
    if (!Resolve(advapi32, Advapi32Name, "ConvertStringSecurityDescriptorToSecurityDescriptorW",
                 convertStringSecurityDescriptor))
        return nullptr;
    PSECURITY_DESCRIPTOR systemDescriptor = nullptr;
    ULONG descriptorSize = 0;
    if (!convertStringSecurityDescriptor(sddl, SDDL_REVISION_1, &systemDescriptor, &descriptorSize))
        return nullptr;
    void* copy = nullptr;
    if (systemDescriptor && descriptorSize)
    {
        // The system's block has to go back through LocalFree, while callers use free(), hence the
        // malloc copy. A flat copy is enough because a self-relative descriptor holds offsets
        // instead of pointers. If malloc fails, the system block is still released below.
        copy = malloc(descriptorSize);
        if (copy)
            memcpy(copy, systemDescriptor, descriptorSize);
    }
    if (systemDescriptor)
        LocalFree(systemDescriptor);
    return copy;
}

BOOL SecurityApi::InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision)
{
    if (!Resolve(advapi32, Advapi32Name, "InitializeSecurityDescriptor", initializeSecurityDescriptor))
        return FALSE;
    return initializeSecurityDescriptor(descriptor, revision);
}

BOOL SecurityApi::SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL daclPresent, PACL dacl,
                                            BOOL daclDefaulted)
{
    if (!Resolve(advapi32, Advapi32Name, "SetSecurityDescriptorDacl", setSecurityDescriptorDacl))
        return FALSE;
    return setSecurityDescriptorDacl(descriptor, daclPresent, dacl, daclDefaulted);
}
