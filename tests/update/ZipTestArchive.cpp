/*
 * Builds a ZIP archive in memory by growing two strings side by side, the local entries and the
 * central directory, and then joining them with an end record. Names go in unchecked, which lets
 * tests use duplicates, climbing paths and trailing slashes. Numbers are written low byte first
 * through Put16 and Put32.
 */
#include "update/ZipTestArchive.h"

#include <stdint.h>

namespace ziptest
{

namespace
{

// The bitwise form of the CRC-32 that ZIP uses. Empty data leaves the start value untouched, and
// its inversion gives 0.
uint32_t Crc32(const std::string& data)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : data)
    {
        crc ^= byte;
        // Subtracting the low bit from 0 gives a mask of all ones or all zeros, so the polynomial
        // is applied only when a 1 is shifted out.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void Put16(std::string& out, uint32_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

// The low half goes first, so 0x04034b50 comes out as 50 4B 03 04, the letters PK followed by 3
// and 4.
void Put32(std::string& out, uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

}   // namespace

std::string MakeArchive(const Entries& entries)
{
    std::string body;
    std::string directory;
    // The year counts from 1980 in the bits from 9 up, the month lies from bit 5 and the day in
    // the lowest five bits.
    const uint32_t dosTime = 0, dosDate = (44u << 9) | (1u << 5) | 1u;   // 2024-01-01
    for (const auto& entry : entries)
    {
        // Taken before the local header is appended, as the directory record must point to the
        // header's first byte.
        uint32_t offset = static_cast<uint32_t>(body.size());
        uint32_t crc = Crc32(entry.second);
        uint32_t size = static_cast<uint32_t>(entry.second.size());
        Put32(body, 0x04034b50);
        Put16(body, 10);
        Put16(body, 0);
        Put16(body, 0);
        Put16(body, dosTime);
        Put16(body, dosDate);
        Put32(body, crc);
        // The method is 0, stored, so the compressed and the unpacked size are the same number.
        Put32(body, size);
        Put32(body, size);
        Put16(body, static_cast<uint32_t>(entry.first.size()));
        Put16(body, 0);
        body += entry.first;
        body += entry.second;

        Put32(directory, 0x02014b50);
        Put16(directory, 20);
        Put16(directory, 10);
        Put16(directory, 0);
        Put16(directory, 0);
        Put16(directory, dosTime);
        Put16(directory, dosDate);
        Put32(directory, crc);
        Put32(directory, size);
        Put32(directory, size);
        Put16(directory, static_cast<uint32_t>(entry.first.size()));
        Put16(directory, 0);
        Put16(directory, 0);
        Put16(directory, 0);
        Put16(directory, 0);
        Put32(directory, 0);
        Put32(directory, offset);
        directory += entry.first;
    }
    std::string out = body + directory;
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<uint32_t>(entries.size()));
    Put16(out, static_cast<uint32_t>(entries.size()));
    Put32(out, static_cast<uint32_t>(directory.size()));
    // The directory follows the entries directly, so its offset is the length of the body.
    Put32(out, static_cast<uint32_t>(body.size()));
    Put16(out, 0);
    return out;
}

}   // namespace ziptest
