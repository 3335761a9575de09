#include <gtest/gtest.h>

#include <windows.h>

#include "app/NonEssentialFiles.h"

namespace
{
const wchar_t version[] = L"C:\\Windows\\Prey\\versions\\1.0.0\\";
const wchar_t github[] = L"C:\\Windows\\Prey\\versions\\1.0.0\\.github\\";
const wchar_t workflows[] = L"C:\\Windows\\Prey\\versions\\1.0.0\\.github\\workflows\\";
const wchar_t config[] = L"C:\\Windows\\Prey\\versions\\1.0.0\\config\\";
}   // namespace

// Which files the agent can do without: five whole names, Markdown files
// anywhere, and YAML files only within a .github folder; every name is
// compared without case.
TEST(NonEssentialFiles, OnlyTheNamedFilesMarkdownAndGithubYamlMatch)
{
    const struct
    {
        const wchar_t* folder;
        const wchar_t* name;
        int expected;
    } rows[] = {
        // Whole names, in any case; nothing before or after them.
        {version, L"LICENSE", 1},
        {version, L"license", 1},
        {version, L"README", 1},
        {version, L"readme", 1},
        {version, L"AUTHORS", 1},
        {version, L"Authors", 1},
        {version, L"AppIcon.icns", 1},
        {version, L"APPICON.ICNS", 1},
        {version, L"FUNDING.yml", 1},
        {config, L"funding.YML", 1},
        {version, L"README.txt", 0},
        {version, L"LICENSE.txt", 0},
        {version, L"AUTHORS.txt", 0},
        {version, L"LICENSES", 0},
        {version, L"MyLICENSE", 0},
        {version, L"Other.icns", 0},
        {version, L"AppIcon.png", 0},
        {version, L"FUNDING.yaml", 0},
        // Markdown by its extension, wherever it lies.
        {version, L"README.md", 1},
        {version, L"docs.MD", 1},
        {version, L"CHANGELOG.Md", 1},
        {version, L".md", 1},
        {config, L"notes.md", 1},
        {workflows, L"guide.md", 1},
        {version, L"a b.md", 1},
        {version, L"notes.md old", 0},   // the last dot comes before a blank: no extension
        {version, L"notes.md ", 0},
        {version, L"notes.md.bak", 0},
        {version, L"notes.mdx", 0},
        {version, L"notes.markdown", 0},
        {version, L"md", 0},
        // YAML only in a folder named .github or below one.
        {github, L"dependabot.yml", 1},
        {workflows, L"ci.yml", 1},
        {workflows, L"ci.YML", 1},
        {L"C:\\Windows\\Prey\\versions\\1.0.0\\.GitHub\\", L"ci.yml", 1},
        {config, L"ci.yml", 0},
        {version, L"ci.yml", 0},
        {config, L"other.yml", 0},
        {L"C:\\Windows\\Prey\\versions\\1.0.0\\x.github\\", L"ci.yml", 0},
        {L"C:\\Windows\\Prey\\versions\\1.0.0\\.github-old\\", L"ci.yml", 0},
        {workflows, L"ci.yaml", 0},
        {workflows, L"ci.yml.txt", 0},
        {workflows, L"config.json", 0},
        // What the agent runs.
        {version, L"agent.js", 0},
        {version, L"package.json", 0},
        {version, L"node.exe", 0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(row.folder) + row.name));
        EXPECT_EQ(row.expected, IsNonEssentialFile(row.folder, row.name));
    }
}
