/*
 * Builds an uncompressed zip archive in memory and writes it with write_file. Each entry adds a
 * local header, its name and its raw content to body, while a central directory record pointing
 * back at that header's offset grows separately in central. After the loop, an end record gives
 * the entry count, the directory's size and the directory's offset. The three parts are written as
 * body, then directory, then end record. All fields are little-endian.
 */
#include "tests/support/zip.h"

#include <cstdint>

#include "tests/support/support.h"

namespace mlk_test {

namespace {

// Bitwise CRC-32 as zip uses it: the register starts all ones, each byte is folded in low bit
// first, and the result is inverted.
uint32_t crc32_of(const std::string &data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) {
            // 0u - (crc & 1u) is all ones when the low bit is 1 and zero otherwise, so the
            // polynomial is XORed in only when a 1 bit shifts out, without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// Low byte first, and only the low 16 bits of v are kept: 0x1234 gives bytes 0x34, 0x12.
void put16(std::string &out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// Low half first: 0x00010002 gives bytes 02 00 01 00.
void put32(std::string &out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// The fields a local header and a central directory record share, from "version needed" on.
void common_fields(std::string &out, uint32_t crc, uint32_t size, uint32_t name_length) {
    put16(out, 10);          // version needed: 1.0
    put16(out, 0);           // flags
    put16(out, 0);           // method: stored
    put16(out, 0);           // time
    put16(out, 0x21);        // date: 1980-01-01
    put32(out, crc);
    // Entries are stored (method 0), so the compressed and uncompressed sizes are the same value.
    put32(out, size);        // compressed size
    put32(out, size);        // uncompressed size
    put16(out, name_length);
    put16(out, 0);           // extra field length
}

}  // namespace

void write_zip(const std::string &path, const std::vector<std::pair<std::string, std::string>> &entries) {
    std::string body;
    std::string central;
    for (const auto &[name, content] : entries) {
        const uint32_t crc = crc32_of(content);
        const uint32_t size = static_cast<uint32_t>(content.size());
        const uint32_t name_length = static_cast<uint32_t>(name.size());
        // Taken before this entry's header is appended, so it is where that header starts: 0 for
        // the first entry, and 33 for the second if the first is named "a" with content "xy"
        // (30-byte header + 1 + 2).
        const uint32_t offset = static_cast<uint32_t>(body.size());
        put32(body, 0x04034b50);
        common_fields(body, crc, size, name_length);
        body += name;
        body += content;

        put32(central, 0x02014b50);
        put16(central, 20);  // made by
        common_fields(central, crc, size, name_length);
        put16(central, 0);   // comment length
        put16(central, 0);   // disk number
        put16(central, 0);   // internal attributes
        put32(central, 0);   // external attributes
        put32(central, offset);
        central += name;
    }
    std::string end;
    // Both disk numbers are 0, and the on-disk count equals the total count. The directory offset
    // is body.size() because the directory is written straight after the body.
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<uint32_t>(entries.size()));
    put16(end, static_cast<uint32_t>(entries.size()));
    put32(end, static_cast<uint32_t>(central.size()));
    put32(end, static_cast<uint32_t>(body.size()));
    put16(end, 0);
    write_file(path, body + central + end);
}

}  // namespace mlk_test
