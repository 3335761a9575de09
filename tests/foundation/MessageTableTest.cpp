#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/MessageTable.h"

namespace
{

const wchar_t englishRemoved[] = L"%1!u! old Prey versions removed.";
const wchar_t germanRemoved[] = L"%1!u! alte Prey Version entfernt.";

std::wstring TextFor(MessageTable& table, UINT id, WORD language)
{
    wchar_t buffer[MessageTable::ResultLength];
    return table.GetTextForLanguage(id, buffer, language);
}

// The fourteen languages of the program's texts; there is no 1033 table.
const WORD tableLanguages[] = {1030, 1031, 1032, 1034, 1036, 1040, 1043, 1044, 1045, 1049, 1053, 1055, 2057, 2070};

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR parameter)
{
    reinterpret_cast<std::vector<WORD>*>(parameter)->push_back(language);
    return TRUE;
}

// The languages in which string block `block` exists, as stored.
std::vector<WORD> BlockLanguages(UINT block)
{
    std::vector<WORD> languages;
    EnumResourceLanguagesW(GetModuleHandleW(nullptr), RT_STRING, MAKEINTRESOURCEW(block), CollectLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
    std::sort(languages.begin(), languages.end());
    return languages;
}

// The entries of string block `block` in exactly `language`, read from the
// resource itself; empty when the block does not exist in that language.
std::vector<std::wstring> BlockEntries(UINT block, WORD language)
{
    std::vector<std::wstring> entries;
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(block), language);
    if (!found)
        return entries;
    const WORD* cursor = static_cast<const WORD*>(LockResource(LoadResource(module, found)));
    const WORD* end = cursor + SizeofResource(module, found) / sizeof(WORD);
    for (int i = 0; i < 16 && cursor && cursor < end; ++i)
    {
        const WORD length = *cursor++;
        entries.push_back(std::wstring(reinterpret_cast<const wchar_t*>(cursor), length));
        cursor += length;
    }
    return entries;
}

}   // namespace

TEST(MessageTableTest, EveryLanguageHasItsOwnTable)
{
    // Both blocks exist in the fourteen languages and in no other, so no
    // language is served by another language's table.
    const std::vector<WORD> expected(tableLanguages, tableLanguages + 14);
    for (UINT block = 1; block <= 2; ++block)
    {
        SCOPED_TRACE(testing::Message() << "block " << block);
        EXPECT_EQ(expected, BlockLanguages(block));
    }
    // Each table holds the ids 1 to 17 in its own language, and nothing
    // after them.
    for (WORD language : tableLanguages)
    {
        SCOPED_TRACE(testing::Message() << "language " << language);
        const std::vector<std::wstring> first = BlockEntries(1, language);
        const std::vector<std::wstring> second = BlockEntries(2, language);
        ASSERT_EQ(16u, first.size());
        ASSERT_LE(2u, second.size());
        for (UINT id = 1; id <= 17; ++id)
        {
            SCOPED_TRACE(testing::Message() << "id " << id);
            EXPECT_FALSE((id < 16 ? first[id] : second[id - 16]).empty());
        }
        for (size_t entry = 2; entry < second.size(); ++entry)
            EXPECT_TRUE(second[entry].empty()) << "id " << 16 + entry;
    }
    // The German and English tables carry their own texts.
    EXPECT_EQ(L"Datei gelöscht: %1", BlockEntries(1, 1031)[12]);
    EXPECT_EQ(L"See <a>Windows Settings</a> for more details...", BlockEntries(2, 2057)[0]);
}

TEST(MessageTableTest, LanguageFallbackChoosesTable)
{
    struct Case
    {
        WORD language;
        UINT id;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {1031, 1, germanRemoved},                                // German (Germany) directly
        {0x0C07, 1, germanRemoved},                              // German (Austria): default sublanguage
        {0x0007, 1, germanRemoved},                              // German, neutral sublanguage
        {2057, 1, englishRemoved},                               // English (United Kingdom) directly
        {1033, 1, englishRemoved},                               // English (United States): no table, UK
        {0x0411, 1, englishRemoved},                             // Japanese: no table, UK
        {0x0C09, 6, L"%1!u! Prey Versions found, Latest: %2"},   // English (Australia)
        {1031, 17 + 16 * 20, L"?"},                              // block that does not exist
        {1031, 0, L"?"},                                         // empty entry of an existing block
        {2057, 19, L"?"},                                        // empty entry of the second block
    };
    MessageTable table;
    for (size_t row = 0; row < sizeof(cases) / sizeof(cases[0]); ++row)
    {
        SCOPED_TRACE(row);
        EXPECT_EQ(cases[row].expected, TextFor(table, cases[row].id, cases[row].language));
    }
}

