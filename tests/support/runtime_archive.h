// A Java runtime archive for the local test service: a ZIP whose
// {top}/bin/java hands over to the machine's java, with its digest file, in
// the service's data folder as the given row ("linux-x64-java17", ...).
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/sha256.h"

namespace ezu::testing_support {

inline void write_runtime_archive(const std::filesystem::path& service_data, const std::string& row,
                                  const std::string& top = "jdk") {
    const auto dir = service_data / "runtime";
    std::filesystem::create_directories(dir);
    const auto zip = dir / (row + ".zip");
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_filename(a, zip.c_str());
    const std::string script = "#!/bin/sh\nexec java \"$@\"\n";
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, (top + "/bin/java").c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0755);
    archive_entry_set_size(e, static_cast<la_int64_t>(script.size()));
    archive_write_header(a, e);
    archive_write_data(a, script.data(), script.size());
    archive_entry_free(e);
    archive_write_close(a);
    archive_write_free(a);
    // Written as checksum listings often are: digest, two spaces, name.
    std::ofstream(dir / (row + ".sha256")) << *sha256_file_hex(zip) << "  " << row << ".zip\n";
}

} // namespace ezu::testing_support
