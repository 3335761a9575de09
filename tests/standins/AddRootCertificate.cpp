// AddRootCertificate: adds one DER certificate to the local machine's ROOT
// store of the prefix it runs in. Usage: AddRootCertificate FILE.der
// Exit code 0 on success.
#include <windows.h>
#include <wincrypt.h>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2)
        return 2;
    HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 3;
    BYTE data[16384];
    DWORD size = 0;
    BOOL read = ReadFile(file, data, sizeof(data), &size, nullptr);
    CloseHandle(file);
    if (!read || size == 0 || size == sizeof(data))
        return 4;
    return CertAddEncodedCertificateToSystemStoreW(L"ROOT", data, size) ? 0 : 1;
}
