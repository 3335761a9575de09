/*
 * Checks the decisions that let an update file through: whether its signature belongs to the
 * expected publisher, whether its release is newer, and whether its name marks it as a program, a
 * script or plain data. Tests that read signed files skip when the setup has not made them; the
 * others need no files. One encoded subject ties three of the tests together: reading it from a
 * signature, encoding it from text and asking for the expected publisher must all give the same
 * bytes.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "update/HeldFile.h"
#include "update/UpdateTrust.h"
#include "support/TestSupport.h"

namespace
{

// Files that the web server's setup signed, relative to the test run folder.
const wchar_t site[] = L"http-server\\site\\";
// The text names the parts from CN to C, while the encoded form below runs from C to CN.
// EncodeSubject therefore has to reverse the order.
const wchar_t publisher[] = L"CN=Brindlecote, O=Brindlecote Ltd, C=GB";

// The path is relative and depends on the current directory of the run. Tests that open a HeldFile
// turn it into a full path first.
std::wstring SiteFile(const wchar_t* name)
{
    return std::wstring(site) + name;
}

// Writes two lowercase digits for each byte, high half first, so a byte of 10 gives "0a". Only the
// first `size` bytes count, and a mismatch shows up as readable text.
std::string Hex(const PublisherName& name)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (DWORD i = 0; i < name.size; ++i)
    {
        out += digits[name.bytes[i] >> 4];
        out += digits[name.bytes[i] & 15];
    }
    return out;
}

// The subject "C=GB, O=Brindlecote Ltd, CN=Brindlecote" as OpenSSL encodes
// it in a certificate: C a printable string, O and CN UTF-8, in that order.
const char brindlecoteSubject[] = "303d310b300906035504061302474231183016060355040a0c0f4272696e646c65636f7465204c7464"
                                  "3114301206035504030c0b4272696e646c65636f7465";

}   // namespace

// The rows change one thing at a time. Blanks after the commas do not matter, but a missing part,
// another order or another case of letters does. The file onlyo.exe shows that the match is exact
// both ways: it fails for the full publisher and passes for the text without a CN.
TEST(UpdateTrust, OnlyTheWholeSubjectOfTheExpectedPublisherUnderATrustedRootPasses)
{
    // This one file stands for the whole set: if it exists, the others are expected too. A single
    // missing one would not skip the test but fail its row, if that row should pass.
    if (!support::Exists(SiteFile(L"signed.exe")))
        GTEST_SKIP() << "the web server's setup made no signed files";
    const struct
    {
        const wchar_t* file;
        const wchar_t* publisher;
        int trusted;
    } cases[] = {
        {L"signed.exe", publisher, 1},
        {L"signed.exe", L"CN=Brindlecote,O=Brindlecote Ltd,C=GB", 1},
        {L"signed.exe", L"CN=Brindlecote", 0},
        {L"signed.exe", L"CN=Brindlecote, O=Brindlecote Ltd", 0},
        {L"signed.exe", L"C=GB, O=Brindlecote Ltd, CN=Brindlecote", 0},
        {L"signed.exe", L"CN=brindlecote, O=Brindlecote Ltd, C=GB", 0},
        {L"signed.exe", L"Brindlecote", 0},
        {L"signed.exe", L"", 0},
        {L"unsigned.exe", publisher, 0},
        {L"other.exe", publisher, 0},
        {L"selfsigned.exe", publisher, 0},
        {L"tampered.exe", publisher, 0},
        {L"serverauth.exe", publisher, 0},
        {L"onlyo.exe", publisher, 0},
        {L"onlyo.exe", L"O=Brindlecote Ltd, C=GB", 1},
        {L"othero.exe", publisher, 0},
        {L"nulcn.exe", publisher, 0},
        // The same name in other string types is the same publisher; a
        // blank or a NUL more is not.
        {L"printable.exe", publisher, 1},
        {L"bmp.exe", publisher, 1},
        {L"bmp.exe", L"CN=Brindlecote, O=Brindlecote Ltd", 0},
        {L"bmp.exe", L"C=GB, O=Brindlecote Ltd, CN=Brindlecote", 0},
        {L"spaced.exe", publisher, 0},
        {L"trailnul.exe", publisher, 0},
        // A certificate that has ended since: with a time stamp the
        // signature is judged at the stamp's time, without one now.
        {L"stamped.exe", publisher, 1},
        {L"unstamped.exe", publisher, 0},
        {L"roguestamped.exe", publisher, 0},
        {L"missing.exe", publisher, 0},
    };
    for (const auto& row : cases)
    {
        // Copying wide characters one by one into a narrow string works here because the names in
        // the table are plain ASCII.
        SCOPED_TRACE(testing::Message() << std::string(row.file, row.file + wcslen(row.file)) << " for "
                                        << std::string(row.publisher, row.publisher + wcslen(row.publisher)));
        EXPECT_EQ(UpdateTrust::IsTrusted(SiteFile(row.file).c_str(), row.publisher), row.trusted);
    }
    // Kept out of the table because the trace calls wcslen on the publisher, which a null pointer
    // would break. A null publisher has to be refused just as the empty one is.
    EXPECT_EQ(UpdateTrust::IsTrusted(SiteFile(L"signed.exe").c_str(), nullptr), 0);
}

TEST(UpdateTrust, SignerSubjectsAreReadFromTheSignature)
{
    if (!support::Exists(SiteFile(L"signed.exe")))
        GTEST_SKIP() << "the web server's setup made no signed files";
    HeldFile file;
    PublisherName name;
    wchar_t full[MAX_PATH];
    GetFullPathNameW(SiteFile(L"signed.exe").c_str(), MAX_PATH, full, nullptr);
    ASSERT_EQ(file.Open(full), 1);
    // The handle and the path come from the same HeldFile, so both refer to the file that is held
    // open.
    ASSERT_EQ(UpdateTrust::SignerSubject(file.Handle(), file.Path(), name), 1);
    EXPECT_EQ(Hex(name), brindlecoteSubject);
    GetFullPathNameW(SiteFile(L"unsigned.exe").c_str(), MAX_PATH, full, nullptr);
    // The same object is opened again without a close in between, so Open must be able to replace
    // the file it holds.
    ASSERT_EQ(file.Open(full), 1);
    EXPECT_EQ(UpdateTrust::SignerSubject(file.Handle(), file.Path(), name), 0);
}

TEST(UpdateTrust, ASubjectIsEncodedAsACertificateHoldsIt)
{
    PublisherName name;
    ASSERT_EQ(UpdateTrust::EncodeSubject(publisher, name), 1);
    EXPECT_EQ(Hex(name), brindlecoteSubject);
    // Each text breaks the plain "type=value, type=value" form: no type, no value, an unknown
    // type, or a comma with nothing on one side. The semicolon, plus sign, quotes and backslash
    // have a meaning in X.500 text, and they must be refused, not interpreted.
    const wchar_t* junk[] = {L"",         L"Brindlecote", L"CN=",   L"CN=a;O=b", L"X=y",
                             L"CN=a+O=b", L"CN=\"a\"",    L"CN=a,", L"CN=a\\,b", L", CN=a"};
    for (const wchar_t* text : junk)
    {
        SCOPED_TRACE(std::string(text, text + wcslen(text)));
        EXPECT_EQ(UpdateTrust::EncodeSubject(text, name), 0);
    }
}

// Equal versions are not newer, so installing the same release again is refused. A missing version
// block on either side also gives 0, since there is then nothing to compare.
TEST(UpdateTrust, OnlyANewerReleaseIsNewer)
{
    if (!support::Exists(SiteFile(L"old.exe")))
        GTEST_SKIP() << "the web server's setup made no signed files";
    // The stand-ins' version blocks say 2.0 (signed.exe) and 1.0 (old.exe);
    // noversion.exe has none.
    const struct
    {
        const wchar_t* file;
        const wchar_t* than;
        int newer;
    } cases[] = {
        {L"signed.exe", L"old.exe", 1},    {L"old.exe", L"signed.exe", 0},       {L"signed.exe", L"signed.exe", 0},
        {L"noversion.exe", L"old.exe", 0}, {L"signed.exe", L"noversion.exe", 0},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(testing::Message() << std::string(row.file, row.file + wcslen(row.file)) << " than "
                                        << std::string(row.than, row.than + wcslen(row.than)));
        wchar_t full[MAX_PATH], than[MAX_PATH];
        GetFullPathNameW(SiteFile(row.file).c_str(), MAX_PATH, full, nullptr);
        GetFullPathNameW(SiteFile(row.than).c_str(), MAX_PATH, than, nullptr);
        // Read while held, as the install holds it.
        HeldFile held;
        // The version has to be readable while the file is held. The object lives for one row
        // only, so the file is released before a later row opens it again.
        ASSERT_EQ(held.Open(full), 1);
        EXPECT_EQ(UpdateTrust::IsNewerRelease(held.Path(), than), row.newer);
    }
}

TEST(UpdateTrust, AnUnsignedProgramExpectsThePublisherOfTheBuild)
{
    PublisherName publisherName;
    // Holds only as long as the test executable carries no signature; the bytes then come from the
    // publisher set in the build.
    ASSERT_EQ(UpdateTrust::ExpectedPublisher(publisherName), 1);
    EXPECT_EQ(Hex(publisherName), brindlecoteSubject) << "the test program is unsigned";
}

// The last extension decides, in any case of letters: a.txt.exe is a Program and a.exe.txt is
// PlainData. Names of unlisted kinds, such as de.lng, or with no dot at all, such as "exe", count
// as Program, the kind that needs a signature, so an unknown type falls on the strict side.
TEST(UpdateTrust, OnlyInertDataGoesUnsignedAndScriptsAreRefused)
{
    const struct
    {
        const wchar_t* name;
        UpdateTrust::FileKind kind;
    } cases[] = {
        {L"Folvane.exe", UpdateTrust::Program}, {L"X.DLL", UpdateTrust::Program},
        {L"a.Com", UpdateTrust::Program},       {L"s.scr", UpdateTrust::Program},
        {L"p.msi", UpdateTrust::Program},       {L"x.pif", UpdateTrust::Program},
        {L"a.url", UpdateTrust::Program},       {L"de.lng", UpdateTrust::Program},
        {L"exe", UpdateTrust::Program},         {L"a.txt.exe", UpdateTrust::Program},
        {L"a.appref-ms", UpdateTrust::Program}, {L"run.bat", UpdateTrust::Script},
        {L"run.CMD", UpdateTrust::Script},      {L"a.js", UpdateTrust::Script},
        {L"a.vbs", UpdateTrust::Script},        {L"a.ps1", UpdateTrust::Script},
        {L"a.lnk", UpdateTrust::Script},        {L"readme.txt", UpdateTrust::PlainData},
        {L"a.INI", UpdateTrust::PlainData},     {L"a.xml", UpdateTrust::PlainData},
        {L"a.json", UpdateTrust::PlainData},    {L"a.png", UpdateTrust::PlainData},
        {L"a.bmp", UpdateTrust::PlainData},     {L"a.ico", UpdateTrust::PlainData},
        {L"a.gif", UpdateTrust::PlainData},     {L"a.jpg", UpdateTrust::PlainData},
        {L"a.dat", UpdateTrust::PlainData},     {L"a.exe.txt", UpdateTrust::PlainData},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(testing::Message() << std::string(row.name, row.name + wcslen(row.name)));
        EXPECT_EQ(UpdateTrust::KindOf(row.name), row.kind);
    }
}