TEST(MessageTableTest, SecondBlockAndOtherLanguages)
{
    MessageTable table;
    // Ids 16 and 17 lie in the second block; every listed language has them.
    const WORD languages[] = {1030, 1031, 1032, 1034, 1036, 1040, 1043, 1044, 1045, 1049, 1053, 1055, 2057, 2070};
    for (size_t row = 0; row < sizeof(languages) / sizeof(languages[0]); ++row)
    {
        SCOPED_TRACE(row);
        for (UINT id = 1; id <= 17; ++id)
        {
            SCOPED_TRACE(id);
            EXPECT_NE(L"?", TextFor(table, id, languages[row]));
        }
        EXPECT_EQ(L"?", TextFor(table, 18, languages[row]));
    }
    EXPECT_EQ(L"Datei gelöscht: %1", TextFor(table, 12, 1031));
    EXPECT_EQ(L"See <a>Windows Settings</a> for more details...", TextFor(table, 16, 2057));
}

TEST(MessageTableTest, ResultBufferOrCallerBuffer)
{
    MessageTable table;
    table.language = 2057;
    const wchar_t* own = table.GetText(3);
    EXPECT_EQ(table.result, own);
    EXPECT_STREQ(L"Remove", own);

    wchar_t buffer[MessageTable::ResultLength];
    buffer[0] = L'x';
    const wchar_t* mine = table.GetText(4, buffer);
    EXPECT_EQ(buffer, mine);
    EXPECT_STREQ(L"No Prey Versions found", mine);
    EXPECT_STREQ(L"Remove", table.result);   // untouched by a call with a buffer

    EXPECT_EQ(table.result, table.GetTextForLanguage(2, nullptr, 1031));
    EXPECT_STREQ(L"Alte Prey Versionen entfernen", table.result);
}

TEST(MessageTableTest, FormatInsertsNumbersAndTexts)
{
    struct Case
    {
        WORD language;
        UINT id;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {2057, 1, L"3 old Prey versions removed."},         {1031, 1, L"3 alte Prey Version entfernt."},
        {2057, 6, L"2 Prey Versions found, Latest: 1.2.3"}, {1031, 6, L"2 Prey Versionen gefunden, Neuste: 1.2.3"},
        {2057, 5, L"1 Prey Version 1.2.3 found"},
    };
    MessageTable table;
    for (size_t row = 0; row < sizeof(cases) / sizeof(cases[0]); ++row)
    {
        SCOPED_TRACE(row);
        table.language = cases[row].language;
        const wchar_t* text = cases[row].id == 1 ? table.Format(1, 3u)
            : cases[row].id == 5                 ? table.Format(5, 1u, L"1.2.3")
                                                 : table.Format(6, 2u, L"1.2.3");
        EXPECT_EQ(table.result, text);
        EXPECT_STREQ(cases[row].expected, text);
    }
}

TEST(MessageTableTest, FormatOfMissingTextReadsQuestionMark)
{
    MessageTable table;
    EXPECT_STREQ(L"?", table.Format(999, 1u));
}

TEST(MessageTableTest, DefaultLanguageFollowsUserLocale)
{
    MessageTable table;
    EXPECT_EQ(MessageTable::UserLocale, table.language);
    EXPECT_EQ(GetModuleHandleW(nullptr), table.module);

    const LANGID user = GetUserDefaultLangID();
    if ((user & 0x3FF) != 0 || user < 0x0C00)
        EXPECT_EQ(user, MessageTable::ResolveLanguage(MessageTable::UserLocale));
    EXPECT_EQ(GetSystemDefaultLangID(), MessageTable::ResolveLanguage(MessageTable::SystemLocale));
    EXPECT_EQ(0x0C07, MessageTable::ResolveLanguage(0x0C07));

    // Run under de_DE and en_US locales: the texts follow the locale.
    switch (PRIMARYLANGID(MessageTable::ResolveLanguage(MessageTable::UserLocale)))
    {
    case LANG_GERMAN:
        EXPECT_STREQ(germanRemoved, table.GetText(1));
        break;
    case LANG_ENGLISH:
    case LANG_JAPANESE:
        EXPECT_STREQ(englishRemoved, table.GetText(1));
        break;
    default:
        GTEST_SKIP() << "no expectation for user language " << MessageTable::ResolveLanguage(MessageTable::UserLocale);
    }
}

TEST(MessageTableTest, FindResourceWithFallbackReportsSize)
{
    HMODULE self = GetModuleHandleW(nullptr);
    // The dialog exists only in German: Japanese reaches it at the last step.
    DWORD size = 0xdeadbeef;
    const void* dialog = FindResourceWithFallback(self, RT_DIALOG, 102, 0x0411, &size);
    ASSERT_NE(nullptr, dialog);
    HRSRC direct = FindResourceExW(self, RT_DIALOG, MAKEINTRESOURCEW(102), 1031);
    ASSERT_NE(nullptr, direct);
    EXPECT_EQ(SizeofResource(self, direct), size);
    EXPECT_EQ(LockResource(LoadResource(self, direct)), dialog);

    // Only the low 16 bits of the name count.
    EXPECT_EQ(dialog, FindResourceWithFallback(self, RT_DIALOG, 0x10000 + 102, 1031, nullptr));

    size = 0xdeadbeef;
    EXPECT_EQ(nullptr, FindResourceWithFallback(self, RT_DIALOG, 4711, 1031, &size));
    EXPECT_EQ(0xdeadbeefu, size);
}
