#include "machine/WmiQuery.h"

#include <oleauto.h>

#include <new>

#include "foundation/OptionalApi.h"
#include "foundation/WideString.h"

namespace
{

const CLSID WbemLocatorClass = {0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
const IID WbemLocatorInterface = {0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

// COM security is set once per process, so this code means that it was already set earlier;
// Connect goes on with those settings.
const HRESULT TooLate = static_cast<HRESULT>(0x80010119);   // RPC_E_TOO_LATE

}   // namespace

WmiRow::WmiRow(IWbemServices* newServices, IWbemClassObject* newObject) : next(nullptr)
{
    services.Share(newServices);
    object.Share(newObject);
}

int WmiRow::Get(const wchar_t* property, WideString* text, long* number, long index)
{
    if (!object || !property)
        return 0;
    VARIANT value;
    VariantInit(&value);
    if (FAILED(object->Get(property, 0, &value, nullptr, nullptr)))
        return 0;
    int ok = 1;
    switch (value.vt)
    {
    case VT_BSTR:
        if (text)
            ok = text->Assign(value.bstrVal ? value.bstrVal : L"");
        break;
    case VT_I4:
        if (text)
            ok = text->Format(L"%d", static_cast<int>(value.lVal));
        if (number)
            *number = value.lVal;
        break;
    case VT_BOOL:
        if (text)
            ok = text->Assign(value.boolVal ? L"TRUE" : L"FALSE");
        // VARIANT_TRUE is -1, so a true property stores -1 here, not 1.
        if (number)
            *number = value.boolVal;
        break;
    case VT_ARRAY | VT_BSTR:
    {
        // SafeArrayPtrOfIndex points into the array without copying, so the string has to be
        // copied to `text` before VariantClear frees the array; an index out of bounds fails and
        // gives 0.
        BSTR* element = nullptr;
        LONG position = index;
        if (!value.parray || FAILED(SafeArrayPtrOfIndex(value.parray, &position, reinterpret_cast<void**>(&element)))
            || !element)
            ok = 0;
        else if (text)
            ok = text->Assign(*element ? *element : L"");
        break;
    }
    default:
        ok = 0;
        break;
    }
    VariantClear(&value);
    return ok;
}

WmiQuery::WmiQuery() : com(), services(), rows(nullptr) {}

WmiQuery::~WmiQuery()
{
    Close();
}

int WmiQuery::Connect(const wchar_t* nameSpace)
{
    if (com.IsInitialized() || !com.Initialize(1))
        return 0;
    OptionalApi api;
    HRESULT hr = api.CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                          RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    if (FAILED(hr) && hr != TooLate)
        return 0;
    ComPointer<IWbemLocator> locator(
        static_cast<IWbemLocator*>(com.CreateObject(WbemLocatorClass, WbemLocatorInterface, nullptr, 0)));
    if (!locator)
        return 0;
    int ok = 0;
    BSTR name = SysAllocString(nameSpace ? nameSpace : L"");
    if (name)
    {
        ComPointer<IWbemServices> connected;
        if (SUCCEEDED(locator->ConnectServer(name, nullptr, nullptr, nullptr, 0, nullptr, nullptr, connected.Out()))
            && connected)
        {
            services.Attach(connected.Detach());
            api.CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                  RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
            ok = 1;
        }
        SysFreeString(name);
    }
    return ok;
}

int WmiQuery::Execute(const wchar_t* wql)
{
    ReleaseRows();
    if (!services || !wql)
        return 0;
    BSTR language = SysAllocString(L"WQL");
    BSTR query = SysAllocString(wql);
    ComPointer<IEnumWbemClassObject> found;
    HRESULT hr = E_OUTOFMEMORY;
    if (language && query)
        hr = services->ExecQuery(language, query, WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY, nullptr,
                                 found.Out());
    SysFreeString(language);
    SysFreeString(query);
    if (FAILED(hr) || !found)
        return 0;
    WmiRow** tail = &rows;
    for (;;)
    {
        ComPointer<IWbemClassObject> object;
        ULONG returned = 0;
        hr = found->Next(WBEM_INFINITE, 1, object.Out(), &returned);
        if (FAILED(hr) || returned == 0 || !object)
            break;
        WmiRow* row = new (std::nothrow) WmiRow(services.Get(), object.Get());
        if (!row)
            break;
        *tail = row;
        tail = &row->next;
    }
    return 1;
}

void WmiQuery::ReleaseRows()
{
    while (rows)
    {
        WmiRow* next = rows->next;
        delete rows;
        rows = next;
    }
}

void WmiQuery::Close()
{
    ReleaseRows();
    services.Reset();
    com.Uninitialize();
}
