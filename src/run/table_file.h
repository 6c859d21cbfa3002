// Writing a whole table file.
//
// A table is written to a temporary file of a unique name beside the table
// and renamed onto the table only after its last record, flushed and synced:
// whoever reads the table path sees the previous complete table or the new
// complete one, never a mix of two runs and never a table in the making. A run
// that ends early leaves the previous table as it was and keeps what it wrote
// (the two headers and whole node records, the first ones of the table) as
// "<table>.partial" beside it.
#ifndef TARVOLIN_TABLE_FILE_H
#define TARVOLIN_TABLE_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "read_bin.h"

namespace tarvolin {

// ---------------------------------------------------------------------------
// The table file being written.

class table_file {
public:
    // Prepares to write the table at `path`. A symbolic link there is
    // followed: the table replaces the file it points to. Refuses, with `error`
    // naming the path, anything there that is not a regular file (a FIFO, a
    // device, a directory), a link that leads nowhere, a table the user may not
    // write, or a directory where no file can be created. Nothing is written
    // or changed at the path itself.
    static bool create(const std::string& path, table_file& table, std::string& error);

    table_file() = default;
    table_file(const table_file&) = delete;
    table_file& operator=(const table_file&) = delete;
    table_file(table_file&& other) noexcept;
    table_file& operator=(table_file&& other) noexcept;
    // Removes the temporary file unless it was committed or kept as partial.
    ~table_file();

    // Hands one record to the file (buffered). Returns false once a write has
    // failed; error() then tells why and nothing more is written.
    bool write(const table_record& record);

    // errno of the first failed write, 0 while none has failed.
    int error() const { return error_; }

    // Records handed to write, headers included.
    int64_t records() const { return records_; }

    // The path as given, the file that the table replaces (the path with a
    // symbolic link resolved), and the name a partial table is kept under.
    const std::string& path() const { return path_; }
    const std::string& target() const { return target_; }
    std::string partial_path() const { return target_ + ".partial"; }

    // Writes what is buffered, syncs it, renames the temporary file onto the
    // target and syncs the directory. On failure returns false with error()
    // set; the temporary file is then still there for keep_partial.
    bool commit();

    // Keeps what has been written as partial_path(): writes what is buffered
    // (unless a write has failed), cuts the file back to its last whole record
    // (to nothing if even the headers are not whole) and renames it. Returns
    // the node records it holds, or -1 with `error` set if it could not be kept
    // (the temporary file is then removed).
    int64_t keep_partial(std::string& error);

    // A text for error(), naming the table.
    std::string error_text() const;

private:
    bool flush_buffer();
    void close_fd();
    void discard();  // closes and removes the temporary file, if any

    std::string path_, target_, directory_, temporary_;
    int fd_ = -1;
    bool temporary_exists_ = false;
    std::vector<table_record> buffer_;
    int64_t records_ = 0;
    int error_ = 0;
};

}  // namespace tarvolin

#endif
