// Any bytes into the connections file reader: never a crash; whatever reads as a list encodes
// to a file that reads back, whole, to the same list (passwords of the known kinds aside,
// which the file never holds), and encoding that again gives the same bytes.
#include "common/database_kind.h"
#include "fuzz/fuzz_check.h"
#include "profiles/store/connection_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// A profile of one of the three kinds loses its password in the file; one of no known kind
// keeps its object as it stands.
std::vector<ConnectionProfile> without_passwords(std::vector<ConnectionProfile> profiles)
{
    for (ConnectionProfile &profile : profiles) {
        if (kind_from_name(profile.text("type").value_or(QString())))
            profile.remove("password");
    }
    return profiles;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const connection_file::Content read = connection_file::decode(bytes);

    for (const auto line_end : {connection_file::LineEnd::LF, connection_file::LineEnd::CRLF}) {
        const QByteArray file = connection_file::encode(read.profiles, line_end);
        for (const char byte : file)
            FUZZ_CHECK(static_cast<unsigned char>(byte) < 0x80);
        const connection_file::Content again = connection_file::decode(file);
        FUZZ_CHECK(again.used_whole);
        FUZZ_CHECK(again.profiles == without_passwords(read.profiles));
        FUZZ_CHECK(connection_file::encode(again.profiles, line_end) == file);
    }
    return 0;
}
