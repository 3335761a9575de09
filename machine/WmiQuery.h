// WmiQuery: a small WMI client for one query (connect to a namespace, run a
// WQL query, read the rows), and WmiRow, one object of its result.
#pragma once

#include <windows.h>
#include <wbemcli.h>

#include "foundation/ComPointer.h"
#include "foundation/ComScope.h"

class WideString;

class WmiRow
{
public:
    // Takes a reference of its own on both.
    WmiRow(IWbemServices* services, IWbemClassObject* object);

    WmiRow(const WmiRow&) = delete;
    WmiRow& operator=(const WmiRow&) = delete;

    // The property's value as text (`text` may be null) and, for numbers and
    // booleans, as an integer (`number` may be null); `index` picks the
    // element of a text array. 0 for a failed read or another value type.
    int Get(const wchar_t* property, WideString* text, long* number, long index);

    WmiRow* next;

private:
    ComPointer<IWbemServices> services;
    ComPointer<IWbemClassObject> object;
};

class WmiQuery
{
public:
    WmiQuery();
    ~WmiQuery();   // Close

    WmiQuery(const WmiQuery&) = delete;
    WmiQuery& operator=(const WmiQuery&) = delete;

    // Initialises COM for the calling thread (multithreaded) and connects to
    // `nameSpace`, for example "ROOT\CIMV2". 0 when the thread runs COM in
    // the other model, when this object already initialised COM, or when a
    // step fails.
    int Connect(const wchar_t* nameSpace);
    // Runs `wql` and collects every result object as a row; earlier rows are
    // discarded.
    int Execute(const wchar_t* wql);
    WmiRow* FirstRow() const { return rows; }
    // Releases the rows and the namespace and balances the COM start.
    void Close();

private:
    void ReleaseRows();

    ComScope com;
    ComPointer<IWbemServices> services;
    WmiRow* rows;
};
