#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "foundation/WideString.h"
#include "update/UpdateTrust.h"
#include "support/TestSupport.h"

namespace {

// Files that the web server's setup signed, relative to the test run folder.
const wchar_t site[] = L"http-server\\site\\";

std::wstring SiteFile(const wchar_t* name)
{
    return std::wstring(site) + name;
}

}  // namespace

TEST(UpdateTrust, OnlyTheExpectedPublisherUnderATrustedRootPasses)
{
    if (!support::Exists(SiteFile(L"signed.exe")))
        GTEST_SKIP() << "the web server's setup made no signed files";
    const struct {
        const wchar_t* file;
        const wchar_t* publisher;
        int trusted;
    } cases[] = {
        {L"signed.exe", L"Brindlecote", 1},
        {L"signed.exe", L"Other Publisher", 0},
        {L"signed.exe", L"brindlecote", 0},
        {L"signed.exe", L"", 0},
        {L"unsigned.exe", L"Brindlecote", 0},
        {L"other.exe", L"Brindlecote", 0},
        {L"selfsigned.exe", L"Brindlecote", 0},
        {L"tampered.exe", L"Brindlecote", 0},
        {L"missing.exe", L"Brindlecote", 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(testing::Message() << std::string(row.file, row.file + wcslen(row.file)));
        EXPECT_EQ(UpdateTrust::IsTrusted(SiteFile(row.file).c_str(), row.publisher), row.trusted);
    }
    EXPECT_EQ(UpdateTrust::IsTrusted(SiteFile(L"signed.exe").c_str(), nullptr), 0);
}

TEST(UpdateTrust, SignerNamesAreReadFromTheSignature)
{
    if (!support::Exists(SiteFile(L"signed.exe")))
        GTEST_SKIP() << "the web server's setup made no signed files";
    WideString name;
    ASSERT_EQ(UpdateTrust::SignerName(SiteFile(L"signed.exe").c_str(), name), 1);
    EXPECT_STREQ(name.Str(), L"Brindlecote");
    ASSERT_EQ(UpdateTrust::SignerName(SiteFile(L"other.exe").c_str(), name), 1);
    EXPECT_STREQ(name.Str(), L"Other Publisher");
    EXPECT_EQ(UpdateTrust::SignerName(SiteFile(L"unsigned.exe").c_str(), name), 0);
}

TEST(UpdateTrust, AnUnsignedProgramExpectsThePublisherOfTheBuild)
{
    WideString publisher;
    ASSERT_EQ(UpdateTrust::ExpectedPublisher(publisher), 1);
    EXPECT_STREQ(publisher.Str(), L"Brindlecote") << "the test program is unsigned";
}

TEST(UpdateTrust, WhatWindowsRunsIsCheckedAndScriptsAreRefused)
{
    const struct {
        const wchar_t* name;
        UpdateTrust::FileKind kind;
    } cases[] = {
        {L"Folvane.exe", UpdateTrust::Program}, {L"X.DLL", UpdateTrust::Program}, {L"a.Com", UpdateTrust::Program},
        {L"s.scr", UpdateTrust::Program},       {L"p.msi", UpdateTrust::Program}, {L"c.ocx", UpdateTrust::Program},
        {L"c.cpl", UpdateTrust::Program},       {L"d.sys", UpdateTrust::Program},
        {L"run.bat", UpdateTrust::Script},      {L"run.CMD", UpdateTrust::Script}, {L"a.js", UpdateTrust::Script},
        {L"a.vbs", UpdateTrust::Script},        {L"a.ps1", UpdateTrust::Script},  {L"a.wsf", UpdateTrust::Script},
        {L"a.hta", UpdateTrust::Script},        {L"a.lnk", UpdateTrust::Script},
        {L"readme.txt", UpdateTrust::PlainData}, {L"de.lng", UpdateTrust::PlainData},
        {L"exe", UpdateTrust::PlainData},       {L"a.exe.txt", UpdateTrust::PlainData},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(testing::Message() << std::string(row.name, row.name + wcslen(row.name)));
        EXPECT_EQ(UpdateTrust::KindOf(row.name), row.kind);
    }
}
