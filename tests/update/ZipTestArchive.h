// Stored (uncompressed) ZIP archives made byte by byte for the tests, with
// any entry name, including ones no archiver would write.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ziptest
{

// (name as stored, contents)
typedef std::vector<std::pair<std::string, std::string>> Entries;

std::string MakeArchive(const Entries& entries);

}   // namespace ziptest
